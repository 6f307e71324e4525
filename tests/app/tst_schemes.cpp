/*
 * Drives the application's window against local test servers and checks both what goes over the
 * wire and what the user sees. Each test starts its servers, builds a Session on the plain one,
 * whose home page loads first, then visits an address and waits for the window to be idle before
 * checking anything. The TLS tests share one certificate made in initTestCase(), and the trust
 * store outlives a single test, so entries there matter to later ones.
 */
#include "gopher/Connector.h"
#include "support/TestCertificates.h"
#include "support/TlsGopherServer.h"
#include "support/ToolsSession.h"
#include "view/MenuLineIndex.h"
#include "view/SearchSheetWindow.h"
#include "view/TextDecoding.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using namespace ToolsSession;

namespace {

// The link target of the line that shows text.
QString linkOfLine(const AppDelegate &d, const QString &text)
{
    // Takes the first fragment that both contains the text and is a link, so text split over two
    // fragments is not found. No match gives a null string, which fails the caller's comparison.
    for (QTextBlock block = d.contentView()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text) && it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
        }
    }
    return QString();
}

QStringList recorded(const Session &s)
{
    // Gathers every day the store knows, so a check does not depend on the date of the run.
    QStringList all;
    for (const QString &day : s.d.historyStore->historyDates())
        all += s.d.historyStore->entriesForDate(day);
    return all;
}

} // namespace

// Pages over TLS and finger answers, as the window shows them.
class SchemesTest : public QObject {
    Q_OBJECT

    TestCertificates certificates;
    TestCertificates::Pair identity;

private slots:
    void initTestCase()
    {
        // A skip here skips the whole class, the finger and encoding tests included.
        if (!QSslSocket::supportsSsl())
            QSKIP("no TLS backend");
        identity = certificates.selfSigned(QStringLiteral("hole"));
        QVERIFY(identity.valid());
        // Certificates are new each run: nothing kept from an earlier one.
        QFile::remove(Gopher::Connector::userTrustStore()->path());
    }
    void init() { resetSettings(); }

    // A menu over TLS: its links to the same server stay on TLS (texts,
    // menus, searches), others do not; the bar and the history keep the
    // scheme.
    void menuOverTls()
    {
        TestGopherServer plain;
        TlsGopherServer hole(identity);
        const QString port = QString::number(hole.port());
        hole.reply = ("0Readme\t/readme\t127.0.0.1\t" + port + "\r\n"
                      "1Elsewhere\t/x\t127.0.0.1\t" + QString::number(plain.port()) + "\r\n"
                      "7Find\t/find\t127.0.0.1\t" + port + "\r\n")
                         .toUtf8();
        Session s(plain);
        AppDelegate &d = s.d;
        // The home page has to finish first, or its load could be mistaken for the one under test.
        QVERIFY(waitIdle(d));
        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QVERIFY2(d.statusLabel->text().startsWith(u"Connected!"), qPrintable(d.statusLabel->text()));
        QCOMPARE(hole.requests, QList<QByteArray>{"/\r\n"});
        QCOMPARE(d.addressBar->text(), hole.address(QStringLiteral("/")));

        QCOMPARE(linkOfLine(d, QStringLiteral("Readme")), hole.address(QStringLiteral("/readme")));
        QCOMPARE(linkOfLine(d, QStringLiteral("Elsewhere")), plain.address(QStringLiteral("/x")));
        QCOMPARE(linkOfLine(d, QStringLiteral("Find")), QStringLiteral("gopherssearch://127.0.0.1||%1||/find").arg(port));

        QVERIFY(d.textViewClickedOnLink(d.contentView(), linkOfLine(d, QStringLiteral("Readme")), 0));
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests.last(), QByteArray("/readme\r\n"));
        QVERIFY(recorded(s).join(u'\n').contains(hole.address(QStringLiteral("/readme"))));

        // The Find link is read from the document on show, so the menu must be back before the
        // next click. Back fetches it again, hence the new request.
        d.backClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests.last(), QByteArray("/\r\n"));
        QVERIFY(d.textViewClickedOnLink(d.contentView(), linkOfLine(d, QStringLiteral("Find")), 0));
        QTRY_VERIFY(d.SearchSheetWindow->isVisible());
        d.SearchTermField->setText(QStringLiteral("two words"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        // The search term follows the selector after a tab, with its space sent as it is.
        QCOMPARE(hole.requests.last(), QByteArray("/find\ttwo words\r\n"));
        QVERIFY(plain.requests.size() == 1); // the home page only

        // Go > Up and Go > Root stay on TLS.
        goStored(d, hole.address(QStringLiteral("/a/b")));
        QVERIFY(waitIdle(d));
        // Up cuts the last part and keeps the slash: /a/b becomes /a/.
        d.upClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests.last(), QByteArray("/a/\r\n"));
        QCOMPARE(d.addressBar->text(), hole.address(QStringLiteral("/a/")));
        // Root asks for the empty selector, a bare CR LF, unlike the visit to "/" above, which
        // sent "/".
        d.rootClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(hole.requests.last(), QByteArray("\r\n"));
        QVERIFY(plain.requests.size() == 1);

        // What the item actions read from the menu keeps the scheme too.
        const MenuLineIndex index(QString::fromUtf8(hole.reply), false, hole.address(QStringLiteral("/")));
        // Menu lines carry no scheme. It follows from the page address given to the index: item 0
        // has that address's port, item 1 does not.
        QCOMPARE(index.item(0).scheme, Gopher::Scheme::Gophers);
        QCOMPARE(index.item(1).scheme, Gopher::Scheme::Gopher);
        QCOMPARE(Items::standardUrl(index.item(0).host, index.item(0).port, index.item(0).type, index.item(0).selector,
                                    index.item(0).scheme),
                 QStringLiteral("gophers://127.0.0.1:%1/0/readme").arg(port));
    }

    // A refused certificate fails the load with its words, sending nothing.
    void changedCertificate()
    {
        TestGopherServer plain;
        TlsGopherServer hole(identity);
        const auto store = Gopher::Connector::userTrustStore();
        // A made-up value stored for this host and port before the visit makes the server's real
        // certificate look changed.
        QVERIFY(store->trust(QStringLiteral("127.0.0.1"), hole.port(), QByteArray(64, 'a')));
        Session s(plain);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, hole.address(QStringLiteral("/")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.statusLabel->text(), QStringLiteral("Failed... (error %1)").arg(EKEYREJECTED));
        // An empty list shows the refusal comes before the selector is sent.
        QVERIFY(hole.requests.isEmpty());
        QVERIFY(store->forget(QStringLiteral("127.0.0.1"), hole.port()));
    }

    // A host's chosen encoding is how its pages are read.
    void encodingOfTheHost()
    {
        TestGopherServer server;
        // These bytes are not valid UTF-8, so the expected word appears only if the stored
        // encoding is applied.
        server.setReply("/koi8", "\xf0\xd2\xc9\xd7\xc5\xd4\r\n");
        // Stored by host alone, without a port, and before the page is fetched.
        View::storeEncoding(u"127.0.0.1", View::TextEncoding::Koi8R);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/koi8")));
        QVERIFY(waitIdle(d));
        QCOMPARE(d.contentView()->toPlainText(), u"Привет\n"_qs);
    }

    // finger://user@host and finger://host/user ask for "user" CR LF and
    // show the answer as text, even one that looks like a menu.
    void finger_data()
    {
        // %1 is the port, filled in by finger() because no server is running yet when the rows are
        // made.
        QTest::addColumn<QString>("form");
        QTest::newRow("user@host") << "finger://alice@127.0.0.1:%1";
        QTest::newRow("host/user") << "finger://127.0.0.1:%1/alice";
    }
    void finger()
    {
        QFETCH(QString, form);
        TestGopherServer home;
        TestGopherServer fingerd;
        // Read as a menu, the last two lines would lose their type digits and tabs, and the
        // comparison below would fail.
        const QByteArray answer = "Login: alice\r\n1Plan\t/plan\th\t70\r\n0Notes\t/n\th\t70\r\n";
        fingerd.setReply("alice", answer);
        Session s(home);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, form.arg(fingerd.port()));
        QVERIFY(waitIdle(d));
        QCOMPARE(fingerd.requests, QList<QByteArray>{"alice\r\n"});
        QVERIFY2(d.statusLabel->text().startsWith(u"Connected!"), qPrintable(d.statusLabel->text()));
        QString shown = d.contentView()->toPlainText();
        // Evens out line breaks, so the check is on the text and not on how the view separates
        // lines.
        shown.replace(QChar::LineSeparator, u'\n');
        QCOMPARE(shown, QString::fromUtf8(answer).remove(u'\r'));
    }
};

// The tests use widgets, so they need the application object this macro creates. The moc include
// after it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(SchemesTest)
#include "tst_schemes.moc"
