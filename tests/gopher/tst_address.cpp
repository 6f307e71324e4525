#include "gopher/GopherAddress.h"
#include "gopher/RequestLine.h"

#include <QTest>

using Gopher::Address;

namespace {
// A selector as a menu's bytes give it (bytes that are not UTF-8 escaped).
QString latin1(const char *bytes)
{
    return Gopher::selectorFromBytes(QByteArrayView(bytes));
}
} // namespace

class AddressTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("selector");
        QTest::newRow("host only") << "gopher://h" << "h" << qint64(70) << "";
        QTest::newRow("port, no selector") << "gopher://h:105" << "h" << qint64(105) << "";
        QTest::newRow("port and selector") << "gopher://h:105/docs" << "h" << qint64(105) << "/docs";
        QTest::newRow("empty port piece") << "gopher://h:/xy" << "h" << qint64(0) << "/xy";
        QTest::newRow("letters as port") << "gopher://h:abc/x" << "h" << qint64(0) << "/x";
        QTest::newRow("digits then letters") << "gopher://h:70abc/x" << "h" << qint64(70) << "/x";
        QTest::newRow("further pieces ignored") << "gopher://h:105:99/x" << "h" << qint64(105) << "/x";
        QTest::newRow("negative port") << "gopher://h:-5/x" << "h" << qint64(-5) << "/x";
        QTest::newRow("huge port clamps") << "gopher://h:99999999999999999999" << "h"
                                          << std::numeric_limits<qint64>::max() << "";
        QTest::newRow("no prefix") << "h/x" << "h" << qint64(70) << "/x";
        QTest::newRow("scheme's letter case forgiven") << "GOPHER://h/docs" << "h" << qint64(70) << "/docs";
        // What the program wrote is read as written, even where a standard
        // URL would look the same.
        QTest::newRow("standard URL look: no type taken out") << "gopher://h/1/docs" << "h" << qint64(70) << "/1/docs";
        QTest::newRow("standard URL look: one letter") << "gopher://h:7070/0" << "h" << qint64(7070) << "/0";
        QTest::newRow("standard URL look: escapes stay") << "gopher://h/0/a%20b%2F" << "h" << qint64(70) << "/0/a%20b%2F";
        QTest::newRow("own form: a type-like start") << "gopher://h/1x/y" << "h" << qint64(70) << "/1x/y";
        QTest::newRow("own form: a slash only") << "gopher://h/" << "h" << qint64(70) << "/";
        QTest::newRow("raw marker is never standard") << "gopher://h:70:raw//1/docs" << "h" << qint64(70) << "/1/docs";
        QTest::newRow("colon in selector") << "gopher://h/a:b" << "h" << qint64(70) << "/a:b";
        QTest::newRow("bare prefix") << "gopher://" << "" << qint64(70) << "";
        QTest::newRow("spaces kept") << " gopher://h" << " gopher" << qint64(0) << "//h";
        QTest::newRow("raw selector") << "gopher://h:70:raw/about.txt" << "h" << qint64(70) << "about.txt";
        QTest::newRow("raw marker, no selector") << "gopher://h:70:raw" << "h" << qint64(70) << "";
        QTest::newRow("marker is exact") << "gopher://h:70:RAW/x" << "h" << qint64(70) << "/x";
        QTest::newRow("older raw form of a slash selector") << "gopher://h:7070:raw//x" << "h" << qint64(7070) << "/x";
        QTest::newRow("bytes") << "gopher://h:70:bytes/caf%E9" << "h" << qint64(70) << latin1("/caf\xe9");
        QTest::newRow("bytes: UTF-8 escapes, lone percent signs")
            << "gopher://h:70:bytes/%C3%A9%25%zz%4" << "h" << qint64(70) << "/\u00e9%%zz%4";
        QTest::newRow("raw and bytes, either order") << "gopher://h:70:bytes:raw/caf%E9" << "h" << qint64(70) << latin1("caf\xe9");
        QTest::newRow("bytes, IPv6") << "gopher://[::1]:70:bytes/%FF" << "::1" << qint64(70) << latin1("/\xff");
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, selector);
        QCOMPARE(Gopher::parseAddress(text), (Address{host, port, selector}));
    }

    // Every built address loads the item it was built from.
    void buildAndParse_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("text");
        QTest::newRow("root") << "h" << qint64(70) << "" << "gopher://h";
        QTest::newRow("default port omitted") << "h" << qint64(70) << "/docs" << "gopher://h/docs";
        QTest::newRow("other port") << "h" << qint64(105) << "/docs" << "gopher://h:105/docs";
        QTest::newRow("port 0") << "h" << qint64(0) << "/docs" << "gopher://h:0/docs";
        QTest::newRow("type-like start, longer") << "h" << qint64(70) << "/1x/y" << "gopher://h/1x/y";
        QTest::newRow("type in a later segment") << "h" << qint64(70) << "/docs/1/x" << "gopher://h/docs/1/x";
        QTest::newRow("slash only") << "h" << qint64(70) << "/" << "gopher://h/";
        // Selectors that would read as a standard URL are written plainly:
        // the program reads its own texts as written.
        QTest::newRow("looks like a directory URL") << "h" << qint64(70) << "/1/docs" << "gopher://h/1/docs";
        QTest::newRow("looks like a type only") << "h" << qint64(70) << "/0" << "gopher://h/0";
        QTest::newRow("one letter") << "h" << qint64(7070) << "/x" << "gopher://h:7070/x";
        QTest::newRow("looks like a search with query") << "h" << qint64(70) << "/7/x%09y" << "gopher://h/7/x%09y";
        QTest::newRow("looks like an escaped tab") << "h" << qint64(70) << "/9%09" << "gopher://h/9%09";
        // Bytes that are not UTF-8, %-escaped behind the marker.
        QTest::newRow("Latin-1 byte") << "h" << qint64(70) << latin1("/caf\xe9") << "gopher://h:70:bytes/caf%E9";
        QTest::newRow("Latin-1 byte, percent sign, UTF-8 kept")
            << "h" << qint64(7070) << latin1("/50%\xc3\xa9\xff") << "gopher://h:7070:bytes/50%25\u00e9%FF";
        QTest::newRow("Latin-1 byte, no slash") << "h" << qint64(70) << latin1("caf\xe9") << "gopher://h:70:raw:bytes/caf%E9";
        QTest::newRow("negative port") << "h" << qint64(-1) << "" << "gopher://h:-1";
        QTest::newRow("nothing escaped") << "h" << qint64(70) << "/a b?c#d%20" << "gopher://h/a b?c#d%20";
        QTest::newRow("non-ASCII") << "h" << qint64(70) << "/caf\u00e9" << "gopher://h/caf\u00e9";
        QTest::newRow("selector without slash")
            << "h" << qint64(70) << "about.txt" << "gopher://h:70:raw/about.txt";
        QTest::newRow("selector without slash, other port")
            << "h" << qint64(7070) << "0/docs/a:b" << "gopher://h:7070:raw/0/docs/a:b";
        QTest::newRow("selector of one space") << "h" << qint64(70) << " " << "gopher://h:70:raw/ ";
        QTest::newRow("IPv6 literal in brackets") << "::1" << qint64(70) << "/docs" << "gopher://[::1]/docs";
        QTest::newRow("IPv6 literal, port") << "fe80::1" << qint64(7070) << "" << "gopher://[fe80::1]:7070";
        QTest::newRow("IPv6 literal, raw selector") << "::1" << qint64(70) << "a" << "gopher://[::1]:70:raw/a";
    }
    void buildAndParse()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, selector);
        QFETCH(QString, text);
        QCOMPARE(Gopher::buildURLForHost(host, port, selector), text);
        QCOMPARE(Gopher::parseAddress(text), (Address{host, port, selector}));
    }

    // What a text asks for, with a standard URL's type and search query.
    void readAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("type"); // empty: Quillmere's own form
        QTest::addColumn<std::optional<QString>>("query");
        const std::optional<QString> none;
        QTest::newRow("own form") << "gopher://h/phlog" << "/phlog" << "" << none;
        QTest::newRow("directory") << "gopher://h/1/phlog" << "/phlog" << "1" << none;
        QTest::newRow("search with query") << "gopher://h/7/find%09two%20words" << "/find" << "7"
                                           << std::optional<QString>(u"two words"_qs);
        QTest::newRow("search without query") << "gopher://h/7/find" << "/find" << "7" << none;
        QTest::newRow("query of another type is dropped") << "gopher://h/0/a%09b" << "/a" << "0" << none;
        QTest::newRow("root") << "gopher://h" << "" << "1" << none;
        QTest::newRow("raw form") << "gopher://h:70:raw//7/x%09y" << "/7/x%09y" << "" << none;
        QTest::newRow("type only") << "gopher://h:7070/0" << "" << "0" << none;
        QTest::newRow("escapes") << "gopher://h/0/a%20b%2F" << "/a b/" << "0" << none;
        QTest::newRow("other case") << "Gopher://h/1/x" << "/x" << "1" << none;
        QTest::newRow("bytes form") << "gopher://h:70:bytes/caf%E9" << latin1("/caf\xe9") << "" << none;
    }
    void readAddress()
    {
        QFETCH(QString, text);
        QFETCH(QString, selector);
        QFETCH(QString, type);
        QFETCH(std::optional<QString>, query);
        const Gopher::Request request = Gopher::readAddress(text);
        QCOMPARE(request.address.host, u"h"_qs);
        QCOMPARE(request.address.selector, selector);
        QCOMPARE(request.type ? QString(*request.type) : QString(), type);
        QCOMPARE(request.query, query);
    }

    // gophers:// is the gopher form over TLS; finger:// names a user at a
    // host (port 79).
    void schemes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<int>("scheme");
        QTest::addColumn<QString>("built"); // the form the program writes back
        const int gopher = int(Gopher::Scheme::Gopher);
        const int tls = int(Gopher::Scheme::Gophers);
        const int finger = int(Gopher::Scheme::Finger);
        QTest::newRow("gopher") << "gopher://h/xy" << "h" << qint64(70) << "/xy" << gopher << "gopher://h/xy";
        QTest::newRow("gophers, port 70") << "gophers://h/docs" << "h" << qint64(70) << "/docs" << tls << "gophers://h/docs";
        QTest::newRow("gophers, other port") << "GOPHERS://h:7443" << "h" << qint64(7443) << "" << tls << "gophers://h:7443";
        QTest::newRow("gophers, raw selector") << "gophers://h:70:raw/a" << "h" << qint64(70) << "a" << tls << "gophers://h:70:raw/a";
        QTest::newRow("gophers, bytes") << "gophers://h:70:bytes/caf%E9" << "h" << qint64(70) << latin1("/caf\xe9") << tls
                                        << "gophers://h:70:bytes/caf%E9";
        QTest::newRow("gophers, IPv6") << "gophers://[::1]:7070/xy" << "::1" << qint64(7070) << "/xy" << tls << "gophers://[::1]:7070/xy";
        QTest::newRow("finger user@host") << "finger://alice@h" << "h" << qint64(79) << "alice" << finger << "finger://h/alice";
        QTest::newRow("finger host/user") << "finger://h/alice" << "h" << qint64(79) << "alice" << finger << "finger://h/alice";
        QTest::newRow("finger, port") << "finger://alice@h:7979" << "h" << qint64(7979) << "alice" << finger << "finger://h:7979/alice";
        QTest::newRow("finger, no user") << "finger://h" << "h" << qint64(79) << "" << finger << "finger://h";
        QTest::newRow("finger, path wins") << "finger://bob@h/alice" << "h" << qint64(79) << "alice" << finger << "finger://h/alice";
        QTest::newRow("finger, escapes") << "finger://h/a%20b%25" << "h" << qint64(79) << "a b%" << finger << "finger://h/a b%25";
        QTest::newRow("finger, forwarding") << "finger://h/alice@other" << "h" << qint64(79) << "alice@other" << finger
                                            << "finger://h/alice@other";
        QTest::newRow("finger, IPv6") << "finger://alice@[::1]" << "::1" << qint64(79) << "alice" << finger << "finger://[::1]/alice";
        QTest::newRow("finger, byte") << "finger://h/caf%E9" << "h" << qint64(79) << latin1("caf\xe9") << finger << "finger://h/caf%E9";
    }
    void schemes()
    {
        QFETCH(QString, text);
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, selector);
        QFETCH(int, scheme);
        QFETCH(QString, built);
        const Address expected{host, port, selector, Gopher::Scheme(scheme)};
        QCOMPARE(Gopher::parseAddress(text), expected);
        QCOMPARE(Gopher::readAddress(text).address, expected);
        QCOMPARE(Gopher::schemeOf(text), Gopher::Scheme(scheme));
        QCOMPARE(Gopher::buildAddress(expected), built);
        QCOMPARE(Gopher::parseAddress(built), expected);
    }

    // Standard URLs over TLS keep their scheme both ways.
    void standardUrlOverTls()
    {
        const std::optional<Gopher::StandardUrl> url = Gopher::parseStandardUrl(u"gophers://h:7070/7/find%09a%20b");
        QVERIFY(url);
        QCOMPARE(url->scheme, Gopher::Scheme::Gophers);
        QCOMPARE(url->selector, u"/find"_qs);
        QCOMPARE(url->query, std::optional<QString>(u"a b"_qs));
        QCOMPARE(Gopher::standardUrl(u"h", 70, u'1', u"/a b", Gopher::Scheme::Gophers), u"gophers://h/1/a%20b"_qs);
        const Gopher::Request typed = Gopher::readAddress(u"gophers://h/1/phlog");
        QCOMPARE(typed.address, (Address{u"h"_qs, 70, u"/phlog"_qs, Gopher::Scheme::Gophers}));
        QCOMPARE(typed.type, std::optional<QChar>(u'1'));
        QVERIFY(!Gopher::parseStandardUrl(u"finger://h/alice"));
    }

    // Addresses of other kinds are told from gopher ones and from host:port.
    void otherScheme_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("scheme");
        QTest::newRow("https") << "https://example.org/x" << "https";
        QTest::newRow("letter case") << "GEMINI://example.org/" << "gemini";
        QTest::newRow("gophers is read here") << "gophers://h/1/x" << "";
        QTest::newRow("finger is read here") << "Finger://user@h" << "";
        QTest::newRow("gophersearch") << "gophersearch://h||70||/x" << "gophersearch";
        QTest::newRow("mailto") << "mailto:a@b" << "mailto";
        QTest::newRow("made-up") << "foo+bar.baz://x" << "foo+bar.baz";
        QTest::newRow("gopher") << "gopher://h/1/x" << "";
        QTest::newRow("gopher, other case") << "GoPheR://h" << "";
        QTest::newRow("host and port") << "localhost:7070/1/x" << "";
        QTest::newRow("host and port only") << "localhost:7070" << "";
        QTest::newRow("host and empty port") << "h:/x" << "";
        QTest::newRow("host only") << "h/x" << "";
        QTest::newRow("IPv6 literal") << "[::1]:70/x" << "";
        QTest::newRow("digit first") << "1h://x" << "";
        QTest::newRow("empty") << "" << "";
    }
    void otherScheme()
    {
        QFETCH(QString, text);
        QFETCH(QString, scheme);
        QCOMPARE(Gopher::otherScheme(text), scheme);
    }

    // A request is one line: a selector or query that would add fields or
    // lines gives no request at all.
    void requestLine_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<std::optional<QString>>("query");
        QTest::addColumn<QByteArray>("line"); // empty: refused
        const std::optional<QString> none;
        QTest::newRow("selector") << "/docs" << none << QByteArray("/docs\r\n");
        QTest::newRow("empty selector") << "" << none << QByteArray("\r\n");
        QTest::newRow("query, UTF-8") << "/find" << std::optional<QString>(u"caf\u00e9 "_qs)
                                      << QByteArray("/find\tcaf\xc3\xa9 \r\n");
        // An empty query differs from no query: the tab is still sent.
        QTest::newRow("empty query") << "/find" << std::optional<QString>(u""_qs) << QByteArray("/find\t\r\n");
        // The expected bytes are split into two literals because "b" is a hex digit and would
        // otherwise be read as part of the escape "\xa8".
        QTest::newRow("other controls stay") << "/a\x01\x7f\u2028b" << none << QByteArray("/a\x01\x7f\xe2\x80\xa8" "b\r\n");
        QTest::newRow("bare CR in selector") << "/a\rb" << none << QByteArray();
        QTest::newRow("LF in selector") << "/a\nb" << none << QByteArray();
        QTest::newRow("CR LF in selector") << "/x\r\n/y" << none << QByteArray();
        QTest::newRow("TAB in selector") << "/a\tb" << none << QByteArray();
        QTest::newRow("TAB in query") << "/find" << std::optional<QString>(u"a\tb"_qs) << QByteArray();
        QTest::newRow("CR LF in query") << "/find" << std::optional<QString>(u"a\r\nb"_qs) << QByteArray();
    }
    void requestLine()
    {
        QFETCH(QString, selector);
        QFETCH(std::optional<QString>, query);
        QFETCH(QByteArray, line);
        // A refusal is folded into an empty array. The two cannot be confused, since even the
        // empty selector gives a line of two bytes, CR LF.
        QCOMPARE(Gopher::requestLine(selector, query).value_or(QByteArray()), line);
    }
};

QTEST_APPLESS_MAIN(AddressTest)
#include "tst_address.moc"
