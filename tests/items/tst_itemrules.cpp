/*
 * Checks the item rules as plain functions, with no server and no window. Tables feed menu lines,
 * addresses, selectors and bytes into the Items functions and compare the action, target, file
 * name, parsed address or file kind that comes back. The later tests bring in the display:
 * renderMenu fills a text document, MenuLineIndex is built from the same menu text, and the two
 * have to agree on markers and on each position. A change to how a line is drawn therefore needs
 * the same change in the index.
 */
#include "gopher/GopherAddress.h"
#include "gopher/GopherItem.h"
#include "view/MenuLineIndex.h"
#include "view/PageRendering.h"

#include <QApplication>
#include <QPalette>
#include <QSet>
#include <QTextBlock>
#include <QTest>
#include <QTextDocument>

#include <cmath>

using Items::Action;

// Lets the enum be used as a test column type; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Items::Action)
Q_DECLARE_METATYPE(Items::FileKind)

// The rules behind clicks, file names, standard URLs and the file notice.
class ItemRulesTest : public QObject {
    Q_OBJECT
private slots:
    void actionsByType_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QString>("target");
        QTest::newRow("text") << "0Read\t/r.txt\th\t70" << Action::Navigate << "gopher://h/r.txt";
        QTest::newRow("menu") << "1Docs\t/docs\th\t105" << Action::Navigate << "gopher://h:105/docs";
        QTest::newRow("search") << "7Find\t/find\th\t70" << Action::Search << "gopher://h/find";
        // One row is made for each type character, so a failure names the type that broke.
        for (const char type : {'9', '5', '4', '6', 'd', 's', ';', 'c', 'M', 'P'})
            QTest::addRow("file %c", type) << QStringLiteral("%1File\t/f.bin\th\t70").arg(QLatin1Char(type))
                                           << Action::Save << "gopher://h/f.bin";
        for (const char type : {'g', 'I', 'p'})
            QTest::addRow("picture %c", type) << QStringLiteral("%1Pic\t/p.png\th\t70").arg(QLatin1Char(type))
                                              << Action::Picture << "gopher://h/p.png";
        QTest::newRow("web") << "hSite\tURL:https://example.org/a?b=c\th\t70" << Action::Web
                             << "https://example.org/a?b=c";
        QTest::newRow("web, old form") << "hSite\t/URL:http://example.org/\th\t70" << Action::Web
                                       << "http://example.org/";
        // Without a "URL:" prefix an "h" item is a file on the gopher server and is saved, not
        // handed on as a web address.
        QTest::newRow("html file") << "hPage\t/index.html\th\t70" << Action::Save << "gopher://h/index.html";
        // The selector field of a telnet item is the user name. Here port 23 is written out
        // although it is the usual one.
        QTest::newRow("telnet with user") << "8Login\tguest\tbbs.example\t23" << Action::Telnet
                                          << "telnet://guest@bbs.example:23";
        QTest::newRow("tn3270 without user") << "TMain\t\tmain.example\t2323" << Action::Telnet
                                             << "telnet://main.example:2323";
        QTest::newRow("info") << "iHello\tfake\t(NULL)\t0" << Action::None << "";
        QTest::newRow("error") << "3Oops\t\terror.host\t1" << Action::None << "";
        QTest::newRow("CSO") << "2Phone book\t\th\t105" << Action::None << "";
        // Type 9 is normally saved, but without a host field there is nothing to connect to, so
        // the action is None.
        QTest::newRow("file without host") << "9File\t/f.bin" << Action::None << "";
    }
    void actionsByType()
    {
        QFETCH(QString, line);
        QFETCH(Action, action);
        QFETCH(QString, target);
        // The item is parsed once and given to three functions, which have to agree: a line
        // without an action has an empty target too.
        const Items::MenuItem item = Items::parseMenuLine(line);
        QCOMPARE(Items::actionFor(item), action);
        QCOMPARE(Items::targetOf(item), target);
        // Every line that acts says what it does and to what.
        const QString tip = Items::describeAction(item);
        // A line that does nothing may have no tip at all, or one that says it cannot be opened.
        if (action == Action::None)
            QVERIFY(tip.isEmpty() || tip.startsWith(QLatin1String("Quillmere cannot open")));
        else
            QVERIFY2(tip.contains(target), qPrintable(tip));
    }

    void webSchemes_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("allowed");
        // The upper-case row passes because QUrl turns the scheme into lower case.
        for (const char *ok : {"http://a/", "https://a/", "HTTPS://a/", "gopher://a/", "gemini://a/", "ftp://a/",
                               "mailto:x@a"})
            QTest::newRow(ok) << QString::fromLatin1(ok) << true;
        // An empty address and one without a scheme are refused as well: what is not on the list
        // does not pass.
        for (const char *bad : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "smb://a/s",
                                "vbscript:x", "", "no scheme"})
            QTest::newRow(bad) << QString::fromLatin1(bad) << false;
    }
    void webSchemes()
    {
        QFETCH(QString, address);
        QFETCH(bool, allowed);
        QCOMPARE(Items::isAllowedWebScheme(QUrl(address)), allowed);
    }

    void safeNames_data()
    {
        // The name is the last part of the selector, with control characters removed and leading
        // dots, spaces and dashes taken off. "../../.bashrc" is reduced to ".bashrc" and then to
        // "bashrc". If nothing is left, the name is "download".
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "/pub/archive.zip" << "archive.zip";
        QTest::newRow("no slash") << "archive.zip" << "archive.zip";
        QTest::newRow("climbing out") << "../../.bashrc" << "bashrc";
        QTest::newRow("root") << "/" << "download";
        QTest::newRow("empty") << "" << "download";
        QTest::newRow("dot") << "." << "download";
        // The last part is ".." and is stripped to nothing. The result is the fallback, not the
        // folder name "x" before it.
        QTest::newRow("dot dot") << "/x/.." << "download";
        // A slash at the end is skipped, so the folder's own name is used.
        QTest::newRow("folder") << "/pub/files/" << "files";
        // Backslashes separate parts too, so a Windows path cannot carry its folders into the
        // name.
        QTest::newRow("backslashes") << "C:\\tmp\\evil.exe" << "evil.exe";
        // The literal is split after \x01 because the following "b" is a hex digit and would be
        // read as part of the escape. Four control characters go: 0x01, line feed, tab and 0x7f.
        QTest::newRow("control characters") << QStringLiteral("/a\x01" "b\nc\td\x7f.txt") << "abcd.txt";
        // Command line programs would read a name with a leading dash as an option.
        QTest::newRow("leading dash") << "/-rf" << "rf";
        QTest::newRow("only dots and spaces") << "/ . . " << "download";
        // Dots and spaces alternate here, so they have to be stripped together until another
        // character comes; one pass for each kind would leave some behind.
        QTest::newRow("dots behind spaces") << "/. .. .x" << "x";
        // U+202E makes the text after it run right to left, so with it the name would be displayed
        // as "evilexe.txt" and hide its real ending.
        QTest::newRow("bidi override") << QStringLiteral("/evil\u202Etxt.exe") << "eviltxt.exe";
        QTest::newRow("utf-8") << QStringLiteral("/r\u00e9sum\u00e9.pdf") << QStringLiteral("r\u00e9sum\u00e9.pdf");
    }
    void safeNames()
    {
        QFETCH(QString, selector);
        QFETCH(QString, name);
        QCOMPARE(Items::safeFileName(selector), name);
    }

    // The limit is 200 bytes of UTF-8, not 200 characters. The first name has 307 bytes, so the
    // middle has to give way for the extension to stay.
    void longNamesKeepTheirExtension()
    {
        const QString name = Items::safeFileName(u'/' + QString(300, u'a') + QStringLiteral(".tar.gz"));
        QVERIFY(name.toUtf8().size() <= 200);
        QVERIFY(name.endsWith(QLatin1String(".gz")));
        QVERIFY(name.startsWith(QLatin1String("aaa")));
        // Cut by characters, never inside one.
        const QString wide = Items::safeFileName(u'/' + QString(300, QChar(0x00e9)));
        QVERIFY(wide.toUtf8().size() <= 200);
        // This character takes two bytes in UTF-8, so exactly 100 of them fill the 200 bytes.
        QCOMPARE(wide, QString(100, QChar(0x00e9)));
        // Each of these takes four bytes in UTF-8 and two units in a QString, so 100 make 400
        // bytes and at most 50 fit.
        const QString emoji = Items::safeFileName(u'/' + QString::fromUtf8("\xf0\x9f\x98\x80").repeated(100));
        QVERIFY(emoji.toUtf8().size() <= 200);
        QVERIFY(!emoji.back().isHighSurrogate());
        // Half of a surrogate pair does not survive the trip through UTF-8, so equality shows that
        // no character was cut.
        QVERIFY(QString::fromUtf8(emoji.toUtf8()) == emoji);
    }

    void standardUrls_data()
    {
        // In rows where "standard" is false the later columns are only fillers; the test returns
        // before it fetches them.
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("standard");
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("quillmereForm");
        // With no path the type is 1, a menu, and the selector is empty.
        QTest::newRow("no path") << "gopher://h" << true << "h" << qint64(70) << "1" << "" << "" << "gopher://h";
        QTest::newRow("type only") << "gopher://h/1" << true << "h" << qint64(70) << "1" << "" << "" << "gopher://h";
        QTest::newRow("directory") << "gopher://h/1/dir" << true << "h" << qint64(70) << "1" << "/dir" << ""
                                   << "gopher://h/dir";
        QTest::newRow("text file") << "gopher://h/0/a.txt" << true << "h" << qint64(70) << "0" << "/a.txt" << ""
                                   << "gopher://h/a.txt";
        QTest::newRow("search with query") << "gopher://h/7/find%09two%20words" << true << "h" << qint64(70) << "7"
                                           << "/find" << "two words" << "gopher://h/find";
        // The query ends at the second tab: "find%09x%09+" gives the query "x", and the "+" is
        // dropped.
        QTest::newRow("escaped tab, lower case") << "gopher://h/7/find%09x%09+" << true << "h" << qint64(70)
                                                 << "7" << "/find" << "x" << "gopher://h/find";
        QTest::newRow("raw tab before the query") << "gopher://h/7/find\tx y" << true << "h" << qint64(70) << "7"
                                                  << "/find" << "x y" << "gopher://h/find";
        QTest::newRow("escaped non-ASCII") << "gopher://h/0/caf%C3%A9.txt" << true << "h" << qint64(70) << "0"
                                           << QStringLiteral("/caf\u00e9.txt") << ""
                                           << QStringLiteral("gopher://h/caf\u00e9.txt");
        // None of these percent signs is followed by two hex digits, so the text is kept as typed
        // instead of being refused.
        QTest::newRow("stray percent signs stay") << "gopher://h/0/100%zz%2%0" << true << "h" << qint64(70) << "0"
                                                  << "/100%zz%2%0" << "" << "gopher://h/100%zz%2%0";
        // The brackets belong to the address form only: the host is stored as "::1" and gets them
        // back when an address is built.
        QTest::newRow("IPv6 literal") << "gopher://[::1]:7070/1/docs" << true << "::1" << qint64(7070) << "1" << "/docs"
                                      << "" << "gopher://[::1]:7070/docs";
        QTest::newRow("doubled bracket") << "gopher://[[::1]:7069/9/a" << false << "" << qint64(0) << "" << ""
                                         << "" << "";
        QTest::newRow("port") << "gopher://h:105/9/f.zip" << true << "h" << qint64(105) << "9" << "/f.zip" << ""
                              << "gopher://h:105/f.zip";
        // The scheme is matched without regard to case, but the host keeps the case it was typed
        // in.
        QTest::newRow("upper-case scheme") << "GOPHER://H/1/dir" << true << "H" << qint64(70) << "1" << "/dir" << ""
                                           << "gopher://H/dir";
        // The character after the type has to be a slash or a tab, or the path has to end there.
        // Here "a" follows, so the address is not a standard one.
        QTest::newRow("selector without slash") << "gopher://h/0about.txt" << false << "" << qint64(0) << ""
                                                << "" << "" << "";
        // An escaped tab directly after the type means an empty selector and an empty query.
        QTest::newRow("type, no slash selector") << "gopher://h/0%09" << true << "h" << qint64(70) << "0" << ""
                                                 << "" << "gopher://h";
        QTest::newRow("own form") << "gopher://h/start" << false << "" << qint64(0) << "" << "" << "" << "";
        QTest::newRow("own raw form") << "gopher://h:70:raw/about.txt" << false << "" << qint64(0) << "" << ""
                                      << "" << "";
        QTest::newRow("slash only") << "gopher://h/" << false << "" << qint64(0) << "" << "" << "" << "";
        QTest::newRow("other scheme") << "http://h/1/x" << false << "" << qint64(0) << "" << "" << "" << "";
    }
    void standardUrls()
    {
        QFETCH(QString, text);
        QFETCH(bool, standard);
        const auto parsed = Items::parseStandardUrl(text);
        QCOMPARE(parsed.has_value(), standard);
        // For a refused address there is nothing to look into, and reading parsed below would be
        // invalid.
        if (!standard)
            return;
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, type);
        QFETCH(QString, selector);
        QFETCH(QString, query);
        QFETCH(QString, quillmereForm);
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        QCOMPARE(QString(parsed->type), type);
        QCOMPARE(parsed->selector, selector);
        // An absent query and an empty one both compare as empty here, so the table does not tell
        // them apart.
        QCOMPARE(parsed->query.value_or(QString()), query);
        // The application's own form has no place for the type or the query. That is why only
        // host, port and selector are compared after parsing it back.
        const QString form = Gopher::buildURLForHost(parsed->host, parsed->port, parsed->selector);
        QCOMPARE(form, quillmereForm);
        // Quillmere's form names the same item again.
        const Gopher::Address back = Gopher::parseAddress(form);
        QCOMPARE(back.host, host);
        QCOMPARE(back.port, port);
        QCOMPARE(back.selector, selector);
    }

    void standardUrlRoundTrip_data()
    {
        // The selectors hold characters that have a meaning of their own in an address. A "%" has
        // to be escaped as well, or decoding could take it and what follows for an escape.
        QTest::addColumn<QString>("host");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<QString>("selector");
        QTest::newRow("plain") << "h" << qint64(70) << "/a b/c.txt";
        QTest::newRow("percent, hash, query") << "h" << qint64(105) << "/q %#?x=1&y";
        QTest::newRow("non-ASCII") << "h" << qint64(70) << QStringLiteral("/\u00e9\u4e2d");
        QTest::newRow("IPv6") << "fe80::1" << qint64(7070) << "/x";
    }
    void standardUrlRoundTrip()
    {
        QFETCH(QString, host);
        QFETCH(qint64, port);
        QFETCH(QString, selector);
        // The type is passed in and must come back out, since the standard form carries it in
        // front of the selector.
        const QString url = Items::standardUrl(host, port, u'9', selector);
        // Raw tabs and spaces would cut the address short when it is pasted into other text, so
        // they have to be escaped.
        QVERIFY2(!url.contains(u'\t') && !url.contains(u' '), qPrintable(url));
        const auto parsed = Items::parseStandardUrl(url);
        QVERIFY2(parsed, qPrintable(url));
        QCOMPARE(parsed->host, host);
        QCOMPARE(parsed->port, port);
        QCOMPARE(parsed->type, QChar(u'9'));
        QCOMPARE(parsed->selector, selector);
        // Port 70 is left out of the standard form as well.
        QCOMPARE(Items::standardUrl(QStringLiteral("h"), 70, u'1', QStringLiteral("/dir")),
                 QStringLiteral("gopher://h/1/dir"));
    }

    void telnetUserNames()
    {
        const auto url = [](const char *line) { return Items::telnetUrlOf(Items::parseMenuLine(QString::fromLatin1(line))); };
        QCOMPARE(url("8BBS\tguest\tbbs\t23").toString(), QStringLiteral("telnet://guest@bbs:23"));
        QCOMPARE(url("8BBS\t\tbbs\t23").toString(), QStringLiteral("telnet://bbs:23"));
        // A path-like selector is no user name; an "@" is escaped, not a second user.
        QCOMPARE(url("8BBS\t/x\tbbs\t23").toString(), QStringLiteral("telnet://bbs:23"));
        // Checking the host is what matters here: whatever the name contains, the connection must
        // go to "bbs".
        QCOMPARE(url("8BBS\ta@evil\tbbs\t23").host(), QStringLiteral("bbs"));
    }

    void fileSniffing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<Items::FileKind>("kind");
        QTest::newRow("png") << QByteArray("\x89PNG\r\n\x1a\n....", 12) << Items::FileKind::Picture;
        QTest::newRow("gif") << QByteArray("GIF89a...") << Items::FileKind::Picture;
        QTest::newRow("jpeg") << QByteArray("\xff\xd8\xff\xe0") << Items::FileKind::Picture;
        // The first bytes decide the kind, so a short start of each format is enough for a row.
        QTest::newRow("zip") << QByteArray("PK\x03\x04rest") << Items::FileKind::Archive;
        QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08") << Items::FileKind::Archive;
        // A PDF counts as Archive, so that kind covers more than packed files.
        QTest::newRow("pdf") << QByteArray("%PDF-1.7\n") << Items::FileKind::Archive;
        // The length is given because the array would otherwise end at the NUL; a NUL is what
        // makes these seven bytes binary.
        QTest::newRow("NUL inside") << QByteArray("abc\0def", 7) << Items::FileKind::Binary;
        QTest::newRow("ASCII text") << QByteArray("Hello\r\nWorld\r\n.\r\n") << Items::FileKind::Text;
        // These bytes are not valid UTF-8 and still count as text, so a failed UTF-8 decode must
        // not be the test for binary.
        QTest::newRow("Latin-1 text") << QByteArray("caf\xe9 cr\xe8me\n") << Items::FileKind::Text;
        QTest::newRow("UTF-8 text") << QByteArray("caf\xc3\xa9 \xe4\xb8\xad\n") << Items::FileKind::Text;
        // An empty reply is text, so it leads to an empty page rather than a file notice.
        QTest::newRow("empty") << QByteArray() << Items::FileKind::Text;
        // In a real bzip2 file a digit follows "BZh"; here a space does, so the three letters
        // alone must not decide.
        QTest::newRow("text starting like bzip2") << QByteArray("BZh is a word") << Items::FileKind::Text;
    }
    void fileSniffing()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(Items::FileKind, kind);
        QCOMPARE(Items::sniffFile(bytes), kind);
    }

    // Every kind a click acts on has a marker of its own, styled as a link
    // and counted; "[UNSUPPORTED]" is left for the kinds nothing handles.
    void markersFollowActions()
    {
        // The page itself draws and handles these five types, so the loop passes them over.
        const QSet<QChar> pageKinds{u'i', u'0', u'1', u'7', u'3'};
        // Runs over the printable ASCII characters from "!" to "~", so a newly handled type is
        // checked without adding a row.
        for (char16_t c = 0x21; c < 0x7f; ++c) {
            const QChar type(c);
            const Items::MenuItem item = Items::parseMenuLine(QString(type) + QStringLiteral("Item\t/sel\th\t70"));
            const bool handled = Items::actionFor(item) != Items::Action::None;
            const QStringView marker = MenuLineIndex::markerOf(type);
            const QByteArray where = QByteArray("type ") + char(c);
            if (pageKinds.contains(type))
                continue;
            // Exactly one of the two must hold: a type is either handled or marked as unsupported.
            QCOMPARE_NE(marker == u"[UNSUPPORTED] ", handled);
            // Without a target (a line of prose) nothing handles it either.
            for (const QString &untargeted : {QString(type) + QStringLiteral("rose line"), QString(type) + QStringLiteral("Item\t/sel")}) {
                QTextDocument prose;
                QVERIFY2(View::renderMenu(prose, untargeted, View::pageStyle(QApplication::palette())) == 0, where);
                QVERIFY2(prose.toPlainText().startsWith(u"[UNSUPPORTED] "), where);
                // markerOf() also takes a whole item, and this form sees a missing host. For type
                // 9 it gives "[UNSUPPORTED] " on a line of prose, while the form that takes only
                // the type gives "[BIN] ".
                QVERIFY2(MenuLineIndex::markerOf(Items::parseMenuLine(untargeted)) == u"[UNSUPPORTED] ", where);
                // The first fragment of the first block starts with the marker, so its format is
                // the one the line was drawn in.
                const QTextCharFormat format = prose.begin().begin().fragment().charFormat();
                QVERIFY2(!format.fontUnderline() && format.foreground().color() == View::UnsupportedItemColor, where);
            }
            QTextDocument document;
            const std::int64_t links =
                View::renderMenu(document, QString(type) + QStringLiteral("Item\t/sel\th\t70\r\n"), View::pageStyle(QApplication::palette()));
            // renderMenu returns the number of links, which the status line shows, so a handled
            // type must count as one and an unhandled one as none.
            QVERIFY2(links == (handled ? 1 : 0), where);
            const QTextCharFormat format = document.begin().begin().fragment().charFormat();
            QVERIFY2(format.fontUnderline() == handled, where);
            QVERIFY2(!format.isAnchor() || format.anchorHref().isEmpty(), where); // clicks are the items component's
            const QColor color = format.foreground().color();
            if (!handled) {
                QVERIFY2(color == View::UnsupportedItemColor, where);
                continue;
            }
            // The size includes the space at the end: "[BIN] " is 6 characters, which leaves room
            // for one more.
            QVERIFY2(marker.startsWith(u'[') && marker.endsWith(u"] ") && marker.size() <= 7, where);
            // The handled types need a colour apart from those already in use, and apart from
            // plain black text.
            for (const QColor &taken : {View::TextItemColor, View::DirectoryItemColor, View::SearchItemColor,
                                        View::ErrorItemColor, View::UnsupportedItemColor, QColor(Qt::black)})
                QVERIFY2(color != taken, where);
            // Readable on white: a contrast of at least 4.5 to 1.
            const auto linear = [](float v) { return v <= 0.03928f ? v / 12.92f : std::pow((v + 0.055f) / 1.055f, 2.4f); };
            // Relative luminance: each channel is made linear and then weighted. The weights add
            // up to 1, so white gives 1 and black 0.
            const float luminance = 0.2126f * linear(color.redF()) + 0.7152f * linear(color.greenF())
                                    + 0.0722f * linear(color.blueF());
            // White has a luminance of 1, hence 1.05 on top. The limit means that the colour's own
            // luminance can be at most about 0.183.
            QVERIFY2(1.05f / (luminance + 0.05f) >= 4.5f, where);
        }
        // A kind's marker says what it is.
        QCOMPARE(MenuLineIndex::markerOf(u'9'), u"[BIN] ");
        QCOMPARE(MenuLineIndex::markerOf(u'I'), u"[IMG] ");
        QCOMPARE(MenuLineIndex::markerOf(u'h'), u"[WEB] ");
        QCOMPARE(MenuLineIndex::markerOf(u'8'), u"[TEL] ");
    }

    // The index finds the item of every rendered line, in step with the
    // real rendering (markers, skipped lines, the "." line).
    void lineIndexFollowsRendering()
    {
        // Eleven lines go in and nine come out: the empty line and the "." are not drawn. The "."
        // stands in the middle on purpose, as the lines after it must still be found.
        const QString menu = QStringLiteral(
            "iWelcome\tfake\t(NULL)\t0\r\n"
            "0Read me\t/readme.txt\th\t70\r\n"
            "\r\n"
            "  9Indented binary\t/b.bin\th\t71\r\n"
            ".\r\n"
            "gPicture\t/p.gif\th\t70\r\n"
            "3Error\t\terror.host\t1\r\n"
            "7Search\t/s\th\t70\r\n"
            "1Docs\t/docs\th\t70\r\n"
            "hWeb\tURL:https://example.org/\th\t70\r\n"
            "+Unknown kind\r\n");
        QTextDocument document;
        View::renderMenu(document, menu, View::pageStyle(QApplication::palette()));
        const MenuLineIndex index(menu);
        // A QTextDocument counts one more character than its text, for the separator that ends its
        // last block.
        QCOMPARE(index.renderedLength(), document.characterCount() - 1);
        QCOMPARE(index.lineCount(), 9);

        const QString text = document.toPlainText();
        const auto typeAt = [&](const char *shown) {
            const qsizetype at = text.indexOf(QLatin1String(shown));
            // Two positions into the line is enough to show that the lookup does not depend on
            // hitting its first character.
            const auto item = index.itemAt(at + 2);
            return item ? QString(item->type) + item->selector : QStringLiteral("none");
        };
        QCOMPARE(typeAt("  Welcome"), QStringLiteral("ifake"));
        QCOMPARE(typeAt("[TXT] Read me"), QStringLiteral("0/readme.txt"));
        // The spaces in front of the 9 are skipped when parsing, so the type is still found.
        QCOMPARE(typeAt("[BIN] Indented"), QStringLiteral("9/b.bin"));
        QCOMPARE(typeAt("[IMG] Picture"), QStringLiteral("g/p.gif"));
        QCOMPARE(typeAt("[SEARCH] Search"), QStringLiteral("7/s"));
        QCOMPARE(typeAt("[WEB] Web"), QStringLiteral("hURL:https://example.org/"));
        // This line has no tabs, so the selector is empty and the type stands alone.
        QCOMPARE(typeAt("[UNSUPPORTED] Unknown"), QStringLiteral("+"));
        QVERIFY(!index.itemAt(-1));
        // Positions run from 0 up to, but not including, renderedLength().
        QVERIFY(!index.itemAt(index.renderedLength()));
    }

    // Menus with control characters: the index agrees with the rendered page
    // position for position (the page writes out what would break a line).
    void lineIndexFollowsOddMenus_data()
    {
        QTest::addColumn<QString>("menu");
        // Makes ordinary info lines whose only job is to push the odd line to a chosen place in a
        // paragraph.
        const auto plain = [](int count) {
            QString lines;
            for (int i = 0; i < count; ++i)
                lines += QStringLiteral("iline %1\tx\th\t70\r\n").arg(i);
            return lines;
        };
        // Lines are drawn in groups that share one paragraph. With one line fewer than a full
        // group in front, the odd line becomes the last of its paragraph, where a paragraph
        // separator follows instead of a line separator.
        const int before = View::LinesPerParagraph - 1;
        // The carriage return is part of the display text, as it stands before the tab, and is not
        // the end of the menu line.
        QTest::newRow("CR ending the last line of a paragraph") << plain(before) + "iends in CR\r\tx\th\t70\r\n" + plain(3);
        QTest::newRow("the same, a link") << plain(before) + "0ends in CR\r\t/f\th\t70\r\n" + plain(3);
        QTest::newRow("the same, the menu's last line") << plain(before) + "iends in CR\r\tx\th\t70\r\n";
        QTest::newRow("two CRs ending it") << plain(before) + "iCR CR\r\r\tx\th\t70\n" + plain(70);
        QTest::newRow("CR ending a line inside a paragraph") << "iends in CR\r\tx\th\t70\r\n" + plain(2);
        // The menu stops without a line ending, so its last line has to be closed by the end of
        // the text.
        QTest::newRow("CR ending the menu's last, short paragraph") << plain(3) + "iends in CR\r\tx\th\t70";
        // Three full paragraphs and five more lines, so several paragraph ends and a short last
        // paragraph are covered in one menu.
        QTest::newRow("CR ending every line") << QString("i\r\tx\n").repeated(3 * View::LinesPerParagraph + 5);
        QTest::newRow("lone CRs inside") << plain(before) + "ia\rb\r\r c\tx\th\t70\n1\rdir\t/d\th\t70\n" + plain(2);
        // The NUL is added as a QChar because a string literal passed to QString would end there.
        QTest::newRow("NUL and other C0 controls")
            << plain(before) + QString("ia") + QChar(0) + "b\x01\x1b\x7f\tx\n0\x02\x03\t/f\th\n" + plain(2);
        // QTextDocument uses U+2028 and U+2029 as its own separators and U+FDD0 and U+FDD1 as
        // frame marks. Left raw in a name, they could be taken for structure and shift the
        // positions after them.
        QTest::newRow("line and paragraph separators, frame marks")
            << plain(before) + QString::fromUtf16(u"ia\u2028b\u2029\tx\n0\ufdd0\ufdd1\t/f\th\n\u2029\u2028\n") + plain(2);
        QTest::newRow("tabs only, empty text") << plain(before) + "i\t\t\t\n1\t\n0\r\t\t\n" + plain(64);
        QTest::newRow("bidi controls") << plain(before) + QString::fromUtf16(u"9file \u202egnp.exe\t/f\th\t70\n9ctrl\t/c\th\t70\ni\u2067\u200e\u061c\n") + plain(2);
        // With two lines fewer than a group in front, the Arabic line ends the paragraph and the
        // next one starts a new one. Its character U+10800 takes two units in a QString, so it
        // counts as two positions.
        QTest::newRow("right-to-left names end paragraphs")
            << plain(before - 1) + QString::fromUtf16(u"i\u05e9\u05dc\u05d5\u05dd\n1\u0639\u0631\u0628\t/a\th\n0\U00010800\t/c\th\n") + plain(70);
        // "P", "9" and "h" are handled types, but these lines name no usable target, so they must
        // get the marker for unsupported lines in both the page and the index.
        QTest::newRow("prose of handled kinds") << plain(before) + "Prose line\n9one\ttab\nhweb\tURL:x\th\n" + plain(2);
        // The bytes ff and a lone c3 are not valid UTF-8. They go through decodeResponse so that
        // the index and the page both work on its decoded text.
        QTest::newRow("undecodable bytes")
            << View::decodeResponse(plain(before).toUtf8() + "iabc\xff\r\tx\th\t70\r\n0\xc3\r\t/f\th\r\n");
    }
    void lineIndexFollowsOddMenus()
    {
        QFETCH(QString, menu);
        QTextDocument document;
        View::renderMenu(document, menu, View::pageStyle(QApplication::palette()));
        const MenuLineIndex index(menu);
        // Comparing the total first catches a shift anywhere in the menu; the loop then shows
        // which line is off.
        QCOMPARE(index.renderedLength(), document.characterCount() - 1);
        for (qsizetype line = 0; line < index.lineCount(); ++line) {
            // The length leaves out the separator, so end is the position of the character that
            // closes the line. toRawText() is used below because toPlainText() would turn the
            // separators into line feeds.
            const qint64 start = index.startOf(line), end = start + index.lengthOf(line);
            // Every line starts with its marker and ends where the page ends it.
            const QString shown = document.toRawText().mid(start, end - start);
            // The marker is taken from the item rather than its type, so a line without a target
            // is expected to show as unsupported.
            QVERIFY2(shown.startsWith(MenuLineIndex::markerOf(index.item(line))), qPrintable(QString::number(line)));
            const QChar lineEnd = document.characterAt(int(end));
            QVERIFY2(lineEnd == QChar::ParagraphSeparator || lineEnd == QChar::LineSeparator, qPrintable(QString::number(line)));
            QCOMPARE(index.lineAt(start), line);
            // The separator belongs to the line it ends, so a position at the very end of a line
            // still finds that line and not the next.
            QCOMPARE(index.lineAt(end), line);
        }
    }
};

QTEST_MAIN(ItemRulesTest)
#include "tst_itemrules.moc"
