#include "app/AppDelegate.h"

#include "downloads/DownloadManager.h"
#include "downloads/DownloadsWindow.h"
#include "history/HistoryWindow.h"
#include "items/ItemActions.h"

#include "page/Page.h"
#include "page/PageStatus.h"
#include "support/RunUntil.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace ToolsSession;

namespace {

constexpr int WaitMs = 20000; // a bound for a hang, far above any run

// What an entry of a window's menus must do, used in that window.
enum class Outcome {
    OverWindow, // a dialog or window opens over that window
    Loads,      // that window's current page loads
    FindBar,    // the find bar of that window's current page shows
    Zoom,       // that window's page is drawn in another size
    Scroll,     // that window's page scrolls
    Wraps,      // that window's page wraps otherwise
    Encoding,   // that window's page is read in the chosen encoding
    Tabs,       // that window gains or loses a tab, or a window opens
    Setting,    // a program-wide choice, shown checked
    Home,       // the program's home becomes that window's page
    NotTried,   // ends the program
};

// Every entry of every menu and submenu of the bar, by its object name (or
// its menu's and its text, when it has none).
void collect(QMenu *menu, QList<std::pair<QString, QAction *>> &into)
{
    for (QAction *action : menu->actions()) {
        if (action->isSeparator() || !action->isVisible())
            continue;
        if (QMenu *sub = action->menu()) {
            // As opening it does: some fill themselves then.
            emit sub->aboutToShow();
            collect(sub, into);
            continue;
        }
        QString name = action->objectName();
        if (name.isEmpty())
            name = menu->objectName() + u'/' + action->text().remove(u'&');
        into.append({name, action});
    }
}

QList<std::pair<QString, QAction *>> menuEntries(BrowserWindow *window)
{
    QList<std::pair<QString, QAction *>> all;
    for (QAction *entry : window->menuBar()->actions()) {
        if (QMenu *menu = entry->menu())
            collect(menu, all);
    }
    return all;
}

const QHash<QString, Outcome> &expected()
{
    static const QHash<QString, Outcome> table{
        {"actionOpenLocation", Outcome::OverWindow}, // checked apart: the bar takes the focus
        {"actionNewTab", Outcome::Tabs},
        {"actionNewWindow", Outcome::Tabs},
        {"actionCloseTab", Outcome::Tabs},
        {"actionReopenClosedTab", Outcome::Tabs},
        {"actionMoveTabToNewWindow", Outcome::Tabs},
        {"actionMoveTabToWindow", Outcome::Tabs},
        {"actionSavePageAs", Outcome::OverWindow},
        {"actionDownloads", Outcome::OverWindow},
        {"actionQuit", Outcome::NotTried},
        {"actionFind", Outcome::FindBar},
        {"actionFindNext", Outcome::FindBar},
        {"actionFindPrevious", Outcome::FindBar},
        {"actionReload", Outcome::Loads},
        {"actionStop", Outcome::Loads},
        {"actionZoomIn", Outcome::Zoom},
        {"actionZoomOut", Outcome::Zoom},
        {"actionActualSize", Outcome::Zoom},
        {"actionWrapLongLines", Outcome::Wraps},
        {"menuPageColours/Follow the desktop", Outcome::Setting},
        {"menuPageColours/Light", Outcome::Setting},
        {"menuPageColours/Dark", Outcome::Setting},
        {"menuPageColours/High contrast", Outcome::Setting},
        {"actionScrollToTop", Outcome::Scroll},
        {"actionScrollToEnd", Outcome::Scroll},
        {"actionPageSource", Outcome::OverWindow},
        {"actionBack", Outcome::Loads},
        {"actionForward", Outcome::Loads},
        {"actionHome", Outcome::Loads},
        {"actionUp", Outcome::Loads},
        {"actionRoot", Outcome::Loads},
        {"actionSetHome", Outcome::Home},
        {"actionResetHome", Outcome::Home},
        {"actionBookmarkPage", Outcome::OverWindow},
        {"actionManageBookmarks", Outcome::OverWindow},
        {"actionShowAllBookmarks", Outcome::OverWindow},
        {"actionShowHistory", Outcome::OverWindow},
        {"actionReopenLastSession", Outcome::Tabs},
        {"actionStartWithLastSession", Outcome::Setting},
        {"actionCheckForUpdates", Outcome::OverWindow},
    };
    return table;
}

// A menu entry of the window, wherever it stands.
QAction *entry(BrowserWindow *window, const char *name)
{
    QAction *found = window->findChild<QAction *>(QLatin1String(name));
    if (!found)
        qFatal("No entry %s", name);
    return found;
}

bool isEncodingEntry(const QString &name)
{
    return name.startsWith(QLatin1String("actionEncoding-"));
}

// Windows of the program other than the browser windows, on show.
QList<QWidget *> shownWindows()
{
    QList<QWidget *> shown;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && !qobject_cast<BrowserWindow *>(widget) && widget->isWindow()
            && widget->windowType() != Qt::Popup && widget->windowType() != Qt::ToolTip)
            shown.append(widget);
    }
    return shown;
}

void closeShownWindows()
{
    for (QWidget *shown : shownWindows()) {
        if (auto *dialog = qobject_cast<QDialog *>(shown))
            dialog->done(QDialog::Rejected);
        shown->hide();
    }
}

// A long menu, so that scrolling and zooming show.
QByteArray longMenu()
{
    QByteArray menu;
    for (int i = 0; i < 300; ++i)
        menu += "1Line " + QByteArray::number(i) + " of a long menu\t/long\t127.0.0.1\t70\r\n";
    return menu + ".\r\n";
}

} // namespace

// A window opened after the first has menus that work in it: every entry
// acts on that window (a dialog over it, its current page) or on the
// program, never on the first window's page, also once the first window has
// been closed.
class WindowMenusTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetSettings(); }
    void cleanup() { closeShownWindows(); }

    void everyEntryActsInItsWindow_data()
    {
        QTest::addColumn<bool>("firstClosed");
        QTest::newRow("first window open") << false;
        QTest::newRow("first window closed") << true;
    }
    void everyEntryActsInItsWindow()
    {
        QFETCH(bool, firstClosed);
        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/long", longMenu());
        server.setReply("/dir/long", longMenu());
        Session session(server);
        AppDelegate &d = session.d;
        d.updateTimeoutMs = 2000;
        BrowserWindow *first = d.mainWindow;
        QVERIFY(waitIdle(d));
        const QString firstAddress = first->currentPage()->address();

        emit first->newWindowRequested();
        QCOMPARE(d.browser->windows().size(), 2);
        BrowserWindow *window = d.browser->windows().last();
        QVERIFY(runUntil([&] { return !window->currentPage()->status().busy; }, WaitMs));
        if (firstClosed) {
            QVERIFY(first->close());
            QVERIFY(runUntil([&] { return !d.browser->windows().contains(first); }, WaitMs));
        }
        const QPointer<BrowserWindow> asking = window;

        // Before each entry: the window shows a long menu it came to by a Go,
        // scrolled half-way, with a second tab; no other window of the
        // program open but the first.
        const auto prepare = [&]() -> bool {
            closeShownWindows();
            for (BrowserWindow *other : d.browser->windows()) {
                if (other != first && other != asking) {
                    other->close();
                    if (!runUntil([&] { return !d.browser->windows().contains(other); }, WaitMs))
                        return false;
                }
            }
            if (!asking)
                return false;
            while (first->pages().size() > 1)
                first->closePage(first->pages().constLast());
            while (asking->pages().size() < 2)
                asking->newPage();
            Page *page = asking->currentPage();
            const auto go = [&](const char *selector) {
                page->open(server.address(QLatin1String(selector)), std::nullopt,
                           {Page::Reading::Stored, Page::Record::Push});
                return runUntil([&] { return !page->status().busy; }, WaitMs);
            };
            if (!page->canGoBack() && !go("/long"))
                return false;
            if ((page->address() != server.address(QStringLiteral("/dir/long")) || page->status().busy)
                && !go("/dir/long"))
                return false;
            QScrollBar *bar = page->view()->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            return page->canGoBack() && page->pageOnShow();
        };

        const QList<std::pair<QString, QAction *>> entries = menuEntries(window);
        QVERIFY(entries.size() > 20);
        QStringList tried;
        for (const auto &[name, action] : entries) {
            const Outcome outcome =
                isEncodingEntry(name) ? Outcome::Encoding : expected().value(name, Outcome::NotTried);
            if (!isEncodingEntry(name) && !expected().contains(name))
                QFAIL(qPrintable(QStringLiteral("No expected outcome for the entry %1").arg(name)));
            if (outcome == Outcome::NotTried)
                continue;
            QVERIFY2(prepare(), qPrintable(name));
            if (!action->isEnabled())
                continue;
            tried << name;
            Page *page = asking->currentPage();
            PageView *view = page->view();
            // Forward needs a page to go forward to.
            if (name == QLatin1String("actionForward")) {
                page->back();
                QVERIFY(runUntil([&] { return !page->status().busy && page->canGoForward(); }, WaitMs));
            }
            // Actual Size shows only away from it.
            if (name == QLatin1String("actionActualSize")) {
                for (const auto &[other, zoomIn] : entries) {
                    if (other == QLatin1String("actionZoomIn"))
                        zoomIn->trigger();
                }
            }
            QSignalSpy firstLoads(first->currentPage(), &Page::loadStarted);
            QSignalSpy loads(page, &Page::loadStarted);
            const QList<QWidget *> shownBefore = shownWindows();
            const int tabsBefore = int(asking->pages().size());
            const int windowsBefore = int(d.browser->windows().size());
            const qreal sizeBefore = view->document()->defaultFont().pointSizeF();
            const int scrollBefore = view->verticalScrollBar()->value();
            const auto wrapBefore = view->lineWrapMode();
            const QString homeBefore = d.homeAddress;
            const bool checkedBefore = action->isChecked();

            action->trigger();

            const auto newWindows = [&] {
                QList<QWidget *> added;
                for (QWidget *shown : shownWindows()) {
                    if (!shownBefore.contains(shown))
                        added.append(shown);
                }
                return added;
            };
            bool acted = false;
            switch (outcome) {
            case Outcome::OverWindow:
                if (name == QLatin1String("actionOpenLocation")) {
                    acted = asking->addressBar()->hasFocus() || asking->focusWidget() == asking->addressBar();
                    break;
                }
                acted = runUntil([&] { return !newWindows().isEmpty() && !d.updaterbasegui; }, WaitMs);
                for (QWidget *added : newWindows()) {
                    QVERIFY2(added->parentWidget() && added->parentWidget()->window() == asking,
                             qPrintable(name + QStringLiteral(": ") + added->objectName()
                                        + QStringLiteral(" opens over another window")));
                }
                break;
            case Outcome::Loads:
                acted = !loads.isEmpty() || (name == QLatin1String("actionStop") && !page->status().busy);
                break;
            case Outcome::FindBar:
                acted = runUntil(
                    [&] {
                        for (QWidget *bar : asking->findChildren<QWidget *>()) {
                            if (bar->inherits("FindBar") && bar->isVisible())
                                return true;
                        }
                        return false;
                    },
                    WaitMs);
                break;
            case Outcome::Zoom:
                acted = view->document()->defaultFont().pointSizeF() != sizeBefore;
                break;
            case Outcome::Scroll:
                acted = view->verticalScrollBar()->value() != scrollBefore;
                break;
            case Outcome::Wraps:
                acted = view->lineWrapMode() != wrapBefore;
                break;
            case Outcome::Encoding:
                acted = page->encoding() != View::TextEncoding::Automatic || action->isChecked();
                break;
            case Outcome::Tabs:
                acted = runUntil(
                    [&] {
                        return !asking || int(asking->pages().size()) != tabsBefore
                               || int(d.browser->windows().size()) != windowsBefore;
                    },
                    WaitMs);
                break;
            case Outcome::Setting:
                acted = action->isChecked() != checkedBefore || (action->actionGroup() && action->isChecked());
                break;
            case Outcome::Home:
                acted = d.homeAddress != homeBefore;
                break;
            case Outcome::NotTried:
                break;
            }
            QVERIFY2(acted, qPrintable(name + QStringLiteral(" does nothing in the second window")));
            // A program-wide choice of colours draws every window's page anew;
            // a tab moved into the first window is shown there.
            const bool movedToFirst = name == QLatin1String("actionMoveTabToWindow");
            QVERIFY2(movedToFirst
                         || ((outcome == Outcome::Setting || firstLoads.isEmpty())
                             && first->currentPage()->address() == firstAddress),
                     qPrintable(name + QStringLiteral(" acts on the first window's page")));
            QVERIFY2(asking, qPrintable(name + QStringLiteral(" closed the window")));
            closeShownWindows();
            if (int(asking->pages().size()) < tabsBefore || name == QLatin1String("actionMoveTabToNewWindow")
                || name == QLatin1String("actionMoveTabToWindow"))
                QVERIFY(prepare());
        }
        // The entries that matter most here were all tried.
        for (const char *must : {"actionShowHistory", "actionCheckForUpdates", "actionDownloads", "actionReload",
                                 "actionBack", "actionFind", "actionNewTab", "actionCloseTab",
                                 "actionMoveTabToNewWindow"})
            QVERIFY2(tried.contains(QLatin1String(must)), must);
    }

    // The program's windows come over the window that asked for them, an
    // entry of the history opens in that window's current page, a download
    // is announced in the window it was started from, and a window that
    // closes hands the program's windows to another one rather than taking
    // them with it.
    void programWindowsFollowTheAskingWindow()
    {
        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n.\r\n");
        server.setReply("/file.bin", QByteArray(2048, 'x'));
        Session session(server);
        AppDelegate &d = session.d;
        QTemporaryDir downloads;
        d.itemActions->downloads()->downloadFolder = downloads.path();
        BrowserWindow *first = d.mainWindow;
        QVERIFY(waitIdle(d));
        const QString firstAddress = first->currentPage()->address();
        emit first->newWindowRequested();
        QCOMPARE(d.browser->windows().size(), 2);
        BrowserWindow *second = d.browser->windows().last();
        QVERIFY(runUntil([&] { return !second->currentPage()->status().busy; }, WaitMs));

        entry(second, "actionShowHistory")->trigger();
        QVERIFY(d.HistorySheetWindow->isVisible());
        QCOMPARE(d.HistorySheetWindow->parentWidget(), second);
        QVERIFY(d.HistorySheetWindow->isModal() || d.HistorySheetWindow->windowModality() == Qt::WindowModal);
        const QString visit = server.address(QStringLiteral("/from-history"));
        QSignalSpy firstLoads(first->currentPage(), &Page::loadStarted);
        d.historyWindow->openEntry(QStringLiteral("12:00 - ") + visit);
        QVERIFY(!d.HistorySheetWindow->isVisible());
        QCOMPARE(second->currentPage()->address(), visit);
        QVERIFY(firstLoads.isEmpty());
        QCOMPARE(first->currentPage()->address(), firstAddress);
        // From the first window's menu it comes back over the first.
        entry(first, "actionShowHistory")->trigger();
        QCOMPARE(d.HistorySheetWindow->parentWidget(), first);
        QVERIFY(d.HistorySheetWindow->isVisible());
        d.CloseHistoryClicked();

        // A download started from the second window ends there.
        DownloadManager *manager = d.itemActions->downloads();
        QCOMPARE(d.browser->mostRecentWindow(), second);
        QSignalSpy finished(manager, &DownloadManager::downloadFinished);
        QVERIFY(manager->saveTo(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/file.bin"),
                                QDir(downloads.path()).filePath(QStringLiteral("file.bin"))));
        QVERIFY(finished.wait(WaitMs) || !finished.isEmpty());
        QWidget *secondNote = second->findChild<QWidget *>(QStringLiteral("announcement"));
        QWidget *firstNote = first->findChild<QWidget *>(QStringLiteral("announcement"));
        QVERIFY(secondNote && firstNote);
        QVERIFY2(secondNote->accessibleName().startsWith(QLatin1String("file.bin")),
                 qPrintable(secondNote->accessibleName()));
        QVERIFY(!firstNote->accessibleName().startsWith(QLatin1String("file.bin")));

        // The second window closes while the program's windows stand over
        // it: they stay, over the first.
        entry(second, "actionDownloads")->trigger();
        const QPointer<QWidget> list = manager->madeWindow();
        QVERIFY(list && list->isVisible());
        QCOMPARE(list->parentWidget(), second);
        entry(second, "actionShowHistory")->trigger();
        d.CloseHistoryClicked();
        entry(second, "actionCheckForUpdates")->trigger();
        QVERIFY(runUntil([&] { return !d.updaterbasegui; }, WaitMs));
        QCOMPARE(d.UpdateNoNewWindow->parentWidget(), second);
        const QPointer<QWidget> sheet = d.HistorySheetWindow;
        const QPointer<QWidget> noNew = d.UpdateNoNewWindow;
        QCOMPARE(sheet->parentWidget(), second);
        QVERIFY(second->close());
        QVERIFY(runUntil([&] { return d.browser->windows().size() == 1; }, WaitMs));
        QVERIFY(runUntil([&] { return !list || list->parentWidget() == first; }, WaitMs));
        QVERIFY(list && sheet && noNew);
        QCOMPARE(list->parentWidget(), first);
        QVERIFY(list->isVisible());
        QCOMPARE(sheet->parentWidget(), first);
        QCOMPARE(noNew->parentWidget(), first);
        entry(first, "actionShowHistory")->trigger();
        QVERIFY(d.HistorySheetWindow->isVisible());
        d.CloseHistoryClicked();
    }

    // File > Move Tab to moves the current tab, as the tab's menu does: into
    // a new window, or into another window, named by its title.
    void moveTabFromFileMenu()
    {
        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n.\r\n");
        Session session(server);
        AppDelegate &d = session.d;
        BrowserWindow *first = d.mainWindow;
        QVERIFY(waitIdle(d));
        emit first->newWindowRequested();
        QCOMPARE(d.browser->windows().size(), 2);
        BrowserWindow *second = d.browser->windows().last();
        const QString moving = server.address(QStringLiteral("/moving"));
        Page *page = second->openInNewTab(moving, {Page::Reading::Stored, Page::Record::Push}, false);
        QVERIFY(page);
        QVERIFY(runUntil([&] { return !page->status().busy; }, WaitMs));
        QCOMPARE(second->pages().size(), 2);

        auto *move = second->menuBar()->findChild<QMenu *>(QStringLiteral("menuMoveTab"));
        QVERIFY(move);
        emit move->aboutToShow();
        QAction *toFirst = nullptr;
        QAction *toNew = nullptr;
        for (QAction *entry : move->actions()) {
            if (entry->objectName() == QLatin1String("actionMoveTabToWindow"))
                toFirst = entry;
            else if (entry->objectName() == QLatin1String("actionMoveTabToNewWindow"))
                toNew = entry;
        }
        QVERIFY(toNew);
        QVERIFY(toFirst);
        QCOMPARE(move->actions().size(), 2); // no entry for the window itself
        QCOMPARE(toFirst->text(), QString(first->windowTitle()).replace(u'&', QStringLiteral("&&")));

        toFirst->trigger();
        QCOMPARE(second->pages().size(), 1);
        QCOMPARE(first->pages().size(), 2);
        QCOMPARE(first->currentPage()->address(), moving);

        // Into a new window from the first: the current tab, the other stays.
        emit first->menuBar()->findChild<QMenu *>(QStringLiteral("menuMoveTab"))->aboutToShow();
        QAction *firstToNew = nullptr;
        for (QAction *entry : first->menuBar()->findChild<QMenu *>(QStringLiteral("menuMoveTab"))->actions()) {
            if (entry->objectName() == QLatin1String("actionMoveTabToNewWindow"))
                firstToNew = entry;
        }
        QVERIFY(firstToNew);
        firstToNew->trigger();
        QCOMPARE(d.browser->windows().size(), 3);
        QCOMPARE(first->pages().size(), 1);
        QCOMPARE(d.browser->windows().last()->currentPage()->address(), moving);
    }
};

QTEST_MAIN(WindowMenusTest)
#include "tst_windowmenus.moc"
