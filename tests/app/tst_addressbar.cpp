#include "bookmarks/Bookmarks.h"
#include "history/HistoryWindow.h"
#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "support/TestFiles.h"
#include "support/ToolsSession.h"
#include "view/SearchSheetWindow.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using namespace ToolsSession;
using TestFiles::readFile;
using TestFiles::writeFile;

namespace {

// The link target the page gives the line that shows text.
QString linkOfLine(const AppDelegate &d, const QString &text)
{
    for (QTextBlock block = d.contentView()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text) && it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
        }
    }
    return QString();
}

// A point of the page view's viewport over the line that shows text.
QPoint pointOfLine(AppDelegate &d, const QString &text)
{
    const QTextCursor found = d.contentView()->document()->find(text);
    QTextCursor at(d.contentView()->document());
    at.setPosition(found.selectionStart() + 1);
    d.contentView()->setTextCursor(at);
    d.contentView()->ensureCursorVisible();
    const QRect rect = d.contentView()->cursorRect(at);
    return QPoint(rect.right() + 3, rect.center().y());
}

// The text must match exactly, and null is returned when no action has it, so callers check before
// triggering.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

// The address bar reads standard gopher URLs as the command line does, and
// every address the program writes loads the same item when read back.
class AddressBarTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetSettings(); }

    // Typed or pasted into the bar: standard URLs, Quillmere's own form.
    void typedAddresses_data()
    {
        // What follows "gopher://127.0.0.1:PORT".
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("bar"); // what the bar shows once loading
        QTest::newRow("standard directory") << "/1/phlog" << QByteArray("/phlog\r\n") << "/phlog";
        QTest::newRow("standard text, escaped") << "/0/a%20b.txt" << QByteArray("/a b.txt\r\n") << "/a b.txt";
        QTest::newRow("standard search with query")
            << "/7/find%09two%20words" << QByteArray("/find\ttwo words\r\n") << "/find";
        QTest::newRow("standard, type only") << "/1" << QByteArray("\r\n") << "";
        QTest::newRow("standard, selector that looks like one")
            << "/1/1/docs" << QByteArray("/1/docs\r\n") << "/1/docs";
        QTest::newRow("own form") << "/phlog" << QByteArray("/phlog\r\n") << "/phlog";
        QTest::newRow("own form, type-like start") << "/1x/y" << QByteArray("/1x/y\r\n") << "/1x/y";
        QTest::newRow("older raw form") << ":raw//1/docs" << QByteArray("/1/docs\r\n") << "/1/docs";
        QTest::newRow("own form, bytes") << ":bytes/caf%E9" << QByteArray("/caf\xe9\r\n") << ":bytes/caf%E9";
    }
    void typedAddresses()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, request);
        QFETCH(QString, bar);
        TestGopherServer server;
        server.setDefaultReply("iHello\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(typed));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        QCOMPARE(d.addressBar->text(), server.address(bar));
    }

    // A standard URL of a search without its query asks for one.
    void typedSearchAsksForTheQuery()
    {
        TestGopherServer server;
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        const qsizetype before = server.requests.size();
        go(d, server.address(QStringLiteral("/7/find")));
        QTRY_VERIFY(d.SearchSheetWindow->isVisible());
        QCOMPARE(d.pendingSearchSelector(), QStringLiteral("/find"));
        d.SearchTermField->setText(QStringLiteral("words"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.size(), before + 1);
        QCOMPARE(server.requests.last(), QByteArray("/find\twords\r\n"));
    }

    // Selectors that would read as a standard URL, and ordinary ones, from a
    // menu link through every place an address is written and read again.
    void writtenAddressesReadBack_data()
    {
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("written"); // the address after the host and port
        QTest::addColumn<QString>("copied"); // Copy Address, after the host and port; empty: as written
        QTest::newRow("directory URL look-alike") << QByteArray("1") << "/1/docs" << "/1/docs" << "/1/1/docs";
        QTest::newRow("type only look-alike") << QByteArray("0") << "/0" << "/0" << "/0/0";
        QTest::newRow("one letter") << QByteArray("0") << "/x" << "/x" << "/0/x";
        QTest::newRow("search with query look-alike") << QByteArray("0") << "/7/x%09y" << "/7/x%09y" << "/0/7/x%2509y";
        QTest::newRow("escaped tab look-alike") << QByteArray("1") << "/9%09" << "/9%09" << "/1/9%2509";
        QTest::newRow("ordinary") << QByteArray("1") << "/docs" << "/docs" << "";
        QTest::newRow("ordinary, type-like start") << QByteArray("0") << "/1x/y.txt" << "/1x/y.txt" << "";
        QTest::newRow("ordinary, escapes stay") << QByteArray("0") << "/a%20b" << "/a%20b" << "";
        QTest::newRow("no slash") << QByteArray("0") << "about.txt" << ":raw/about.txt" << "";
    }
    void writtenAddressesReadBack()
    {
        QFETCH(QByteArray, type);
        QFETCH(QString, selector);
        QFETCH(QString, written);
        QFETCH(QString, copied);
        TestGopherServer server;
        const QByteArray port = QByteArray::number(server.port());
        server.setReply("", type + "Item\t" + selector.toUtf8() + "\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply(selector.toUtf8(), "iThe item\tfake\t(NULL)\t0\r\n");
        const QByteArray request = selector.toUtf8() + "\r\n";
        const QString expected = server.address(written);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(800, 600);
        QVERIFY(waitIdle(d));
        const auto loaded = [&](const char *how) {
            if (!waitIdle(d))
                return false;
            if (server.requests.last() != request) {
                qWarning("%s asked for %s", how, server.requests.last().constData());
                return false;
            }
            return d.contentView()->toPlainText() == u"  The item\n"_qs;
        };

        // The link, and the bar after a click.
        const QString link = linkOfLine(d, QStringLiteral("Item"));
        QCOMPARE(link, expected);
        d.textViewClickedOnLink(d.contentView(), link, 0);
        QVERIFY(loaded("a click"));
        QCOMPARE(d.addressBar->text(), expected);

        // Go with the bar as it stands, and Reload.
        d.goClicked();
        QVERIFY(loaded("Go"));
        d.loadControl->reload();
        QVERIFY(loaded("Reload"));

        // The history file, opened from the history window.
        const QStringList visits = d.historyStore->entriesForDate(d.historyStore->historyDates().value(0));
        QVERIFY(!visits.isEmpty());
        QVERIFY2(visits.first().endsWith(u" - "_qs + expected), qPrintable(visits.first()));
        go(d, server.address());
        QVERIFY(waitIdle(d));
        d.historyWindow->openEntry(visits.first());
        QVERIFY(loaded("the history window"));

        // Back and Forward.
        go(d, server.address());
        QVERIFY(waitIdle(d));
        d.backClicked();
        QVERIFY(loaded("Back"));
        QCOMPARE(d.addressBar->text(), expected);
        go(d, server.address());
        QVERIFY(waitIdle(d));

        // Copy Address, pasted into the bar.
        QMenu *menu = d.itemActions->contextMenuAt(pointOfLine(d, QStringLiteral("Item")));
        QAction *copy = actionNamed(menu, QStringLiteral("Copy Address"));
        QVERIFY(copy);
        copy->trigger();
        delete menu;
        QCOMPARE(QApplication::clipboard()->text(), copied.isEmpty() ? expected : server.address(copied));
        go(d, QApplication::clipboard()->text());
        QVERIFY(loaded("Copy Address"));

        // A bookmark, kept in the file and read from it again.
        QVERIFY(d.bookmarks->store().add(Bookmark{QString(), d.addressBar->text(), QStringLiteral("Item"), std::nullopt}).ok);
        QVERIFY(d.bookmarks->store().load().ok);
        const QList<Bookmark> kept = d.bookmarks->store().bookmarks();
        QVERIFY(!kept.isEmpty());
        QCOMPARE(kept.last().address, expected);
        go(d, server.address());
        QVERIFY(waitIdle(d));
        d.bookmarks->open(kept.last());
        QVERIFY(loaded("a bookmark"));
    }

    // A link's address stays the program's own text in the bar until it is
    // edited; typed text, and text another program hands over, read as a
    // standard URL when they are one.
    void barReadsAsWrittenUntilEdited()
    {
        TestGopherServer server;
        const QByteArray port = QByteArray::number(server.port());
        server.setReply("", "1Docs\t/1/docs\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply("/1/docs", "iThe docs\tfake\t(NULL)\t0\r\n");
        server.setReply("/docs", "iOther docs\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        d.textViewClickedOnLink(d.contentView(), linkOfLine(d, QStringLiteral("Docs")), 0);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/1/docs\r\n"));
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/1/docs")));
        d.addressBar->setFocus();
        QTest::keyClick(d.addressBar, Qt::Key_Return);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/1/docs\r\n"));

        // Typed over, even back to the same text: a standard URL.
        QTest::keyClick(d.addressBar, Qt::Key_End);
        QTest::keyClick(d.addressBar, Qt::Key_X);
        QTest::keyClick(d.addressBar, Qt::Key_Backspace);
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/1/docs")));
        QTest::keyClick(d.addressBar, Qt::Key_Return);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/docs\r\n"));
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/docs")));

        // Handed over by another program (the desktop, a drop).
        QVERIFY(d.itemActions->openAddress(server.address(QStringLiteral("/1/docs"))));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/docs\r\n"));
    }

    // A web link to a standard gopher URL opens that URL's item, and so does
    // its bookmark, which keeps Quillmere's form of it.
    void webLinkToGopherBookmarked()
    {
        TestGopherServer server;
        const QByteArray port = QByteArray::number(server.port());
        const QString url = server.address(QStringLiteral("/1/docs"));
        server.setReply("", "hDocs\tURL:" + url.toUtf8() + "\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply("/docs", "iThe docs\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(800, 600);
        QVERIFY(waitIdle(d));
        QSignalSpy requested(d.itemActions, &ItemActions::bookmarkRequested);
        QMenu *menu = d.itemActions->contextMenuAt(pointOfLine(d, QStringLiteral("Docs")));
        QAction *bookmark = actionNamed(menu, QStringLiteral("Bookmark Link..."));
        QVERIFY(bookmark);
        QAction *open = actionNamed(menu, QStringLiteral("Open"));
        QVERIFY(open);
        open->trigger();
        QTRY_COMPARE(server.requests.last(), QByteArray("/docs\r\n"));
        QVERIFY(waitIdle(d));
        bookmark->trigger();
        delete menu;
        QCOMPARE(requested.size(), 1);
        const QString kept = requested.first().first().toString();
        QCOMPARE(kept, server.address(QStringLiteral("/docs")));
        go(d, server.address());
        QVERIFY(waitIdle(d));
        d.bookmarks->open(Bookmark{QString(), kept, QStringLiteral("Docs"), std::nullopt});
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/docs\r\n"));
    }

    // Addresses the program stored (the history file, the back/forward list,
    // bookmarks, the home setting) open exactly the bytes of the item they
    // name: read as written, never as a standard URL; Latin-1 selectors
    // keep their bytes; entries of older versions still open.
    void storedAddressesReopen_data()
    {
        QTest::addColumn<QByteArray>("selector"); // the item's selector bytes
        QTest::addColumn<QString>("stored"); // the address after the host and port
        QTest::addColumn<bool>("older"); // written by an older version, else recorded here from a link
        QTest::newRow("one letter") << QByteArray("/x") << "/x" << false;
        QTest::newRow("one letter, then more") << QByteArray("/a/b") << "/a/b" << false;
        QTest::newRow("directory URL look-alike") << QByteArray("/1/docs") << "/1/docs" << false;
        QTest::newRow("no slash") << QByteArray("about.txt") << ":raw/about.txt" << false;
        QTest::newRow("Latin-1") << QByteArray("/caf\xe9") << ":bytes/caf%E9" << false;
        QTest::newRow("Latin-1, no slash") << QByteArray("caf\xe9") << ":raw:bytes/caf%E9" << false;
        QTest::newRow("UTF-8") << QByteArray("/caf\xc3\xa9") << "/caf\u00e9" << false;
        QTest::newRow("plain form, one letter") << QByteArray("/x") << "/x" << true;
        QTest::newRow("plain form, then more") << QByteArray("/a/b") << "/a/b" << true;
        QTest::newRow("older raw form") << QByteArray("/x") << ":raw//x" << true;
        QTest::newRow("older raw form, look-alike") << QByteArray("/1/docs") << ":raw//1/docs" << true;
        QTest::newRow("older raw form, no slash") << QByteArray("about.txt") << ":raw/about.txt" << true;
    }
    void storedAddressesReopen()
    {
        QFETCH(QByteArray, selector);
        QFETCH(QString, stored);
        QFETCH(bool, older);
        TestGopherServer server;
        const QByteArray port = QByteArray::number(server.port());
        server.setReply("", "0Item\t" + selector + "\t127.0.0.1\t" + port + "\r\n.\r\n");
        server.setReply(selector, "iThe item\tfake\t(NULL)\t0\r\n");
        server.setReply("/elsewhere", "iElsewhere\tfake\t(NULL)\t0\r\n");
        const QByteArray request = selector + "\r\n";
        const QString address = server.address(stored);
        const QString elsewhere = server.address(QStringLiteral("/elsewhere"));
        {
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(waitIdle(d));
            const auto loaded = [&](const char *how) {
                if (!waitIdle(d))
                    return false;
                if (server.requests.last() != request) {
                    qWarning("%s asked for %s", how, server.requests.last().toPercentEncoding("/ ").constData());
                    return false;
                }
                return d.contentView()->toPlainText() == u"  The item\n"_qs;
            };
            const auto goElsewhere = [&] {
                go(d, elsewhere);
                return waitIdle(d) && server.requests.last() == "/elsewhere\r\n";
            };
            const QString historyFile = d.historyStore->historyFilePath();
            if (older) {
                QVERIFY(writeFile(historyFile, "[2026-01-01]\n09:00 - " + address.toUtf8() + "\n"));
                QVERIFY(d.bookmarks->store().add(Bookmark{QString(), address, QStringLiteral("Item"), std::nullopt}).ok);
                Settings::open()->setValue(QStringLiteral("home/address"), address);
            } else {
                // Recorded from a click on the menu's link, in the documented
                // form where it can be: exactly these bytes in the file.
                d.textViewClickedOnLink(d.contentView(), linkOfLine(d, QStringLiteral("Item")), 0);
                QVERIFY(loaded("a click"));
                QVERIFY2(readFile(historyFile).endsWith(" - " + address.toUtf8() + "\n"), readFile(historyFile).constData());
                QCOMPARE(d.addressBar->text(), address);
                QVERIFY(d.bookmarks->store().add(Bookmark{QString(), d.addressBar->text(), QStringLiteral("Item"), std::nullopt}).ok);
                auto *setHome = d.window->findChild<QAction *>(QStringLiteral("actionSetHome"));
                QVERIFY(setHome && setHome->isEnabled());
                setHome->trigger();
                QCOMPARE(Settings::open()->value(QStringLiteral("home/address")).toString(), address);
            }

            // The history entry, opened from the history window.
            QString entry;
            for (const QString &day : d.historyStore->historyDates()) {
                for (const QString &line : d.historyStore->entriesForDate(day)) {
                    if (line.endsWith(u" - "_qs + address))
                        entry = line;
                }
            }
            QVERIFY(!entry.isEmpty());
            QVERIFY(goElsewhere());
            d.historyWindow->openEntry(entry);
            QVERIFY(loaded("the history entry"));
            // Back and Forward.
            QVERIFY(goElsewhere());
            d.backClicked();
            QVERIFY(loaded("Back"));
            d.forwardClicked();
            QVERIFY(waitIdle(d));
            d.backClicked();
            QVERIFY(loaded("Back after Forward"));
            // The bookmark, read from its file again.
            QVERIFY(d.bookmarks->store().load().ok);
            QCOMPARE(d.bookmarks->store().bookmarks().last().address, address);
            QVERIFY(goElsewhere());
            d.bookmarks->open(d.bookmarks->store().bookmarks().last());
            QVERIFY(loaded("the bookmark"));
        }
        // The home setting, at start-up and by Home.
        AppDelegate d;
        d.window->show();
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
        go(d, elsewhere);
        QVERIFY(waitIdle(d));
        d.homeClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), request);
    }

    // Other schemes: web addresses go to the desktop as "URL:" links do;
    // anything else is refused with its scheme named, and nothing is asked.
    void otherSchemes_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("desktop"); // empty: refused
        QTest::addColumn<QString>("scheme");
        QTest::newRow("https") << "https://example.org/page?x=1" << "https://example.org/page?x=1" << "";
        QTest::newRow("gemini") << "gemini://example.org/" << "gemini://example.org/" << "";
        QTest::newRow("mailto") << "mailto:someone@example.org" << "mailto:someone@example.org" << "";
        // QUrl lowercases the scheme, so the address handed over differs from the typed one in its
        // case.
        QTest::newRow("ftp, other case") << "FTP://example.org/f" << "ftp://example.org/f" << "";
        QTest::newRow("gophers") << "gophers://127.0.0.1/1/x" << "" << "gophers";
        QTest::newRow("made-up") << "foo://bar" << "" << "foo";
        QTest::newRow("file") << "file:///etc/passwd" << "" << "file";
        QTest::newRow("javascript") << "javascript:alert(1)" << "" << "javascript";
    }
    void otherSchemes()
    {
        QFETCH(QString, typed);
        QFETCH(QString, desktop);
        QFETCH(QString, scheme);
        TestGopherServer server;
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QStringList handedOver;
        // Replacing the handler keeps the desktop out of the test: addresses are recorded, and
        // true reports them as opened.
        d.itemActions->openExternally = [&](const QUrl &url) {
            handedOver.append(url.toString());
            return true;
        };
        const qsizetype before = server.requests.size();
        const QString status = d.statusLabel->text();
        go(d, typed);
        QVERIFY(waitIdle(d));
        // Nothing is loading, so waitIdle() can return at once. The 50 ms give an unwanted request
        // time to reach the server before the requests are counted.
        QTest::qWait(50);
        QCOMPARE(server.requests.size(), before);
        QCOMPARE(d.statusLabel->text(), status);
        // Comparing whole lists also catches an address handed over twice, or a refused one handed
        // over at all.
        QCOMPARE(handedOver, desktop.isEmpty() ? QStringList() : QStringList{desktop});
        if (desktop.isEmpty()) {
            // The scheme is looked for with its quotation marks, so "file" as an ordinary word in
            // the message would not be enough.
            QVERIFY2(d.itemActions->lastMessage().contains(u'"' + scheme + u'"'),
                     qPrintable(d.itemActions->lastMessage()));
        } else {
            QVERIFY(d.itemActions->lastMessage().isEmpty());
        }
    }
};

QTEST_MAIN(AddressBarTest)
#include "tst_addressbar.moc"
