/*
 * Drives an AppDelegate inside the test process against a local TestGopherServer and checks what
 * reaches the clipboard, the desktop and the server when menu texts, links and selectors carry
 * markup, control characters or bytes that are not UTF-8. Session swaps the desktop opener and the
 * save dialog for recorders, so a test opens an item through the page, its context menu or
 * ItemActions and then compares the recorded URLs or the bytes in server.requests. The data-driven
 * tests fetch their columns by name and run once per row with objects of their own, so no row sees
 * another's requests or messages. Server replies are set before the load or download that needs
 * them.
 */
#include "app/AppDelegate.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "gopher/RequestLine.h"
#include "integration/ItemHole.h"
#include "items/ItemActions.h"
#include "pictures/PictureWindow.h"
#include "support/TestGopherServer.h"
#include "view/SearchSheetWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
#include <QTextBrowser>
#include <QTextDocument>

namespace {

// A main window whose desktop hand-offs and save dialogs are recorders.
struct Session {
    AppDelegate d;
    QTemporaryDir folder;
    QStringList proposed; // what save dialogs proposed
    QList<QUrl> handed;   // what went to the desktop
    // What the fake desktop answers. False makes a hand-off count as failed, which is how
    // messagesArePlainText gets a message for an ordinary web link.
    bool desktopOpens = true;

    // Puts both recorders in place before anything is loaded, so no dialog waits for a user. The
    // lambdas capture this, so they are valid only as long as this Session lives.
    Session()
    {
        DownloadManager *manager = d.itemActions->downloads();
        manager->downloadFolder = folder.path();
        // Calls done at once with the proposed path, as a user would who accepts the default name;
        // a download opened from a page therefore goes into the temporary folder without further
        // steps.
        manager->chooseFile = [this](const QString &path, std::function<void(const QString &)> done) {
            proposed.append(path);
            done(path);
        };
        // The URL is recorded even when desktopOpens is false, so handed lists the attempts and
        // not only the successes.
        d.itemActions->openExternally = [this](const QUrl &url) {
            handed.append(url);
            return desktopOpens;
        };
        d.window->resize(900, 600);
    }

    // Returns true when the load has ended either way, with "Connected!" or "Failed...", and false
    // only after 15 seconds without an end. Callers that need one particular outcome must read the
    // status label themselves. Waiting for the button as well as the text keeps a label left from
    // an earlier load from being taken for the new result.
    bool load(const QString &address)
    {
        d.window->show();
        d.addressBar->setText(address);
        d.goClicked();
        return QTest::qWaitFor([&] {
            return d.goButton->isEnabled() && (d.statusLabel->text().startsWith(QLatin1String("Connected!"))
                                              || d.statusLabel->text().startsWith(QLatin1String("Failed...")));
        }, 15000);
    }

    // The item line of a shown text's context menu, triggered.
    bool trigger(const QString &shown, const QString &action)
    {
        // The menu is the caller's to delete, on the hit as well as on the miss. The action is
        // triggered before that, while it still exists.
        QMenu *menu = d.itemActions->contextMenuAt(pointOfText(d.contentView(), shown));
        for (QAction *each : menu->actions()) {
            if (each->text() == action) {
                each->trigger();
                delete menu;
                return true;
            }
        }
        delete menu;
        return false;
    }

    // Returns null when no message was shown, so tests check the pointer before using it. With
    // several boxes it gives the last one in child order.
    QMessageBox *message() const
    {
        const auto boxes = d.window->findChildren<QMessageBox *>(QStringLiteral("itemMessage"));
        return boxes.isEmpty() ? nullptr : boxes.last();
    }
};

// A menu line for the test server, with its host and port.
QByteArray itemLine(const QByteArray &typeDisplaySelector, quint16 port)
{
    return typeDisplaySelector + "\t127.0.0.1\t" + QByteArray::number(port) + "\r\n";
}

// What a tooltip shows: rich text when it looks like markup, as QToolTip reads it.
QString tooltipShows(const QString &tip)
{
    // Shows up text that was put in a tooltip without escaping: "<b>x</b>" would be taken as
    // markup and come back as "x", so a search for the literal tags then fails.
    QTextDocument document;
    if (Qt::mightBeRichText(tip))
        document.setHtml(tip);
    else
        document.setPlainText(tip);
    return document.toPlainText();
}

} // namespace

// What leaves Quillmere for other programs (the clipboard, the desktop's
// handlers) and for servers, from hostile menus.
class HandOffsTest : public QObject {
    Q_OBJECT

private slots:
    // Copy Address never puts control or direction characters on the
    // clipboard, and what it copies loads the same item again.
    void copyAddress_data()
    {
        // Rows fill the columns by position, so the order here must match the order of the <<
        // operands. A bare literal becomes a QString; the byte columns need an explicit
        // QByteArray.
        QTest::addColumn<QByteArray>("line");      // type, display, selector (host and port follow)
        QTest::addColumn<QString>("shown");        // the line's text on the page
        QTest::addColumn<QString>("clipboard");    // "PORT" stands for the server's port
        QTest::addColumn<bool>("escaped");
        QTest::addColumn<QByteArray>("request");   // of the copied address opened again; "-": not read back
        // With nothing to escape, the address is just the selector after the port. The escaped
        // gopher addresses below put the item type first, as in "/9/dl%0DSECOND-LINE".
        QTest::newRow("plain selector") << QByteArray("9Plain file\t/plain.bin") << "Plain file"
                                        << "gopher://127.0.0.1:PORT/plain.bin" << false << QByteArray("/plain.bin\r\n");
        // Other programs read this as type 9, "file\rtouch /tmp/x\r"; this one
        // reads a standard URL only where the selector begins with "/".
        QTest::newRow("carriage returns") << QByteArray("9CR file\tfile\rtouch /tmp/x\r") << "CR file"
                                          << "gopher://127.0.0.1:PORT/9file%0Dtouch%20/tmp/x%0D" << true
                                          << QByteArray("-");
        QTest::newRow("carriage return after a slash") << QByteArray("9CR file\t/dl\rSECOND-LINE") << "CR file"
                                                       << "gopher://127.0.0.1:PORT/9/dl%0DSECOND-LINE" << true
                                                       << QByteArray(); // refused again: it breaks the request line
        // U+202E is the three bytes E2 80 AE in UTF-8, and each is escaped by itself. Opening the
        // address again must turn them back into the raw bytes.
        QTest::newRow("right-to-left override") << QByteArray("0RLO text\t/report\xe2\x80\xaetxt.exe") << "RLO text"
                                                << "gopher://127.0.0.1:PORT/0/report%E2%80%AEtxt.exe" << true
                                                << QByteArray("/report\xe2\x80\xaetxt.exe\r\n");
        // The lone byte E9 makes the menu invalid as UTF-8, so it is shown as Latin-1. The address
        // must hold %E9 and not %C3%A9, or the server would be asked for a different selector.
        QTest::newRow("Latin-1 byte") << QByteArray("9Caf\xe9 file\t/caf\xe9.bin") << QStringLiteral("Caf\u00e9 file")
                                      << "gopher://127.0.0.1:PORT/9/caf%E9.bin" << true << QByteArray("/caf\xe9.bin\r\n");
        // For a "URL:" selector the copied address is the link itself, not a gopher address, so
        // there is no request to this server to compare.
        QTest::newRow("web link with a CR") << QByteArray("hWeb CR\tURL:https://example.org/a\rb") << "Web CR"
                                            << "https://example.org/a%0Db" << true << QByteArray("-");
        QTest::newRow("web link with an override")
            << QByteArray("hWeb RLO\tURL:http://good.example\xe2\x80\xae/moc.live") << "Web RLO"
            << "http://good.example%E2%80%AE/moc.live" << true << QByteArray("-");
    }
    void copyAddress()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, shown);
        QFETCH(QString, clipboard);
        QFETCH(bool, escaped);
        QFETCH(QByteArray, request);
        TestGopherServer server;
        // A default reply answers the first load and the reopened address alike. The line needs
        // the port, so the server has to exist first.
        server.setDefaultReply(itemLine(line, server.port()));
        Session s;
        QVERIFY(s.load(server.address()));

        QMenu *menu = s.d.itemActions->contextMenuAt(pointOfText(s.d.contentView(), shown));
        QAction *copy = nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == QLatin1String("Copy Address"))
                copy = action;
        }
        QVERIFY(copy);
        copy->trigger();
        const QString copied = QApplication::clipboard()->text();
        QCOMPARE(copied, QString(clipboard).replace(QLatin1String("PORT"), QString::number(server.port())));
        // The menu says when it escaped, and only then.
        QCOMPARE(copy->toolTip().contains(QLatin1String("escaped")), escaped);
        QCOMPARE(copy->statusTip().isEmpty(), !escaped);
        // A menu deletes the actions it owns, so copy must not be used after this; its tips are
        // read above.
        delete menu;

        if (request == "-")
            return;
        // Opened again (as a dropped or pasted link), it asks for the same bytes.
        const qsizetype before = server.requests.size();
        // True means that the address was taken up, not that it loaded: the row whose request is
        // refused expects true here too.
        QVERIFY(s.d.itemActions->openAddress(copied));
        QVERIFY(QTest::qWaitFor([&] { return s.d.goButton->isEnabled(); }, 15000));
        if (request.isEmpty()) {
            // There is no event to wait for when nothing should be sent. The pause gives a wrongly
            // sent request time to arrive before the count is compared.
            QTest::qWait(100);
            QCOMPARE(server.requests.size(), before);
            QVERIFY(s.d.statusLabel->text().startsWith(QLatin1String("Failed...")));
        } else {
            QTRY_COMPARE(server.requests.size(), before + 1);
            QCOMPARE(server.requests.last(), request);
        }
    }

    // A mailto link keeps only to, cc, subject and body.
    void mailtoFields_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("handed");
        QTest::newRow("attach") << "mailto:a@b.example?attach=/etc/passwd" << "mailto:a@b.example";
        QTest::newRow("attach among kept fields")
            << "mailto:a@b.example?subject=Hi%20there&attach=/etc/passwd&body=line%0Aline"
            << "mailto:a@b.example?subject=Hi%20there&body=line%0Aline";
        // Field names match whatever their case, and a kept field keeps its own spelling: ATTACH
        // goes, Subject stays as written.
        QTest::newRow("letter case") << "mailto:a@b.example?ATTACH=/etc/passwd&Subject=x"
                                     << "mailto:a@b.example?Subject=x";
        // %61 is "a", so the name must be decoded before it is compared. When no field is left,
        // the question mark goes as well.
        QTest::newRow("escaped field name") << "mailto:a@b.example?%61ttach=/etc/passwd" << "mailto:a@b.example";
        QTest::newRow("attachment and bcc") << "mailto:a@b.example?attachment=/home/u/.ssh/id_rsa&bcc=c@d.example&cc=e@f.example"
                                            << "mailto:a@b.example?cc=e@f.example";
        // A repeated field is kept each time, in order, and the part before the question mark may
        // be empty.
        QTest::newRow("recipients in fields") << "mailto:?to=a@b.example&to=c@d.example" << "mailto:?to=a@b.example&to=c@d.example";
        QTest::newRow("plain address") << "mailto:someone@example.org" << "mailto:someone@example.org";
        // The filter is for mailto only: a field named attach in a web address passes unchanged.
        QTest::newRow("not mail") << "https://example.org/?attach=x" << "https://example.org/?attach=x";
    }
    void mailtoFields()
    {
        QFETCH(QString, link);
        QFETCH(QString, handed);
        Session s;
        // The host "h" and port 70 only fill up the menu line; the target is in the selector. With
        // a single arg call, escapes in the link such as %20 are inserted as they are and not read
        // as place markers.
        QVERIFY(s.d.itemActions->activate(Items::parseMenuLine(QStringLiteral("hMail\tURL:%1\th\t70").arg(link))));
        QCOMPARE(s.handed.size(), 1);
        // Compared in encoded form, because toString would show %20 as a space and hide a change
        // in the escaping.
        QCOMPARE(QString::fromUtf8(s.handed.first().toEncoded()), handed);
    }

    // One request-line rule for every connection: a selector with a CR is
    // never sent, whatever fetches it.
    void requestLineOnEveryConnection_data()
    {
        QTest::addColumn<QString>("connection");
        QTest::newRow("page") << "page";
        QTest::newRow("download") << "download";
        QTest::newRow("picture") << "picture";
    }
    void requestLineOnEveryConnection()
    {
        QFETCH(QString, connection);
        const QString selector = QStringLiteral("dl\rSECOND-LINE");
        // Taken from the program's own text, so the download and picture cases check that the same
        // refusal reaches both, whatever its wording.
        const QString refusal = Gopher::RequestLineBrokenText.toString();
        TestGopherServer server;
        // The server would answer normally, so a selector that got through would end in success
        // and not in the expected failure.
        server.setDefaultReply("iHello\tfake\t(NULL)\t0\r\n");
        Session s;
        if (connection == u"page") {
            s.d.connectToHost(QStringLiteral("127.0.0.1"), server.port(), selector);
            QTRY_VERIFY(s.d.statusLabel->text().startsWith(QLatin1String("Failed...")));
        } else if (connection == u"download") {
            Download *download = s.d.itemActions->downloads()->saveTo(QStringLiteral("127.0.0.1"), server.port(), selector,
                                                                     s.folder.filePath(QStringLiteral("dl")));
            QTRY_VERIFY(!download->isRunning());
            QCOMPARE(download->state(), Download::State::Failed);
            QCOMPARE(download->errorString(), refusal);
            // A refusal must come before the target is created, or at least leave no file behind.
            QVERIFY(!QFile::exists(s.folder.filePath(QStringLiteral("dl"))));
        } else {
            PictureWindow window;
            // The window is on the stack, so Qt must not delete it when it closes.
            window.setAttribute(Qt::WA_DeleteOnClose, false);
            window.load(QStringLiteral("127.0.0.1"), server.port(), selector);
            QTRY_VERIFY(window.message().contains(refusal));
        }
        // The requests are counted only after a pause, since a connection made by mistake could
        // reach the server after the failure is already shown.
        QTest::qWait(100);
        QCOMPARE(server.requests, QList<QByteArray>());
    }

    // A menu that is not UTF-8 (read as ISO 8859-1) names its items in its
    // own bytes; every way of opening them asks for exactly those bytes.
    void latin1SelectorsReachTheServer_data()
    {
        // Selects the way of opening: "link" clicks in the page, "open" uses the context menu,
        // "search" goes through the search sheet, and "standard" opens a typed address that needs
        // no shown item.
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QByteArray>("request");
        // The page shows U+00E9, but the request must carry the single byte E9. Encoding the shown
        // text as UTF-8 would send C3 A9.
        QTest::newRow("text link on the page") << "link" << QStringLiteral("Caf\u00e9 text") << QByteArray("caf\xe9.txt\r\n");
        QTest::newRow("directory from the context menu")
            << "open" << QStringLiteral("Caf\u00e9 menu") << QByteArray("caf\xe9/\r\n");
        QTest::newRow("download") << "open" << QStringLiteral("Caf\u00e9 bin") << QByteArray("caf\xe9.bin\r\n");
        QTest::newRow("picture") << "open" << QStringLiteral("Caf\u00e9 picture") << QByteArray("caf\xe9.gif\r\n");
        // A search sends the selector, a tab and the term, so "caf\xe9?" with "who" becomes
        // "caf\xe9?\twho\r\n".
        QTest::newRow("search") << "search" << QStringLiteral("Caf\u00e9 search") << QByteArray("caf\xe9?\twho\r\n");
        QTest::newRow("%FF in a standard URL") << "standard" << QString() << QByteArray("/\xff.txt\r\n");
    }
    void latin1SelectorsReachTheServer()
    {
        QFETCH(QString, how);
        QFETCH(QString, shown);
        QFETCH(QByteArray, request);
        TestGopherServer server;
        const quint16 port = server.port();
        // This answers the empty selector, which the first load asks for. One E9 byte that does
        // not fit UTF-8 is enough to have the whole menu read as ISO 8859-1.
        server.setReply("", "iNot UTF-8\tfake\t(NULL)\t0\r\n" + itemLine("0Caf\xe9 text\tcaf\xe9.txt", port)
                                + itemLine("1Caf\xe9 menu\tcaf\xe9/", port) + itemLine("9Caf\xe9 bin\tcaf\xe9.bin", port)
                                + itemLine("ICaf\xe9 picture\tcaf\xe9.gif", port)
                                + itemLine("7Caf\xe9 search\tcaf\xe9?", port));
        // Whatever is opened next gets a GIF, which suits the picture row; the other rows compare
        // only the request, so its content does not matter to them.
        server.setDefaultReply(ItemHole::gif());
        Session s;
        QVERIFY(s.load(server.address()));
        // The menu is the first request, so a count of 2 below means exactly one more.
        QCOMPARE(server.requests.size(), 1);

        if (how == u"link") {
            // What the page view hands over when the link is clicked.
            const QTextCursor found = s.d.contentView()->document()->find(shown);
            QVERIFY(!found.isNull());
            const QString href = found.charFormat().anchorHref();
            QVERIFY(!href.isEmpty());
            s.d.textViewClickedOnLink(s.d.contentView(), href, 0);
        } else if (how == u"open") {
            QVERIFY(s.trigger(shown, QStringLiteral("Open")));
        } else if (how == u"search") {
            const QTextCursor found = s.d.contentView()->document()->find(shown);
            s.d.textViewClickedOnLink(s.d.contentView(), found.charFormat().anchorHref(), 0);
            // The click only opens the sheet. The request goes out when the term has been entered
            // and sent.
            QTRY_VERIFY(s.d.SearchSheetWindow->isVisible());
            s.d.SearchTermField->setText(QStringLiteral("who"));
            s.d.SendSearchClicked();
        } else {
            // arg does not take %FF for a place marker, so only the port is filled in. The 0 after
            // it is the item type and is not part of the requested "/\xff.txt".
            QVERIFY(s.d.itemActions->openAddress(QStringLiteral("gopher://127.0.0.1:%1/0/%FF.txt").arg(port)));
        }
        QTRY_COMPARE(server.requests.size(), 2);
        QCOMPARE(server.requests.last(), request);
        if (how == u"open" && shown.endsWith(u"bin")) {
            // Named as the page shows it.
            QCOMPARE(s.proposed.size(), 1);
            // The proposed file name uses the character as shown, although the request used the
            // raw byte.
            QVERIFY2(s.proposed.first().endsWith(QStringLiteral("/caf\u00e9.bin")), qPrintable(s.proposed.first()));
        }
    }

    // Selector bytes survive the text they ride in, whatever they are; valid
    // UTF-8 reads as itself.
    void selectorBytesRoundTrip_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("utf8");
        QTest::newRow("ASCII") << QByteArray("/docs/a.txt") << true;
        QTest::newRow("UTF-8") << QByteArray("/caf\xc3\xa9 \xf0\x9f\x93\xa9") << true;
        QTest::newRow("Latin-1") << QByteArray("caf\xe9.bin") << false;
        QTest::newRow("lone 0xFF") << QByteArray("\xff") << false;
        // C0 AF is an overlong form of "/", which a lax decoder would turn into a real slash. The
        // literal is split because "b" is a hex digit and would extend the \xaf escape.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b") << false;
        // These bytes spell U+DCE9, half of a surrogate pair, which UTF-8 does not allow.
        QTest::newRow("encoded surrogate") << QByteArray("\xed\xb3\xa9") << false;
        // E2 announces three bytes and the text ends after two, so the leftover bytes must survive
        // at the very end.
        QTest::newRow("cut short at the end") << QByteArray("x\xe2\x82") << false;
        // Decoded by pattern this is U+110000, one past the last code point.
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80") << false;
        // The middle four bytes are U+1F4E9, in UTF-16 the pair D83D DCE9. Its low half equals the
        // value in the encoded surrogate row, so a conversion back that looks at one unit at a
        // time could take it for something else.
        QTest::newRow("escaped byte then a character") << QByteArray("\xe9\xf0\x9f\x93\xa9\xe9") << false;
    }
    // The request check passes an empty second argument, which still adds the tab: "/docs/a.txt"
    // becomes "/docs/a.txt\t\r\n".
    void selectorBytesRoundTrip()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, utf8);
        const QString text = Gopher::selectorFromBytes(bytes);
        QCOMPARE(Gopher::selectorBytes(text), bytes);
        // For invalid bytes fromUtf8 puts in replacement characters and loses them, so the text
        // must differ from it exactly in those rows.
        QCOMPARE(text == QString::fromUtf8(bytes), utf8);
        // And as a request: the line carries the bytes as they are.
        QCOMPARE(*Gopher::requestLine(text, QString()), bytes + "\t\r\n");
    }

    // Telnet items and web links the desktop is not asked to open.
    void handOffRefusals_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("handed"); // empty: nothing handed over
        QTest::addColumn<QString>("message");
        // A host that begins with a dash could be read as an option by the program it is handed
        // to.
        QTest::newRow("host as an option") << "8Telnet\t\t-oProxyCommand=touch /tmp/x\t23" << ""
                                           << "\"-oProxyCommand=touch /tmp/x\" is not a host name";
        QTest::newRow("host with a space") << "8Telnet\t\tgood.example evil\t23" << ""
                                           << "\"good.example evil\" is not a host name";
        QTest::newRow("no host") << "8Telnet\t\t\t23" << "" << "\"\" is not a host name";
        // This and the next two rows lie outside the ports 1 to 65535: zero, above and below.
        QTest::newRow("port 0") << "8Telnet\t\thost.example\t0" << "" << "port 0 does not exist";
        QTest::newRow("port 70000") << "8Telnet\t\thost.example\t70000" << "" << "port 70000 does not exist";
        QTest::newRow("negative port") << "TTN3270\t\thost.example\t-23" << "" << "port -23 does not exist";
        // In a telnet item the selector is the user name, so it is held to a similar rule as the
        // host.
        QTest::newRow("user as an option") << "8Telnet\t-oProxyCommand=x\thost.example\t23" << ""
                                           << "\"-oProxyCommand=x\" is not a user name";
        QTest::newRow("telnet with a user") << "8Telnet\tguest\thost.example\t2323" << "telnet://guest@host.example:2323" << "";
        // The selector "/" gives no user, and the IPv6 literal gets brackets so that its colons
        // stay apart from the port's.
        QTest::newRow("telnet to an address literal") << "TTN3270\t/\t::1\t23" << "telnet://[::1]:23" << "";
        const QString longPath(200 * 1024, u'a');
        QTest::newRow("200 KB web address") << "hLong\tURL:https://example.org/" + longPath + "\th\t70" << ""
                                            << "too long to hand to another program (200 KB; at most 64 KB)";
        // The kind of address decides here and not its length, and the message quotes only the
        // beginning of it.
        QTest::newRow("200 KB refused link") << "hLong\tURL:javascript:" + longPath + "\th\t70" << ""
                                             << "does not open this kind of address: javascript:aaaa";
        // Just under the 64 KB limit, so the address must be handed over whole.
        const QString fits(60 * 1024, u'a');
        QTest::newRow("60 KB web address") << "hLong\tURL:https://example.org/" + fits + "\th\t70"
                                           << "https://example.org/" + fits << "";
    }
    void handOffRefusals()
    {
        QFETCH(QString, line);
        QFETCH(QString, handed);
        QFETCH(QString, message);
        Session s;
        // True for refused items too: a refusal is told by the message and by the empty list of
        // handed URLs.
        QVERIFY(s.d.itemActions->activate(Items::parseMenuLine(line)));
        QCOMPARE(s.handed.size(), handed.isEmpty() ? 0 : 1);
        if (!handed.isEmpty())
            QCOMPARE(s.handed.first().toString(), handed);
        if (message.isEmpty()) {
            QVERIFY(s.d.itemActions->lastMessage().isEmpty());
        } else {
            QVERIFY2(s.d.itemActions->lastMessage().contains(message), qPrintable(s.d.itemActions->lastMessage().left(300)));
            QVERIFY(s.d.itemActions->lastMessage().size() < 4096); // never the whole address
            // The tooltip warns before the click.
            if (line.startsWith(u'8') || line.startsWith(u'T'))
                QVERIFY(Items::describeAction(Items::parseMenuLine(line)).startsWith(QLatin1String("Refused")));
        }
    }

    // Messages quote server text as plain text, direction controls visible.
    void messagesArePlainText_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("shown");
        QTest::newRow("markup in a refused link") << "javascript:<b>BOLD</b>" << "javascript:<b>BOLD</b>";
        QTest::newRow("override in a refused link") << QStringLiteral("javascript:good\u202e//moc.live")
                                                    << "javascript:good<U+202E>//moc.live";
        QTest::newRow("override in a web link") << QStringLiteral("http://good.example\u202e/moc.live")
                                                << "http://good.example<U+202E>/moc.live";
    }
    void messagesArePlainText()
    {
        QFETCH(QString, link);
        QFETCH(QString, shown);
        Session s;
        // Only the web link gets as far as the desktop; its message comes from this false answer.
        // The javascript links are refused without asking the desktop.
        s.desktopOpens = false;
        QVERIFY(s.d.itemActions->activate(Items::parseMenuLine(QStringLiteral("hLink\tURL:%1\th\t70").arg(link))));
        QMessageBox *box = s.message();
        QVERIFY(box);
        QCOMPARE(box->textFormat(), Qt::PlainText);
        QVERIFY2(box->text().contains(shown), qPrintable(box->text()));
        // Finding the visible "<U+202E>" is not enough, since the raw character could still be
        // there as well and reorder the text.
        QVERIFY(!box->text().contains(QChar(0x202e)));
        box->close();
    }

    // The downloads window shows names and addresses as they are.
    void downloadNamesArePlainText_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        // Read as markup, the name would lose its tags and the part in the comment. The tags stay
        // unclosed because a slash would split the file path.
        QTest::newRow("markup") << "<h1>BIG<u>shown name.pdf<!--hidden .desktop-->.bin"
                                << "<h1>BIG<u>shown name.pdf<!--hidden .desktop-->.bin";
        QTest::newRow("right-to-left override") << QStringLiteral("report\u202efdp.exe") << "report<U+202E>fdp.exe";
    }
    void downloadNamesArePlainText()
    {
        QFETCH(QString, name);
        QFETCH(QString, shown);
        TestGopherServer server;
        server.setDefaultReply("data");
        Session s;
        // The name goes into both the selector and the target path, so the address and the path in
        // the tooltip are both put to the test.
        Download *download = s.d.itemActions->downloads()->saveTo(QStringLiteral("127.0.0.1"), server.port(),
                                                                 QStringLiteral("/") + name, s.folder.filePath(name));
        QTRY_VERIFY(!download->isRunning());
        DownloadsWindow *window = s.d.itemActions->downloads()->window();
        // The row's name is shown as text, with the path and address as tooltip.
        const QModelIndex row = window->list()->model()->index(0, 0);
        QCOMPARE(row.data().toString(), shown);
        // The tooltip shows the path and the address as text too.
        const QString tip = tooltipShows(row.data(Qt::ToolTipRole).toString());
        QVERIFY2(tip.contains(s.folder.filePath(shown)), qPrintable(tip));
        QVERIFY2(tip.contains(QStringLiteral("/") + shown), qPrintable(tip));
        // A view of items draws text as text: no label of rich text is left.
        for (QLabel *label : window->findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
    }

    // A failure quotes the host as it was given: the tooltip shows it as text.
    void failureTooltipIsPlainText()
    {
        Session s;
        // No server is needed: the host cannot be reached under this name, and load counts the
        // failure as an end.
        QVERIFY(s.load(QStringLiteral("gopher://<h1>BIG\u202e:70/x")));
        QVERIFY(s.d.statusLabel->text().startsWith(QLatin1String("Failed...")));
        const QString tip = tooltipShows(s.d.statusLabel->toolTip());
        QVERIFY2(tip.contains(QLatin1String("<h1>BIG<U+202E>")), qPrintable(tip));
    }
};

// The main this macro makes creates a QApplication, which the widgets and the clipboard need. The
// included moc file holds the meta-object of the class declared in this source.
QTEST_MAIN(HandOffsTest)
#include "tst_handoffs.moc"
