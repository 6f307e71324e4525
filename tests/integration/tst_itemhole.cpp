/*
 * Drives the real browser window against a Gopher server run by the test and checks what a user
 * would see or get from it. A Session wires up one AppDelegate, with recorders in place of the
 * save dialog and the desktop, then launches it on a chosen address. The tests find a line by its
 * shown text, act on it through mouse, keyboard or context menu, and compare the address bar, the
 * recorders, the signals or the saved bytes. The hole is shared by the tests and filled once in
 * initTestCase, while windows and download folders are made afresh for each test or data row.
 * Loads are asynchronous, so a test waits for an outcome before it looks at the page.
 */
#include "app/AppDelegate.h"
#include "support/FileHash.h"
#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "integration/ItemHole.h"
#include "items/ItemActions.h"
#include "pictures/PictureWindow.h"
#include "view/SearchSheetWindow.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QToolTip>
#include <QHelpEvent>

namespace {

// Waits up to 20 seconds for a load to end, well or badly, and returns false on timeout. A failed
// load also counts as an outcome, so a test that needs success must check the status text for
// "Connected!" itself.
bool waitForOutcome(AppDelegate &d)
{
    return QTest::qWaitFor([&] {
        const QString status = d.statusLabel->text();
        return d.goButton->isEnabled()
            && (status.startsWith(QLatin1String("Connected!")) || status.startsWith(QLatin1String("Failed...")));
    }, 20000);
}

// A main window on the hole's menu, with the desktop and the save dialog
// replaced by recorders.
struct Session {
    AppDelegate d;
    QTemporaryDir downloads;
    QStringList proposed;            // what save dialogs proposed
    QList<QUrl> handedToDesktop;
    bool acceptDialogs = true;

    // The recorders have to be in place before the launch at the end, so that nothing reaches a
    // real dialog or desktop. They capture this, so a Session must stay where it was built.
    explicit Session(const QString &home)
    {
        DownloadManager *manager = d.itemActions->downloads();
        manager->downloadFolder = downloads.path();
        // Answers within the call itself: with the proposed path unchanged, or with an empty
        // string when acceptDialogs is false. Tests can therefore read proposed right after an
        // action that asks for a file.
        manager->chooseFile = [this](const QString &path, std::function<void(const QString &)> done) {
            proposed.append(path);
            done(acceptDialogs ? path : QString());
        };
        d.itemActions->openExternally = [this](const QUrl &url) {
            handedToDesktop.append(url);
            return true;
        };
        // The address must be set before applicationDidFinishLaunching, whose launch loads it; the
        // tests then wait for that page.
        d.homeAddress = home;
        d.window->resize(900, 900);
        d.window->show();
        d.applicationDidFinishLaunching();
    }

    // Returns false without clicking when the text is not on the page, which pointOfText reports
    // as a negative x. The click goes to the viewport, because a scroll area gets its mouse events
    // there and the point is in its coordinates.
    bool click(const QString &shown)
    {
        const QPoint point = pointOfText(d.contentView(), shown);
        if (point.x() < 0)
            return false;
        QTest::mouseClick(d.contentView()->viewport(), Qt::LeftButton, {}, point);
        return true;
    }
};

} // namespace

// Every kind of item on a hole served by a real Gopher server, clicked as a
// user would, with its outcome.
class ItemHoleTest : public QObject {
    Q_OBJECT

    ItemHole hole;

private slots:
    // Qt Test runs this first and skips the test functions if it fails, so they can rely on a
    // running server and a filled hole.
    void initTestCase()
    {
        QVERIFY2(hole.server.isRunning(), qPrintable(hole.server.error()));
        QVERIFY(hole.make());
    }

    // The meaning of detail depends on outcome: the full address for "page", the selector for
    // "search", the file name for "saved", width x height for "picture", the URL for "desktop" and
    // "refused", and empty for "nothing".
    void everyItemType_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("outcome");
        QTest::addColumn<QString>("detail");
        const QString root = hole.server.address();
        QTest::newRow("0 text") << "[TXT] Text file" << "page" << root + QStringLiteral("/readme.txt");
        QTest::newRow("1 directory") << "[DIR] Directory" << "page" << root + QStringLiteral("/docs");
        QTest::newRow("7 search") << "[SEARCH] Search" << "search" << "/search";
        QTest::newRow("9 binary") << "[BIN] Binary file" << "saved" << "big.bin";
        QTest::newRow("5 archive") << "[ARC] DOS archive" << "saved" << "archive.zip";
        QTest::newRow("s sound") << "[SND] Sound" << "saved" << "sound.wav";
        QTest::newRow("P document") << "[DOC] PDF document" << "saved" << "paper.pdf";
        QTest::newRow("I picture") << "[IMG] Picture" << "picture" << "320x200";
        QTest::newRow("g picture") << "[IMG] GIF picture" << "picture" << "1x1";
        QTest::newRow("h web") << "[WEB] Web link" << "desktop" << "https://example.org/page?x=1";
        // Looks like the web link above it, but its URL must end up in a message and never in the
        // desktop recorder.
        QTest::newRow("h script") << "[WEB] Script link" << "refused" << "javascript:alert(1)";
        QTest::newRow("8 telnet") << "[TEL] Telnet" << "desktop" << "telnet://guest@bbs.example:23";
        QTest::newRow("T tn3270") << "[TEL] TN3270" << "desktop" << "telnet://main.example:2323";
        QTest::newRow("2 phone book") << "[UNSUPPORTED] Phone book" << "nothing" << "";
        QTest::newRow("+ mirror") << "[UNSUPPORTED] Mirror" << "nothing" << "";
        // The two leading spaces matter: the test uses them to tell an information line from an
        // unsupported item, since both have the outcome "nothing".
        QTest::newRow("i information") << "  Items of every kind" << "nothing" << "";
    }
    // Each row gets its own Session, so the recorders and the download list start empty and a
    // count of 1 means this click caused it.
    void everyItemType()
    {
        QFETCH(QString, line);
        QFETCH(QString, outcome);
        QFETCH(QString, detail);
        Session s(hole.server.address());
        QVERIFY(waitForOutcome(s.d));
        // Text, directory and search, and the ten items of other kinds a click acts on.
        QCOMPARE(s.d.linkCount(), 13);
        // The status bar must agree with linkCount. The table has 16 rows, and the three with
        // outcome "nothing" are no links, which leaves 13; the refused script link still counts.
        QVERIFY2(s.d.statusLabel->text().endsWith(QLatin1String("Links: 13")), qPrintable(s.d.statusLabel->text()));
        QSignalSpy pictures(s.d.itemActions, &ItemActions::pictureOpened);

        // The pointer and the tooltip say what a click does, to what.
        const QPoint point = pointOfText(s.d.contentView(), line);
        // An information line must yield an item here too; what sets it apart is its empty
        // description.
        const auto item = s.d.itemActions->itemAt(point);
        QVERIFY(item);
        const QString tip = Items::describeAction(*item);
        // This case comes before the "nothing" one because information lines have that outcome as
        // well, but no tooltip. Pictures are matched by their opening words, as their detail is a
        // size that is known only after loading.
        if (line.startsWith(QLatin1String("  ")))
            QVERIFY(tip.isEmpty());
        else if (outcome == u"nothing")
            QVERIFY2(tip.startsWith(QLatin1String("Quillmere cannot open")), qPrintable(tip));
        else if (outcome == u"picture")
            QVERIFY2(tip.startsWith(QLatin1String("View the picture ")), qPrintable(tip));
        else
            QVERIFY2(tip.contains(detail), qPrintable(tip));
        QTest::mouseMove(s.d.contentView()->viewport(), point);
        const bool hand = s.d.contentView()->viewport()->cursor().shape() == Qt::PointingHandCursor;
        // The refused script link must show the hand as well: it reacts to a click, if only with a
        // message.
        QCOMPARE(hand, outcome != u"nothing");
        // Sending the help event directly avoids waiting for the hover delay, and sendEvent
        // returns after it is handled, so the tooltip can be read on the next line. No visible
        // tooltip is compared as an empty string, which is what an information line expects.
        QHelpEvent help(QEvent::ToolTip, point, s.d.contentView()->viewport()->mapToGlobal(point));
        QApplication::sendEvent(s.d.contentView()->viewport(), &help);
        QCOMPARE(QToolTip::isVisible() ? QToolTip::text() : QString(), tip);
        QToolTip::hideText();

        const QString before = s.d.addressBar->text();
        QVERIFY(s.click(line));
        if (outcome == u"page") {
            // The address bar is awaited first because the status of the start page still
            // satisfies waitForOutcome just after the click.
            QTRY_COMPARE(s.d.addressBar->text(), detail);
            QVERIFY(waitForOutcome(s.d));
        } else if (outcome == u"search") {
            QTRY_VERIFY(s.d.SearchSheetWindow->isVisible());
            QCOMPARE(s.d.pendingSearchSelector(), detail);
        } else if (outcome == u"saved") {
            // Comparing the whole list proves both the name and that the dialog was asked for
            // once. For the row "9 binary" it is big.bin inside the temporary folder.
            QTRY_COMPARE(s.proposed, QStringList{QDir(s.downloads.path()).filePath(detail)});
            DownloadManager *manager = s.d.itemActions->downloads();
            QCOMPARE(manager->downloads().size(), 1);
            Download *download = manager->downloads().first();
            QTRY_VERIFY_WITH_TIMEOUT(!download->isRunning(), 60000);
            // A download that is no longer running may also have ended badly, so its state is
            // checked before its bytes.
            QCOMPARE(download->state(), Download::State::Finished);
            // The expected digest comes from the file in the server's own root. For big.bin the
            // digest kept by the hole is compared too, which does not depend on reading that file
            // again.
            QFile served(hole.server.root() + u'/' + detail);
            QVERIFY(served.open(QIODevice::ReadOnly));
            QCOMPARE(sha256OfFile(download->destination()), QCryptographicHash::hash(served.readAll(), QCryptographicHash::Sha256).toHex());
            if (detail == u"big.bin")
                QCOMPARE(sha256OfFile(download->destination()), hole.bigSha256);
            // Browsing goes on: the page is untouched.
            QCOMPARE(s.d.addressBar->text(), before);
        } else if (outcome == u"picture") {
            QTRY_COMPARE(pictures.size(), 1);
            QCOMPARE(s.d.itemActions->pictureWindows().size(), 1);
            PictureWindow *window = s.d.itemActions->pictureWindows().first();
            // The window opens before the picture has arrived, so its image is null for a while.
            QTRY_VERIFY(!window->image().isNull());
            QCOMPARE(QStringLiteral("%1x%2").arg(window->image().width()).arg(window->image().height()), detail);
        } else if (outcome == u"desktop") {
            QTRY_COMPARE(s.handedToDesktop, QList<QUrl>{QUrl(detail)});
        } else if (outcome == u"refused") {
            QTRY_VERIFY(s.d.itemActions->lastMessage().contains(detail));
            QVERIFY(s.handedToDesktop.isEmpty());
        }
        // Something that must not happen cannot be waited for, so late effects get 100 ms to show
        // up. Links for the desktop are included because handing them over must not also load a
        // page, save a file or open a picture.
        if (outcome == u"nothing" || outcome == u"refused" || outcome == u"desktop") {
            QTest::qWait(100);
            QCOMPARE(s.d.addressBar->text(), before);
            QVERIFY(s.proposed.isEmpty());
            QCOMPARE(pictures.size(), 0);
        }
        if (outcome == u"nothing")
            QVERIFY(s.handedToDesktop.isEmpty());
    }

    // Tab steps over every line that acts, links of the view and files
    // alike; Return acts on the line reached.
    void keyboard()
    {
        Session s(hole.server.address());
        QVERIFY(waitForOutcome(s.d));
        s.d.window->activateWindow();
        s.d.contentView()->setFocus();
        // Puts the cursor before the first line, so that the first Tab reaches the first item
        // rather than one further down.
        s.d.contentView()->moveCursor(QTextCursor::Start);
        QStringList reached;
        for (int i = 0; i < 8; ++i) {
            QTest::keyClick(s.d.contentView(), Qt::Key_Tab);
            // selectedText gives line ends as Unicode separators instead of newlines; they are
            // taken out so that just the text of the line is compared.
            reached.append(s.d.contentView()->textCursor().selectedText().trimmed().remove(QChar::ParagraphSeparator).remove(QChar::LineSeparator));
        }
        QCOMPARE(reached, (QStringList{"[TXT] Text file", "[DIR] Directory", "[SEARCH] Search", "[BIN] Binary file",
                                       "[ARC] DOS archive", "[SND] Sound", "[DOC] PDF document",
                                       "[IMG] Picture"}));
        // Three steps back from the eighth stop, "[IMG] Picture", pass the PDF document and the
        // sound and end on the fifth, the DOS archive.
        QTest::keyClick(s.d.contentView(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(s.d.contentView(), Qt::Key_Tab, Qt::ShiftModifier);
        QTest::keyClick(s.d.contentView(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(s.d.contentView()->textCursor().selectedText(), QStringLiteral("[ARC] DOS archive"));
        QTest::keyClick(s.d.contentView(), Qt::Key_Return);
        QTRY_COMPARE(s.proposed, QStringList{QDir(s.downloads.path()).filePath(QStringLiteral("archive.zip"))});
        // Back to a link of the view, which the view activates itself.
        QTest::keyClick(s.d.contentView(), Qt::Key_Tab, Qt::ShiftModifier);
        // From the archive the first step back lands on "[BIN] Binary file" and this one on
        // "[SEARCH] Search".
        QTest::keyClick(s.d.contentView(), Qt::Key_Tab, Qt::ShiftModifier);
        QVERIFY(s.d.contentView()->textCursor().selectedText().startsWith(QLatin1String("[SEARCH] Search")));
    }

    // The context menu of a line: copy both address forms, save a text item
    // as a file, ask for a bookmark; and Save Page As... with the page bytes.
    void contextMenu()
    {
        Session s(hole.server.address());
        QVERIFY(waitForOutcome(s.d));
        // Turns a menu into a list of texts with "-" for a separator, so that one comparison
        // covers entries, order and grouping.
        const auto actionsOf = [](QMenu *menu) {
            QStringList texts;
            for (QAction *action : menu->actions())
                texts.append(action->isSeparator() ? QStringLiteral("-") : action->text());
            return texts;
        };
        // Triggers the first action with exactly this text. It returns false if there is none, so
        // a renamed entry fails the test instead of passing unnoticed.
        const auto trigger = [](QMenu *menu, const QString &text) {
            for (QAction *action : menu->actions()) {
                if (action->text() == text) {
                    action->trigger();
                    return true;
                }
            }
            return false;
        };
        const QString port = QString::number(hole.server.port());

        QSignalSpy bookmarks(s.d.itemActions, &ItemActions::bookmarkRequested);
        // The menu is deleted by the test once its actions are done.
        QMenu *menu = s.d.itemActions->contextMenuAt(pointOfText(s.d.contentView(), QStringLiteral("[BIN] Binary file")));
        QCOMPARE(actionsOf(menu), (QStringList{"Open", "Save As...", "Copy Address", "Copy Standard URL", "Bookmark Link...",
                                               "-", "Copy", "Select All", "-", "Save Page As..."}));
        QVERIFY(trigger(menu, QStringLiteral("Copy Standard URL")));
        // The standard form puts the item type before the selector: type 9 and /big.bin give
        // /9/big.bin. Copy Address, checked next, leaves the type out.
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("gopher://127.0.0.1:%1/9/big.bin").arg(port));
        QVERIFY(trigger(menu, QStringLiteral("Copy Address")));
        QCOMPARE(QApplication::clipboard()->text(), hole.server.address(QStringLiteral("/big.bin")));
        QVERIFY(trigger(menu, QStringLiteral("Bookmark Link...")));
        QCOMPARE(bookmarks.size(), 1);
        // The suggested title is the item's own text, without the "[BIN]" tag that the page shows
        // before it.
        QCOMPARE(bookmarks.first(), (QVariantList{hole.server.address(QStringLiteral("/big.bin")), QStringLiteral("Binary file")}));
        delete menu;

        // A text item saved as a file: the bytes as served.
        menu = s.d.itemActions->contextMenuAt(pointOfText(s.d.contentView(), QStringLiteral("[TXT] Text file")));
        QVERIFY(trigger(menu, QStringLiteral("Save As...")));
        delete menu;
        QTRY_COMPARE(s.d.itemActions->downloads()->downloads().size(), 1);
        Download *download = s.d.itemActions->downloads()->downloads().first();
        QTRY_VERIFY(!download->isRunning());
        QFile saved(download->destination());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        // The file is opened without text mode, so the carriage return is compared as well and a
        // changed line end would fail.
        QCOMPARE(saved.readAll(), QByteArray("A plain text item.\r\n"));

        // A web link copies its web address; an information line has no item part.
        menu = s.d.itemActions->contextMenuAt(pointOfText(s.d.contentView(), QStringLiteral("[WEB] Web link")));
        QVERIFY(!actionsOf(menu).contains(QStringLiteral("Save As...")));
        QVERIFY(trigger(menu, QStringLiteral("Copy Address")));
        QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("https://example.org/page?x=1"));
        delete menu;
        menu = s.d.itemActions->contextMenuAt(pointOfText(s.d.contentView(), QStringLiteral("Items of every kind")));
        QCOMPARE(actionsOf(menu), (QStringList{"Copy", "Select All", "-", "Save Page As..."}));

        // Save Page As...: the menu exactly as received.
        const QByteArray page = s.d.receivedData();
        // The raw menu line starts with its type character and has a tab after the text, neither
        // of which the rendered page shows. This makes sure the comparison below is against
        // received bytes.
        QVERIFY(page.startsWith("iItems of every kind\t"));
        QVERIFY(trigger(menu, QStringLiteral("Save Page As...")));
        delete menu;
        // The first proposal was for the text item above, the second is for this page, so the last
        // entry names the page file.
        QCOMPARE(s.proposed.size(), 2);
        QFile pageFile(s.proposed.last());
        QVERIFY(pageFile.open(QIODevice::ReadOnly));
        QCOMPARE(pageFile.readAll(), page);
    }

    // Standard URLs from the command line: the type is taken out, the
    // address bar shows Quillmere's form.
    void standardUrlAtStart_data()
    {
        // The column bar is the address expected after the type is removed: /1/docs becomes /docs.
        // The mixed cases are an upper-case scheme, an address without a type, which stays as it
        // is, and /1 alone, which becomes the bare server address.
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("bar");
        QTest::addColumn<QString>("shown");
        const QString port = QString::number(hole.server.port());
        QTest::newRow("directory") << QStringLiteral("gopher://127.0.0.1:%1/1/docs").arg(port)
                                   << hole.server.address(QStringLiteral("/docs")) << "notes.txt";
        QTest::newRow("text") << QStringLiteral("GOPHER://127.0.0.1:%1/0/readme.txt").arg(port)
                              << hole.server.address(QStringLiteral("/readme.txt")) << "A plain text item.";
        QTest::newRow("own form") << QStringLiteral("gopher://127.0.0.1:%1/readme.txt").arg(port)
                                  << hole.server.address(QStringLiteral("/readme.txt")) << "A plain text item.";
        QTest::newRow("root, type only") << QStringLiteral("gopher://127.0.0.1:%1/1").arg(port)
                                         << hole.server.address() << "Items of every kind";
    }
    void standardUrlAtStart()
    {
        QFETCH(QString, url);
        QFETCH(QString, bar);
        QFETCH(QString, shown);
        AppDelegate d;
        // The address goes in as startAddress, not homeAddress, and must be set before the launch.
        // Nothing is saved or opened here, so a plain AppDelegate without recorders will do.
        d.startAddress = url;
        d.applicationDidFinishLaunching();
        QVERIFY(waitForOutcome(d));
        QVERIFY2(d.statusLabel->text().startsWith(QLatin1String("Connected!")), qPrintable(d.statusLabel->text()));
        QCOMPARE(d.addressBar->text(), bar);
        QVERIFY2(d.contentView()->toPlainText().contains(shown), qPrintable(d.contentView()->toPlainText()));
    }

    // A typed address that returns a file shows a notice, not noise; text
    // stays text.
    void typedFileAddress()
    {
        Session s(hole.server.address(QStringLiteral("/picture.png")));
        QVERIFY(waitForOutcome(s.d));
        QFrame *notice = s.d.itemActions->fileNotice();
        QVERIFY(notice->isVisible());
        QVERIFY(s.d.contentView()->toPlainText().isEmpty());
        // A file in place of a page is still a successful load: the text area is empty, but the
        // status reports a connection and a size.
        QVERIFY2(s.d.statusLabel->text().startsWith(QLatin1String("Connected! Size:")), qPrintable(s.d.statusLabel->text()));
        auto *view = notice->findChild<QPushButton *>(QStringLiteral("noticeViewButton"));
        QVERIFY(view->isVisible());
        QSignalSpy pictures(s.d.itemActions, &ItemActions::pictureOpened);
        view->click();
        // Read without waiting: the signal must have been emitted by the time click returns. The
        // image itself may come later and is awaited below.
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(s.d.itemActions->pictureWindows().size(), 1);
            PictureWindow *window = s.d.itemActions->pictureWindows().first();
        QTRY_VERIFY(!window->image().isNull());
        QCOMPARE(window->image().size(), QSize(320, 200));
        notice->findChild<QPushButton *>(QStringLiteral("noticeSaveButton"))->click();
        QCOMPARE(s.proposed, QStringList{QDir(s.downloads.path()).filePath(QStringLiteral("picture.png"))});
        QFile saved(s.proposed.first());
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), hole.png);

        // An archive: Save As... only. Then text again: the notice goes.
        s.d.addressBar->setText(hole.server.address(QStringLiteral("/archive.zip")));
        s.d.goClicked();
        // qWaitFor tests its condition before it waits, so this depends on goClicked having
        // already ended the previous "Connected!" state when it returns.
        QVERIFY(waitForOutcome(s.d));
        QVERIFY(notice->isVisible());
        // The same notice and button objects are looked at again after the new load, so they must
        // outlive a page change; just their visibility may differ.
        QVERIFY(!view->isVisible());
        s.d.addressBar->setText(hole.server.address(QStringLiteral("/readme.txt")));
        s.d.goClicked();
        QVERIFY(waitForOutcome(s.d));
        QVERIFY(!notice->isVisible());
        QVERIFY(s.d.contentView()->toPlainText().startsWith(QLatin1String("A plain text item.")));
    }
};

QTEST_MAIN(ItemHoleTest)
#include "tst_itemhole.moc"
