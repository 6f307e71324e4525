#include "bookmarks/BookmarkStore.h"
#include "bookmarks/Bookmarks.h"
#include "bookmarks/ManageBookmarksWindow.h"
#include "bookmarks/Xbel.h"
#include "page/Page.h"
#include "support/RunUntil.h"
#include "support/TestFiles.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QHBoxLayout>
#include <QLockFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QTextBrowser>
#include <QXmlStreamReader>

#include <cstdio>
#include <memory>

using namespace TestFiles;
using namespace ToolsSession;

namespace {

// When this environment variable is set, main adds bookmarks instead of running tests. Its value
// has three lines: file path, tag and count.
constexpr char WriterVariable[] = "QUILLMERE_BOOKMARK_WRITER";

QStringList titles(const QList<Bookmark> &bookmarks)
{
    QStringList list;
    for (const Bookmark &bookmark : bookmarks)
        list << bookmark.title;
    return list;
}

QStringList menuEntries(const QMenu *menu)
{
    QStringList list;
    bool past = false;
    for (QAction *action : menu->actions()) {
        if (action->isSeparator())
            past = true;
        else if (past)
            list << action->text();
    }
    return list;
}

QStringList menuEntries(const Bookmarks &bookmarks)
{
    return menuEntries(bookmarks.menu);
}

} // namespace

// Bookmarks: the file desktop tools read, kept safe from damage and from two
// copies of the program writing at once, and the menu, prompt and window.
class BookmarksTest : public QObject {
    Q_OBJECT
private slots:
    // The program's own bookmarks file, in the test's data folder, starts
    // out missing for every test.
    void init()
    {
        resetSettings();
        path = BookmarkStore::defaultPath();
        // A failed check leaves init at once, so the recursive removal below is not reached for a
        // path outside the test's data folder.
        QVERIFY(path.startsWith(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME"))));
        // The whole folder goes, not just the file, so lock files and copies kept aside by an
        // earlier test cannot affect names such as .damaged-2 in the next.
        QDir(QFileInfo(path).absolutePath()).removeRecursively();
    }

    void xbelRoundTrip_data()
    {
        QTest::addColumn<Bookmark>("bookmark");
        QTest::newRow("plain") << Bookmark{"b1", "gopher://h.example/", "A hole", std::nullopt};
        QTest::newRow("markup characters") << Bookmark{"b2", "gopher://h/sel?a=1&b=<2>\"'", "Tom & Jerry <3", std::nullopt};
        QTest::newRow("non-ASCII") << Bookmark{"b3", "gopher://h/caf\u00e9/\U0001F600", "Caf\u00e9 \u2603", std::nullopt};
        // XML 1.0 has no way to hold U+0001, and a parser turns a raw tab in an attribute into a
        // space, so these need an escape of their own. The literal %41 must come back as three
        // characters, not as the letter A.
        QTest::newRow("control characters and percent")
            << Bookmark{"b4", "gopher://h/a\tb\x01%41%", "Ten %", QString("q\tx\x7f%20")};
        // An empty query is not the same as none: this row must come back as an empty string, the
        // plain row as nullopt.
        QTest::newRow("empty query") << Bookmark{"b5", "gopher://h:7070/find", "Search", QString("")};
        QTest::newRow("spaces kept") << Bookmark{"b6", "gopher://h/ spaced ", "  two  spaces  ", QString("  q  ")};
    }
    void xbelRoundTrip()
    {
        QFETCH(Bookmark, bookmark);
        // The second bookmark shows that whatever the first one contains does not spill over into
        // its neighbour.
        const QList<Bookmark> list{bookmark, Bookmark{"b9", "gopher://other/", "Other", std::nullopt}};
        const QByteArray bytes = Xbel::serialize(list);
        const Xbel::Parsed parsed = Xbel::parse(bytes);
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QCOMPARE(parsed.bookmarks, list);

        // Other XML readers see a well-formed XBEL file with the address.
        QXmlStreamReader xml(bytes);
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("xbel"));
        QVERIFY(xml.readNextStartElement());
        QCOMPARE(xml.name(), QStringLiteral("bookmark"));
        // Only the row with control characters and percent signs skips this comparison; its
        // address is still covered by the round trip above.
        if (!bookmark.address.contains(u'%') && !bookmark.address.contains(u'\t'))
            QCOMPARE(xml.attributes().value(QStringLiteral("href")), bookmark.address);
        // The reader reports an error only once it gets there, so the rest of the file has to be
        // read before hasError means anything.
        while (!xml.atEnd())
            xml.readNext();
        QVERIFY(!xml.hasError());
    }

    void readsOtherToolsFiles()
    {
        const Xbel::Parsed parsed = Xbel::parse(readFile(QStringLiteral(QUILLMERE_TEST_DATA "/other-tool.xbel")));
        QVERIFY2(parsed.ok, qPrintable(parsed.error));
        QCOMPARE(titles(parsed.bookmarks), QStringList({"First & foremost", "Second", "Third"}));
        QCOMPARE(parsed.bookmarks[1].address, QStringLiteral("gopher://second.example:7070/1/x"));
        QCOMPARE(parsed.bookmarks[1].id, QStringLiteral("kept-id"));
        QVERIFY(!parsed.bookmarks[0].query);
        QCOMPARE(parsed.bookmarks[2].query, std::optional<QString>("two words"));

        // Changed by us: every bookmark stays, and each gets an id.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The foreign file is put in the place of the program's own, so that the rename below has
        // to write back bookmarks that it did not create.
        QVERIFY(writeFile(path, readFile(QStringLiteral(QUILLMERE_TEST_DATA "/other-tool.xbel"))));
        BookmarkStore store(path);
        QVERIFY(store.load().ok);
        QVERIFY(store.rename(store.bookmarks()[0], QStringLiteral("First")).ok);
        // A fresh store shows what reached the disk, not what the first store has in memory.
        BookmarkStore again(path);
        QVERIFY(again.load().ok);
        QCOMPARE(titles(again.bookmarks()), QStringList({"First", "Second", "Third"}));
        for (const Bookmark &bookmark : again.bookmarks())
            QVERIFY(!bookmark.id.isEmpty());
        QCOMPARE(again.bookmarks()[1].id, QStringLiteral("kept-id"));
    }

    void storeChanges()
    {
        BookmarkStore store(path);
        QVERIFY(store.load().ok);
        QVERIFY(store.bookmarks().isEmpty());
        QVERIFY(!QFile::exists(path)); // reading makes no file
        for (const char *title : {"One", "Two", "Three", "Four"})
            QVERIFY(store.add({QString(), QStringLiteral("gopher://h/") + title, title, std::nullopt}).ok);
        // From One, Two, Three, Four the rename gives One, Second, Three, Four; removing index 2
        // leaves One, Second, Four; moving One past the end gives Second, Four, One.
        QVERIFY(store.rename(store.bookmarks()[1], QStringLiteral("Second")).ok);
        QVERIFY(store.remove(store.bookmarks()[2]).ok);
        QVERIFY(store.move(store.bookmarks()[0], 5).ok); // clamped to the end
        QCOMPARE(titles(store.bookmarks()), QStringList({"Second", "Four", "One"}));

        // What another copy reads is what this one holds.
        BookmarkStore other(path);
        QVERIFY(other.load().ok);
        QCOMPARE(other.bookmarks(), store.bookmarks());
        // A change by id reaches the bookmark even after the other copy
        // reordered the file.
        QVERIFY(other.move(other.bookmarks()[2], 0).ok);
        // This store still has the old order, in which index 2 is One, while the file now starts
        // with One. The rename must hit that bookmark and not the file's third, and afterwards the
        // store shows the file's order.
        QVERIFY(store.rename(store.bookmarks()[2], QStringLiteral("First")).ok);
        QCOMPARE(titles(store.bookmarks()), QStringList({"First", "Second", "Four"}));
    }

    // Reading never waits for another copy; a change that cannot get the
    // lock changes nothing and says so.
    void heldLock()
    {
        BookmarkStore store(path);
        QVERIFY(store.add({QString(), "gopher://h/", "Kept", std::nullopt}).ok);
        const QByteArray before = readFile(path);
        QLockFile other(path + QStringLiteral(".lock"));
        QVERIFY(other.tryLock(0));
        BookmarkStore second(path);
        // A read that waited for the lock would take the whole wait: no
        // machine is slow enough to need it otherwise.
        second.lockTimeoutMs = 30000;
        QElapsedTimer timer;
        timer.start();
        QVERIFY(second.load().ok);
        QVERIFY(timer.elapsed() < second.lockTimeoutMs);
        second.lockTimeoutMs = 200;
        QCOMPARE(titles(second.bookmarks()), QStringList{"Kept"});
        const BookmarkStore::Outcome outcome = second.add({QString(), "gopher://h/2", "Lost?", std::nullopt});
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.message.contains(QStringLiteral("busy")));
        QCOMPARE(readFile(path), before);
        other.unlock();
        QVERIFY(second.add({QString(), "gopher://h/2", "Later", std::nullopt}).ok);
        QCOMPARE(titles(second.bookmarks()), QStringList({"Kept", "Later"}));
    }

    void damagedFileKeptAside_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = Xbel::serialize({{"b1", "gopher://h/", "Kept", std::nullopt}});
        // Without its last bytes the file has no complete closing tag for the root element, as
        // after an interrupted write.
        QTest::newRow("cut short") << good.left(good.size() - 12);
        QTest::newRow("another XML file") << QByteArray("<?xml version=\"1.0\"?><html><body/></html>");
        // The length is given because the data starts with a zero byte, where a plain C string
        // would end.
        QTest::newRow("binary junk") << QByteArray("\x00\x01\x02\xff\xfe garbage", 14);
        // The markup is in order here; only the byte 0xFF, which never occurs in UTF-8, spoils the
        // file.
        QTest::newRow("invalid UTF-8") << QByteArray("<xbel version=\"1.0\"><bookmark href=\"\xff\"/></xbel>");
    }
    void damagedFileKeptAside()
    {
        QFETCH(QByteArray, bytes);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(writeFile(path, bytes));
        {
            // The program starts: it says so and keeps the file.
            AppDelegate d;
            // No events are processed between construction and these checks, so the message must
            // already be up when the constructor returns.
            QVERIFY(d.bookmarks->messageBox);
            QVERIFY(d.bookmarks->messageBox->isVisible());
            QVERIFY(d.bookmarks->messageBox->text().contains(path + QStringLiteral(".damaged")));
            QCOMPARE(readFile(path + QStringLiteral(".damaged")), bytes);
            // The damaged file is moved, not copied: nothing is left under the normal name for the
            // next start to stumble over.
            QVERIFY(!QFile::exists(path));
            QVERIFY(menuEntries(*d.bookmarks).isEmpty());
        }

        // Damaged again later: the first one kept aside stays as it was.
        QVERIFY(writeFile(path, bytes));
        BookmarkStore store(path);
        // There is no load first. The add meets the damaged file itself, puts it aside and starts
        // a new list, so it succeeds and still has a message to give.
        const BookmarkStore::Outcome outcome = store.add({QString(), "gopher://new/", "New", std::nullopt});
        QVERIFY(outcome.ok);
        QVERIFY(outcome.message.contains(path + QStringLiteral(".damaged-2")));
        QCOMPARE(readFile(path + QStringLiteral(".damaged")), bytes);
        QCOMPARE(readFile(path + QStringLiteral(".damaged-2")), bytes);
        QCOMPARE(titles(store.bookmarks()), QStringList{"New"});
        BookmarkStore again(path);
        // An empty message means the newly written file was read without anything being put aside
        // again.
        QVERIFY(again.load().message.isEmpty());
        QCOMPARE(titles(again.bookmarks()), QStringList{"New"});
    }

    void twoCopiesAddingAtOnceLoseNothing()
    {
        constexpr int PerCopy = 40;
        QList<QProcess *> copies;
        for (const char *tag : {"left", "right"}) {
            auto *copy = new QProcess(this);
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            // For the first copy the value is the path, "left" and 40, one to a line; main splits
            // it at the line ends.
            env.insert(QString::fromLatin1(WriterVariable),
                       QStringLiteral("%1\n%2\n%3").arg(path, QString::fromLatin1(tag)).arg(PerCopy));
            copy->setProcessEnvironment(env);
            copy->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Starts this same executable, which turns into a writer because of the variable. Both
            // copies are started before either is waited for, so that their writes overlap.
            copy->start(QCoreApplication::applicationFilePath(), {});
            copies << copy;
        }
        for (QProcess *copy : copies) {
            QVERIFY(copy->waitForFinished(120000));
            QCOMPARE(copy->exitStatus(), QProcess::NormalExit);
            QCOMPARE(copy->exitCode(), 0);
        }
        BookmarkStore store(path);
        QVERIFY(store.load().message.isEmpty());
        // 80 entries in total, together with each of the 80 different titles being found below,
        // rules out both lost and doubled bookmarks.
        QCOMPARE(store.bookmarks().size(), 2 * PerCopy);
        for (const char *tag : {"left", "right"}) {
            for (int i = 0; i < PerCopy; ++i) {
                const QString title = QStringLiteral("%1 %2").arg(QString::fromLatin1(tag)).arg(i);
                QVERIFY2(titles(store.bookmarks()).contains(title), qPrintable(title));
            }
        }
        QVERIFY(!QFile::exists(path + QStringLiteral(".damaged")));
    }

    void bookmarkThisPageAndOpenIt()
    {
        TestGopherServer server;
        server.setReply("", "iHome\tfake\t(NULL)\t0\r\n");
        server.setReply("/page-a", "iPage A\tfake\t(NULL)\t0\r\n");
        server.setReply("/find\tgopher holes", "iFound\tfake\t(NULL)\t0\r\n");
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/page-a")));
        QVERIFY(waitIdle(d));

        // Ctrl+D: the title prompt, the page's name as the title to edit.
        d.contentView()->setFocus();
        QTest::keyClick(d.window, Qt::Key_D, Qt::ControlModifier);
        QTRY_VERIFY(d.bookmarks->prompt->isVisible());
        QCOMPARE(d.bookmarks->prompt->windowModality(), Qt::WindowModal);
        // The page's name, not its address.
        QCOMPARE(d.bookmarks->titleField->text(), QStringLiteral("page-a"));
        QCOMPARE(d.bookmarks->titleField->selectedText(), d.bookmarks->titleField->text());
        QTest::keyClicks(d.bookmarks->titleField, QStringLiteral("Page A"));
        QTest::keyClick(d.bookmarks->titleField, Qt::Key_Return);
        QVERIFY(!d.bookmarks->prompt->isVisible());
        QCOMPARE(menuEntries(*d.bookmarks), QStringList{"Page A"});

        // A search result keeps its query.
        d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||/find").arg(server.port()), 0);
        d.SearchTermField->setText(QStringLiteral("gopher holes"));
        d.SendSearchButton->click();
        QVERIFY(waitIdle(d));
        d.bookmarks->bookmarkPageAction->trigger();
        QVERIFY(d.bookmarks->prompt->isVisible());
        d.bookmarks->titleField->setText(QStringLiteral("Holes & more"));
        QTest::keyClick(d.bookmarks->titleField, Qt::Key_Escape); // Escape: nothing added
        QCOMPARE(menuEntries(*d.bookmarks), QStringList{"Page A"});
        d.bookmarks->bookmarkPageAction->trigger();
        d.bookmarks->titleField->setText(QStringLiteral("Holes & more"));
        QTest::keyClick(d.bookmarks->titleField, Qt::Key_Return);
        QCOMPARE(menuEntries(*d.bookmarks), QStringList({"Page A", "Holes && more"}));
        // From a menu line's context menu: the line's text as the title.
        d.bookmarks->addBookmark(server.address(QStringLiteral("/page-b")), QStringLiteral("Line text"));
        QCOMPARE(d.bookmarks->titleField->text(), QStringLiteral("Line text"));
        QTest::keyClick(d.bookmarks->titleField, Qt::Key_Return);

        // In the file, as another copy would read it, once written.
        QTRY_VERIFY(!d.bookmarks->isSaving());
        BookmarkStore file(path);
        QVERIFY(file.load().ok);
        QCOMPARE(titles(file.bookmarks()), QStringList({"Page A", "Holes & more", "Line text"}));
        QCOMPARE(file.bookmarks()[1].query, std::optional<QString>("gopher holes"));
        QCOMPARE(file.bookmarks()[1].address, server.address(QStringLiteral("/find")));

        // Opening: like an opened history entry, pushed as a Go is.
        const QStringList before = d.history();
        d.bookmarks->menu->actions().at(d.bookmarks->menu->actions().size() - 3)->trigger();
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/page-a")));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/page-a\r\n"));
        d.bookmarks->menu->actions().at(d.bookmarks->menu->actions().size() - 2)->trigger();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/find\tgopher holes\r\n"));
        QCOMPARE(d.contentView()->toPlainText(), QStringLiteral("  Found\n"));
        QCOMPARE(d.history(), before + QStringList({server.address(QStringLiteral("/page-a")),
                                                  server.address(QStringLiteral("/find"))}));
    }

    // The menu is the window's; a bookmark opens in whichever page is
    // current, a search with its query, and Ctrl+D keeps the page whose load
    // the window last heard of.
    void opensInTheCurrentPage()
    {
        TestGopherServer server;
        server.setReply("/a", "iA\tfake\t(NULL)\t0\r\n");
        server.setReply("/find\tholes", "iFound\tfake\t(NULL)\t0\r\n");
        // The window goes before its pages, as the program's does.
        std::unique_ptr<Page> pages[2];
        auto window = std::make_unique<QMainWindow>();
        auto *central = new QWidget;
        auto *row = new QHBoxLayout(central);
        for (auto &page : pages) {
            auto *view = new PageView;
            row->addWidget(view);
            page = std::make_unique<Page>(view, window.get());
        }
        window->setCentralWidget(central);
        window->show();
        Page *current = pages[0].get();
        Bookmarks bookmarks(window.get(), path);
        bookmarks.currentPage = [&] { return current; };
        QVERIFY(!bookmarks.bookmarkPageAction->isEnabled());
        bookmarks.change(BookmarkStore::adding({QString(), server.address("/a"), "A", std::nullopt}));
        bookmarks.change(BookmarkStore::adding({QString(), server.address("/find"), "Holes", QString("holes")}));
        QCOMPARE(menuEntries(bookmarks), QStringList({"A", "Holes"}));
        const QList<QAction *> actions = bookmarks.menu->actions();

        QSignalSpy shownA(pages[0].get(), &Page::loadFinished);
        actions.at(actions.size() - 2)->trigger();
        QCOMPARE(pages[0]->loadAddress(), server.address("/a"));
        QVERIFY(pages[1]->loadAddress().isEmpty());
        current = pages[1].get();
        QSignalSpy shownB(pages[1].get(), &Page::loadFinished);
        actions.at(actions.size() - 1)->trigger();
        QCOMPARE(pages[1]->loadAddress(), server.address("/find"));
        QCOMPARE(pages[0]->loadAddress(), server.address("/a"));
        QVERIFY(runUntil([&] { return shownA.size() == 1 && shownB.size() == 1; }, TransferWaitMs));
        QCOMPARE(pages[1]->view()->toPlainText(), QStringLiteral("  Found\n"));
        // Each Go pushed onto its own page's list.
        QCOMPARE(pages[0]->backForward().addresses(), QStringList{server.address("/a")});
        QCOMPARE(pages[1]->backForward().addresses(), QStringList{server.address("/find")});

        // Without a current page nothing opens.
        current = nullptr;
        actions.at(actions.size() - 2)->trigger();
        QCOMPARE(pages[1]->loadAddress(), server.address("/find"));

        bookmarks.loadStarted(server.address("/find"), QString("holes"));
        QVERIFY(bookmarks.bookmarkPageAction->isEnabled());
        bookmarks.bookmarkPageAction->trigger();
        QTRY_VERIFY(bookmarks.prompt->isVisible());
        QCOMPARE(bookmarks.prompt->windowModality(), Qt::WindowModal);
        QCOMPARE(bookmarks.titleField->text(), server.address("/find") + QStringLiteral(" (search: holes)"));
        bookmarks.prompt->reject();
        QTRY_VERIFY(!bookmarks.isSaving());
    }

    // Bookmark This Page keeps the window's current page: a page loading in
    // the background changes nothing, a switch makes the chosen page the one
    // kept, and a page that has loaded nothing has nothing to keep.
    void bookmarksTheCurrentPage()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/page-a")));
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        Page *second = d.mainWindow->newPage();
        QVERIFY(second->open(server.address(QStringLiteral("/page-b")), std::nullopt,
                             {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(QTest::qWaitFor([&] { return second->pageOnShow(); }, TransferWaitMs));
        const auto asked = [&] {
            d.bookmarks->bookmarkPageAction->trigger();
            const QString address = d.bookmarks->prompt->isVisible() ? d.bookmarks->addressLabel->text() : QString();
            d.bookmarks->prompt->reject();
            return address;
        };
        QCOMPARE(asked(), server.address(QStringLiteral("/page-a")));
        d.mainWindow->showPage(second);
        QCOMPARE(asked(), server.address(QStringLiteral("/page-b")));
        QCOMPARE(d.bookmarks->titleField->text(), QStringLiteral("page-b"));
        d.mainWindow->showPage(d.mainWindow->newPage());
        QVERIFY(!d.bookmarks->bookmarkPageAction->isEnabled());
        d.mainWindow->showPage(first);
        QVERIFY(d.bookmarks->bookmarkPageAction->isEnabled());
        QCOMPARE(asked(), server.address(QStringLiteral("/page-a")));
    }

    // Every window has its menu, prompt and Ctrl+D for its own page, over
    // one list: a bookmark added in one shows in every window's menu at
    // once, and none writes over another's in the file.
    void everyWindowOverOneList()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        BrowserWindow *other = d.browser->newWindow();
        auto *otherMenu = other->findChild<QMenu *>(QStringLiteral("menuBookmarks"));
        QVERIFY(otherMenu);
        QVERIFY(otherMenu != d.bookmarks->menu);
        QAction *otherBookmarkPage = other->findChild<QAction *>(QStringLiteral("actionBookmarkPage"));
        QVERIFY(otherBookmarkPage);
        QVERIFY(!otherBookmarkPage->isEnabled());
        QVERIFY(other->currentPage()->open(server.address(QStringLiteral("/other")), std::nullopt,
                                           {Page::Reading::Stored, Page::Record::Push}));
        QVERIFY(QTest::qWaitFor([&] { return other->currentPage()->pageOnShow(); }, TransferWaitMs));

        otherBookmarkPage->trigger();
        auto *otherPrompt = other->findChild<QDialog *>(QStringLiteral("bookmarkPrompt"));
        QVERIFY(otherPrompt && otherPrompt != d.bookmarks->prompt);
        QVERIFY(otherPrompt->isVisible());
        QVERIFY(!d.bookmarks->prompt->isVisible());
        QCOMPARE(otherPrompt->findChild<QLineEdit *>(QStringLiteral("bookmarkTitleField"))->text(),
                 QStringLiteral("other"));
        otherPrompt->accept();
        QCOMPARE(menuEntries(otherMenu), QStringList{"other"});
        QCOMPARE(menuEntries(*d.bookmarks), QStringList{"other"});

        d.bookmarks->bookmarkPageAction->trigger();
        QCOMPARE(d.bookmarks->addressLabel->text(), server.address());
        d.bookmarks->titleField->setText(QStringLiteral("home"));
        d.bookmarks->prompt->accept();
        QCOMPARE(menuEntries(*d.bookmarks), QStringList({"other", "home"}));
        QCOMPARE(menuEntries(otherMenu), QStringList({"other", "home"}));
        QTRY_VERIFY(!d.bookmarks->isSaving());
        BookmarkStore file(path);
        QVERIFY(file.load().ok);
        QCOMPARE(titles(file.bookmarks()), QStringList({"other", "home"}));

        // A bookmark chosen in a window's menu opens in that window.
        otherMenu->actions().last()->trigger();
        QCOMPARE(other->currentPage()->loadAddress(), server.address());
        QVERIFY(QTest::qWaitFor([&] { return !other->currentPage()->status().busy; }, TransferWaitMs));
    }

    // A bookmark of the page starts with the page's name as the window's
    // title shows it: a long address shortened, on one line; a search
    // result with its query.
    void titleIsThePageName_data()
    {
        QTest::addColumn<QString>("selector");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("title"); // empty: a long name, shortened
        QTest::newRow("root") << QString() << QString() << QStringLiteral("127.0.0.1");
        QTest::newRow("root as /") << QStringLiteral("/") << QString() << QStringLiteral("127.0.0.1");
        QTest::newRow("text") << QStringLiteral("/docs/notes.txt") << QString() << QStringLiteral("notes.txt");
        QTest::newRow("menu") << QStringLiteral("/docs/phlog/") << QString() << QStringLiteral("phlog");
        QTest::newRow("line break in the name") << QStringLiteral("/a/two\u2028lines") << QString() << QStringLiteral("two lines");
        QTest::newRow("long name") << QStringLiteral("/") + QString(40000, u'x') + QStringLiteral("END") << QString() << QString();
        QTest::newRow("search") << QStringLiteral("/dir/find") << QStringLiteral("gopher holes") << QStringLiteral("find (search: gopher holes)");
    }
    void titleIsThePageName()
    {
        QFETCH(QString, selector);
        QFETCH(QString, query);
        QFETCH(QString, title);
        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        const QString address = server.address(selector);
        if (query.isEmpty()) {
            // As a link opens it.
            d.addressBar->setText(address);
            d.goClicked();
        } else {
            d.textViewClickedOnLink(d.contentView(), QStringLiteral("gophersearch://127.0.0.1||%1||%2").arg(server.port()).arg(selector), 0);
            d.SearchTermField->setText(query);
            d.SendSearchButton->click();
        }
        QVERIFY(waitIdle(d));
        d.bookmarks->bookmarkPageAction->trigger();
        QVERIFY(d.bookmarks->prompt->isVisible());
        const QString proposed = d.bookmarks->titleField->text();
        if (title.isEmpty()) {
            QVERIFY(proposed.size() < 250);
            QVERIFY(proposed.startsWith(u'x'));
            QVERIFY(proposed.endsWith(QStringLiteral("END")));
        } else {
            QCOMPARE(proposed, title);
        }
        QTest::keyClick(d.bookmarks->titleField, Qt::Key_Return);
        // The bookmark keeps the whole address.
        QCOMPARE(d.bookmarks->store().bookmarks().last().address, address);
    }

    void manageWindow()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        BookmarkStore seed(path);
        for (const char *title : {"One", "Two", "Three", "Four"})
            QVERIFY(seed.add({QString(), server.address(QStringLiteral("/") + title), title, std::nullopt}).ok);
        Session s(server, true);
        QVERIFY(s.active);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        d.bookmarks->manageAction->trigger();
        ManageBookmarksWindow *window = d.bookmarks->manageWindow();
        QVERIFY(window && window->isVisible());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QListView *list = window->list;
        QCOMPARE(window->rowCount(), 4);
        const auto shown = [&] {
            QStringList rows;
            for (int i = 0; i < list->model()->rowCount(); ++i)
                rows << list->model()->index(i, 0).data().toString();
            return rows;
        };
        const auto stored = [&] {
            BookmarkStore file(path);
            file.load();
            return titles(file.bookmarks());
        };

        // Buttons and keys move, rename and delete; the file follows each.
        window->setCurrentRow(0);
        window->downButton->click();
        QTRY_COMPARE(stored(), QStringList({"Two", "One", "Three", "Four"}));
        QCOMPARE(window->currentRow(), 1);
        list->setFocus();
        QTRY_VERIFY(list->hasFocus());
        QTest::keyClick(list, Qt::Key_Up, Qt::AltModifier);
        QTRY_COMPARE(stored(), QStringList({"One", "Two", "Three", "Four"}));
        QVERIFY(!window->upButton->isEnabled());

        // A drop moves the dragged row (the list's own drag and drop).
        QVERIFY(list->model()->moveRow(QModelIndex(), 3, QModelIndex(), 1));
        QTRY_COMPARE(stored(), QStringList({"One", "Four", "Two", "Three"}));
        QTRY_COMPARE(shown(), stored());

        window->setCurrentRow(2);
        window->renameButton->click();
        QTRY_VERIFY(QApplication::focusWidget() && QApplication::focusWidget() != list);
        QWidget *editor = QApplication::focusWidget();
        QVERIFY(editor && editor != list);
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, QStringLiteral("Deux"));
        QTest::keyClick(editor, Qt::Key_Return);
        QTRY_COMPARE(stored(), QStringList({"One", "Four", "Deux", "Three"}));

        window->setCurrentRow(1);
        list->setFocus();
        QTest::keyClick(list, Qt::Key_Delete);
        // Shown at once; written in the background.
        QCOMPARE(shown(), QStringList({"One", "Deux", "Three"}));
        QTRY_COMPARE(stored(), QStringList({"One", "Deux", "Three"}));
        QCOMPARE(shown(), stored());
        QCOMPARE(menuEntries(*d.bookmarks), stored());
        QCOMPARE(window->addressLabel->text(), server.address(QStringLiteral("/Two")));

        // Return opens the chosen one.
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(d.addressBar->text(), server.address(QStringLiteral("/Two")));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("/Two\r\n"));
    }

    // Changes in the window are shown at once and written in the background:
    // one the file refuses (another copy holds its lock) is reported and
    // undone in the list; those made just before the program ends are all
    // in the file.
    void windowChangesWrittenInTheBackground()
    {
        TestGopherServer server;
        server.setDefaultReply("iPage\tfake\t(NULL)\t0\r\n");
        BookmarkStore seed(path);
        for (const char *title : {"One", "Two", "Three"})
            QVERIFY(seed.add({QString(), server.address(QStringLiteral("/") + title), title, std::nullopt}).ok);
        {
            Session s(server, true);
            QVERIFY(s.active);
            AppDelegate &d = s.d;
            QVERIFY(waitIdle(d));
            d.bookmarks->store().lockTimeoutMs = 200;
            d.bookmarks->showManageWindow();
            ManageBookmarksWindow *window = d.bookmarks->manageWindow();
            QVERIFY(window);

            QLockFile other(path + QStringLiteral(".lock"));
            QVERIFY(other.tryLock(0));
            window->setCurrentRow(0);
            window->deleteButton->click();
            QCOMPARE(window->rowCount(), 2);
            QTRY_VERIFY(!d.bookmarks->isSaving());
            QVERIFY(d.bookmarks->messageBox);
            QVERIFY(d.bookmarks->messageBox->text().contains(QStringLiteral("busy")));
            QCOMPARE(window->rowCount(), 3);
            QCOMPARE(titles(d.bookmarks->store().bookmarks()), QStringList({"One", "Two", "Three"}));
            QCOMPARE(menuEntries(*d.bookmarks), QStringList({"One", "Two", "Three"}));
            other.unlock();

            window->setCurrentRow(0);
            window->downButton->click();
            window->downButton->click();
            window->setCurrentRow(0);
            window->deleteButton->click();
            QCOMPARE(titles(d.bookmarks->store().bookmarks()), QStringList({"Three", "One"}));
        }
        BookmarkStore file(path);
        QVERIFY(file.load().ok);
        QCOMPARE(titles(file.bookmarks()), QStringList({"Three", "One"}));
    }

    // Menu entries show titles as page text does: nothing in one reorders,
    // hides or breaks the entry.
    void menuEntriesShowControls_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("entry");
        QTest::newRow("override") << QString::fromUtf16(u"file \u202egnp.exe") << "file <U+202E>gnp.exe";
        QTest::newRow("isolate and mark") << QString::fromUtf16(u"a\u2067b\u200fc") << "a<U+2067>b<U+200F>c";
        QTest::newRow("line breaks") << QString::fromUtf16(u"one\rtwo\u2028three\u2029four\nfive") << "one two<U+2028>three<U+2029>four five"; // the file reads CR as LF
        QTest::newRow("tab") << "name\tCtrl+Q" << "name Ctrl+Q";
        QTest::newRow("ampersand") << "Tom & Jerry" << "Tom && Jerry";
        QTest::newRow("cut after a control")
            << QString(70, u'x') + QString::fromUtf16(u"\u202e") + QString(20, u'y')
            << QString(70, u'x') + "<U+202E>y" + QChar(0x2026);
        QTest::newRow("cut before a surrogate pair") << QString(78, u'x') + QString::fromUtf16(u"\U0001F600z")
                                                     << QString(78, u'x') + QChar(0x2026);
    }
    void menuEntriesShowControls()
    {
        QFETCH(QString, title);
        QFETCH(QString, entry);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(writeFile(path, Xbel::serialize({Bookmark{"b1", QString::fromUtf16(u"gopher://h/\u202ex"), title, std::nullopt}})));
        AppDelegate d;
        QCOMPARE(menuEntries(*d.bookmarks), QStringList{entry});
        const QList<QAction *> actions = d.bookmarks->menu->actions();
        QCOMPARE(actions.last()->toolTip(), QStringLiteral("gopher://h/<U+202E>x"));
    }

    // The menu lists the first bookmarks and offers the rest in the window;
    // it is rebuilt when the file changed, not at every opening.
    void menuOfManyBookmarks()
    {
        const int count = Bookmarks::MenuEntries + 7;
        QList<Bookmark> seed;
        for (int i = 0; i < count; ++i)
            seed.append({QStringLiteral("b%1").arg(i), QStringLiteral("gopher://h/%1").arg(i),
                         QStringLiteral("Entry %1").arg(i), std::nullopt});
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(writeFile(path, Xbel::serialize(seed)));
        AppDelegate d;
        QStringList expected = titles(seed).first(Bookmarks::MenuEntries);
        expected << QStringLiteral("Show All Bookmarks (%L1)...").arg(count);
        QCOMPARE(menuEntries(*d.bookmarks), expected);

        // Opened again with the file as it was: the same entries, not rebuilt.
        QAction *first = d.bookmarks->menu->actions().at(3);
        emit d.bookmarks->menu->aboutToShow();
        QCOMPARE(d.bookmarks->menu->actions().at(3), first);

        // Another copy changes the file: the next opening shows it.
        BookmarkStore other(path);
        QVERIFY(other.rename(seed[0], QStringLiteral("Renamed elsewhere")).ok);
        emit d.bookmarks->menu->aboutToShow();
        QCOMPARE(menuEntries(*d.bookmarks).first(), QStringLiteral("Renamed elsewhere"));

        // "Show All" opens the window with every bookmark.
        d.bookmarks->showAllAction->trigger();
        QVERIFY(d.bookmarks->manageWindow() && d.bookmarks->manageWindow()->isVisible());
        QCOMPARE(d.bookmarks->manageWindow()->rowCount(), count);
    }

    // A large file is read in the background: start-up does not wait for
    // it, and the menu says so until the bookmarks are in.
    void largeFileReadInTheBackground()
    {
        QList<Bookmark> seed;
        for (int i = 0; i < 20000; ++i)
            seed.append({QStringLiteral("b%1").arg(i), QStringLiteral("gopher://h/%1").arg(i),
                         QStringLiteral("Entry number %1 with a title of some length").arg(i), std::nullopt});
        QDir().mkpath(QFileInfo(path).absolutePath());
        const QByteArray bytes = Xbel::serialize(seed);
        // Makes sure the file is over the limit for reading at once; below it the test would not
        // reach the background path at all.
        QVERIFY(bytes.size() > Bookmarks::ReadAtOnceSize);
        QVERIFY(writeFile(path, bytes));
        AppDelegate d;
        // No events are processed between the constructor and these two checks, so they see the
        // state in which start-up leaves the menu.
        QVERIFY(d.bookmarks->isLoading());
        QCOMPARE(menuEntries(*d.bookmarks), QStringList{QStringLiteral("Loading bookmarks...")});
        QTRY_VERIFY_WITH_TIMEOUT(!d.bookmarks->isLoading(), 60000);
        QCOMPARE(d.bookmarks->store().bookmarks().size(), seed.size());
        QCOMPARE(menuEntries(*d.bookmarks).first(), seed[0].title);
        // One more than the limit, because the entry that shows all bookmarks follows the listed
        // ones.
        QCOMPARE(menuEntries(*d.bookmarks).size(), Bookmarks::MenuEntries + 1);

        // Changed by another copy: read again in the background, the menu
        // showing the old list until the new one is in.
        BookmarkStore other(path);
        QVERIFY(other.rename(seed[0], QStringLiteral("Renamed elsewhere")).ok);
        emit d.bookmarks->menu->aboutToShow();
        // Checked right after the signal, before any events run: the old entries must stay usable
        // and not give way to a loading text.
        QCOMPARE(menuEntries(*d.bookmarks).first(), seed[0].title);
        QTRY_COMPARE_WITH_TIMEOUT(menuEntries(*d.bookmarks).first(), QStringLiteral("Renamed elsewhere"), 60000);

        // Closing while it is read: nothing arrives after.
        {
            AppDelegate early;
            // Confirms that the read is still going on when the object is destroyed at the end of
            // this block.
            QVERIFY(early.bookmarks->isLoading());
        }
        // Keeps the event loop running for a while, so that a late result meant for the destroyed
        // object would turn up here.
        QTest::qWait(100);
    }

    // Manage Bookmarks opens with the list as it was read: another copy's
    // change to a large file comes in once it is read in the background,
    // and the chosen row stays chosen.
    void manageWindowOpensBeforeAChangedLargeFileIsRead()
    {
        QList<Bookmark> seed;
        for (int i = 0; i < 20000; ++i)
            seed.append({QStringLiteral("b%1").arg(i), QStringLiteral("gopher://h/%1").arg(i),
                         QStringLiteral("Entry number %1 with a title of some length").arg(i), std::nullopt});
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(writeFile(path, Xbel::serialize(seed)));
        AppDelegate d;
        QTRY_VERIFY_WITH_TIMEOUT(!d.bookmarks->isLoading(), 60000);
        d.bookmarks->showManageWindow();
        ManageBookmarksWindow *window = d.bookmarks->manageWindow();
        QCOMPARE(window->rowCount(), seed.size());
        window->setCurrentRow(5);
        window->close();

        BookmarkStore other(path);
        QVERIFY(other.rename(seed[0], QStringLiteral("Renamed elsewhere")).ok);
        d.bookmarks->showManageWindow();
        QVERIFY(window->isVisible());
        QCOMPARE(window->bookmarkAt(0).title, seed[0].title);
        QTRY_COMPARE_WITH_TIMEOUT(window->bookmarkAt(0).title, QStringLiteral("Renamed elsewhere"), 60000);
        QCOMPARE(window->rowCount(), seed.size());
        QCOMPARE(window->currentRow(), 5);
        QCOMPARE(window->addressLabel->text(), seed[5].address);
    }

private:
    // The bookmarks file in the test's data folder, set again by init before each test.
    QString path;
};

// A copy of the program that only adds bookmarks, for the test of two copies
// at once: the environment names the file, a tag and how many to add.
int main(int argc, char *argv[])
{
    // Comes before everything else, so that a started copy does its job and exits without running
    // the tests and starting further copies.
    if (qEnvironmentVariableIsSet(WriterVariable)) {
        QCoreApplication app(argc, argv);
        const QStringList job = qEnvironmentVariable(WriterVariable).split(u'\n');
        BookmarkStore store(job.at(0));
        for (int i = 0; i < job.at(2).toInt(); ++i) {
            const QString title = QStringLiteral("%1 %2").arg(job.at(1)).arg(i);
            const BookmarkStore::Outcome outcome = store.add({QString(), "gopher://h/" + title, title, std::nullopt});
            // A message counts as failure even when the add succeeded, since it can mean that a
            // damaged file was put aside, which must not happen while two copies write.
            if (!outcome.ok || !outcome.message.isEmpty()) {
                std::fprintf(stderr, "%s\n", qPrintable(outcome.message));
                // The parent compares the exit code with 0, and the text on stderr reaches its own
                // output through the forwarded channel.
                return 1;
            }
        }
        return 0;
    }
    QApplication app(argc, argv);
    BookmarksTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_bookmarks.moc"
