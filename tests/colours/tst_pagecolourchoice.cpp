/*
 * Drives the page colour menu in a live session and checks what follows: the view's palette
 * changes at once, then the page on show is requested again and its items are drawn anew. The
 * tests see this through the palette's base colour, the text format of the "[DIR]" tag and the
 * number of requests the test server has received. Settings are reset before each test, so a
 * choice outlives a session only within one test. Request counts have to be taken before the
 * action that should cause a load.
 */
#include "app/AppDelegate.h"
#include "colours/PageColourChoice.h"
#include "page/Page.h"
#include "support/ToolsSession.h"
#include "view/PageColours.h"
#include "view/PageRendering.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QTextCursor>
#include <QTextDocument>

using namespace ToolsSession;

// View > Page Colours: the page is drawn in the colours chosen, from its
// background to its items, and the choice is kept.
class PageColourChoiceTest : public QObject {
    Q_OBJECT

    TestGopherServer server;

    // A cursor reports the format of the character before it, so one step past the start of the
    // match reads the "[" of the tag itself.
    static QColor directoryColour(AppDelegate &d)
    {
        QTextDocument *page = d.contentView()->document();
        QTextCursor cursor(page);
        cursor.setPosition(int(page->find(QStringLiteral("[DIR]")).selectionStart()) + 1);
        return cursor.charFormat().foreground().color();
    }

    static QAction *entry(AppDelegate &d, const QString &text) { return entry(d.window, text); }
    // Looks the menu up by object name and the entry by its exact text. Gives null when either is
    // absent, so a caller that doesn't check relies on the entry being there.
    static QAction *entry(QWidget *window, const QString &text)
    {
        auto *menu = window->findChild<QMenu *>(QStringLiteral("menuPageColours"));
        if (!menu)
            return nullptr;
        for (QAction *action : menu->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }

private slots:
    void init()
    {
        resetSettings();
        // One directory line, so the page has a single "[DIR]" tag for directoryColour() to find.
        server.setReply("", "1Docs\t/docs\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n.\r\n");
    }

    void menuOffersTheChoices()
    {
        Session session(server);
        for (const char *text : {"Follow the desktop", "Light", "Dark", "High contrast"})
            QVERIFY2(entry(session.d, QString::fromLatin1(text)), text);
        // With the settings just reset, this is the choice in force when none has been stored.
        QVERIFY(entry(session.d, QStringLiteral("Follow the desktop"))->isChecked());
    }

    void choiceColoursThePageAndIsKept_data()
    {
        // The contrast column is a lower bound, not an exact ratio: the item colour may change as
        // long as it stays readable on the background.
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<double>("contrast");
        QTest::newRow("Dark") << "Dark" << QColor(0x1e, 0x1e, 0x1e) << View::DarkContrast;
        QTest::newRow("High contrast") << "High contrast" << QColor(Qt::black) << View::HighContrast;
    }

    void choiceColoursThePageAndIsKept()
    {
        QFETCH(QString, choice);
        QFETCH(QColor, background);
        QFETCH(double, contrast);
        {
            // The block ends the first session before the second begins, so the second can only
            // know the choice from what was stored.
            Session session(server);
            AppDelegate &d = session.d;
            QVERIFY(waitIdle(d));
            // The later waits look for a colour other than this one, so they mean something only
            // if the page starts out with it.
            QCOMPARE(directoryColour(d), View::DirectoryItemColor);
            const qsizetype requests = server.requests.size();
            entry(d, choice)->trigger();
            // Checked without waiting: the background must already be changed when trigger()
            // returns, while the item colours come with the reload.
            QCOMPARE(d.contentView()->palette().color(QPalette::Base), background);
            // The page on show is loaded again in the new colours.
            QVERIFY(QTest::qWaitFor([&] { return server.requests.size() > requests; }, TransferWaitMs));
            QVERIFY(waitIdle(d));
            QVERIFY(QTest::qWaitFor([&] { return directoryColour(d) != View::DirectoryItemColor; }, TransferWaitMs));
            QVERIFY(View::contrastRatio(directoryColour(d), background) >= contrast);
        }
        // The next run keeps it.
        Session session(server);
        QVERIFY(entry(session.d, choice)->isChecked());
        QCOMPARE(session.d.contentView()->palette().color(QPalette::Base), background);
        QVERIFY(waitIdle(session.d));
        QVERIFY(View::contrastRatio(directoryColour(session.d), background) >= contrast);
    }

    // The colours are every page's of every window: those there, those made
    // later, and a choice made in any window.
    void everyPageOfEveryWindow()
    {
        Session session(server);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        const auto base = [](Page *page) { return page->view()->palette().color(QPalette::Base); };
        const QColor dark(0x1e, 0x1e, 0x1e);
        // Made before the choice, to show that pages already there are recoloured, while the
        // newPage() call further down covers those made afterwards.
        Page *before = d.mainWindow->newPage();
        entry(d, QStringLiteral("Dark"))->trigger();
        QCOMPARE(base(d.page()), dark);
        QCOMPARE(base(before), dark);
        QCOMPARE(base(d.mainWindow->newPage()), dark);

        BrowserWindow *other = d.browser->newWindow();
        QVERIFY(entry(other, QStringLiteral("Dark"))->isChecked());
        QCOMPARE(base(other->currentPage()), dark);
        // Chosen in the second window, then looked for in the first one's menu and pages, so the
        // choice must travel between windows in both directions.
        entry(other, QStringLiteral("High contrast"))->trigger();
        QCOMPARE(base(other->currentPage()), QColor(Qt::black));
        QVERIFY(entry(d, QStringLiteral("High contrast"))->isChecked());
        for (Page *page : d.mainWindow->pages())
            QCOMPARE(base(page), QColor(Qt::black));
        // Lets the loads set off by the choices end before the session is destroyed.
        QVERIFY(waitIdle(d));
    }

    // A page in the background is drawn in the new colours once it is shown:
    // it is loaded again then, and not before.
    void backgroundPageRecolouredWhenShown()
    {
        Session session(server);
        AppDelegate &d = session.d;
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        Page *second = d.mainWindow->newPage();
        QVERIFY(second->open(server.address(), std::nullopt, {Page::Reading::Stored, Page::Record::Push}));
        // The second page must have finished loading while still in the background, or its first
        // load would be mistaken for a reload in the counts below.
        QVERIFY(QTest::qWaitFor([&] { return second->pageOnShow() && !second->status().busy; }, TransferWaitMs));
        entry(d, QStringLiteral("High contrast"))->trigger();
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitFor([&] { return directoryColour(d) != View::DirectoryItemColor; }, TransferWaitMs));
        // Counted once the visible page has been reloaded. An absence can't be waited for, so the
        // test gives a stray request 200 ms to appear.
        const qsizetype requests = server.requests.size();
        QTest::qWait(200);
        QCOMPARE(server.requests.size(), requests);

        d.mainWindow->showPage(second);
        QVERIFY(QTest::qWaitFor([&] { return server.requests.size() > requests; }, TransferWaitMs));
        QVERIFY(waitIdle(d));
        QVERIFY(QTest::qWaitFor([&] { return directoryColour(d) != View::DirectoryItemColor; }, TransferWaitMs));
        QVERIFY(View::contrastRatio(directoryColour(d), Qt::black) >= View::HighContrast);
        // Once is enough: going back and forth loads nothing more.
        d.mainWindow->showPage(first);
        d.mainWindow->showPage(second);
        QTest::qWait(200);
        // If the count was n before the second page was shown, it must be exactly n + 1 now: one
        // reload on first showing, none for the two switches after it.
        QCOMPARE(server.requests.size(), requests + 1);
    }
};

QTEST_MAIN(PageColourChoiceTest)
#include "tst_pagecolourchoice.moc"
