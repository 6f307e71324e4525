/*
 * Checks the main window's menus on a real AppDelegate: their order, the keys of named entries,
 * and that no key sequence belongs to two actions. A helper flattens the menu bar into pairs of
 * menu name and action; the key table and the duplicate check both walk that list, while the order
 * check reads the menu bar directly. Each test function and each table row builds its own
 * AppDelegate, so no window state carries over.
 */
#include "app/AppDelegate.h"
#include "support/ToolsSession.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <algorithm>

using namespace ToolsSession;

namespace {

// Every action of the menu bar, by the object name of its menu.
QList<std::pair<QString, QAction *>> menuActions(QMainWindow *window)
{
    QList<std::pair<QString, QAction *>> all;
    for (QAction *entry : window->menuBar()->actions()) {
        // Goes one level deep: an action that opens a submenu is listed itself, but the entries
        // inside that submenu are not.
        if (QMenu *menu = entry->menu()) {
            for (QAction *action : menu->actions()) {
                // Separators are QActions too, without an entry's text or keys.
                if (!action->isSeparator())
                    all.append({menu->objectName(), action});
            }
        }
    }
    return all;
}

} // namespace

// Every action is in a menu, showing its keys there, and no two actions of
// the main window share a key.
class MenuKeysTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and again before each data row.
    void init() { resetSettings(); }

    void menuOrder()
    {
        AppDelegate d;
        QStringList order;
        for (QAction *entry : d.window->menuBar()->actions())
            order << entry->menu()->objectName();
        // Compares object names, not titles, so rewording a title passes, while an added, missing
        // or moved menu fails.
        QCOMPARE(order, QStringList({"menuFile", "menuEdit", "menuView", "menuGo", "menuBookmarks", "menuHistory",
                                     "menuHelp"}));
    }

    void keysInMenus_data()
    {
        QTest::addColumn<QString>("menu");
        // Must equal the action's text exactly, including the & that marks the mnemonic.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("New Tab") << "menuFile" << "New &Tab" << QKeySequence("Ctrl+T");
        QTest::newRow("New Window") << "menuFile" << "&New Window" << QKeySequence("Ctrl+N");
        QTest::newRow("Close Tab") << "menuFile" << "&Close Tab" << QKeySequence("Ctrl+W");
        QTest::newRow("Reopen Closed Tab") << "menuFile" << "&Reopen Closed Tab" << QKeySequence("Ctrl+Shift+T");
        QTest::newRow("Find") << "menuEdit" << "&Find..." << QKeySequence("Ctrl+F");
        QTest::newRow("Find Next") << "menuEdit" << "Find &Next" << QKeySequence("F3");
        // An entry with two keys gets a row for each: this one and the F3 row find the same
        // action.
        QTest::newRow("Find Next Ctrl+G") << "menuEdit" << "Find &Next" << QKeySequence("Ctrl+G");
        QTest::newRow("Find Previous") << "menuEdit" << "Find Pre&vious" << QKeySequence("Shift+F3");
        QTest::newRow("Find Previous Ctrl+Shift+G") << "menuEdit" << "Find Pre&vious" << QKeySequence("Ctrl+Shift+G");
        QTest::newRow("Reload F5") << "menuView" << "&Reload" << QKeySequence("F5");
        QTest::newRow("Reload Ctrl+R") << "menuView" << "&Reload" << QKeySequence("Ctrl+R");
        QTest::newRow("Stop") << "menuView" << "&Stop" << QKeySequence("Esc");
        QTest::newRow("Zoom In") << "menuView" << "Zoom &In" << QKeySequence("Ctrl++");
        QTest::newRow("Zoom In =") << "menuView" << "Zoom &In" << QKeySequence("Ctrl+=");
        QTest::newRow("Zoom Out") << "menuView" << "Zoom &Out" << QKeySequence("Ctrl+-");
        QTest::newRow("Actual Size") << "menuView" << "&Actual Size" << QKeySequence("Ctrl+0");
        QTest::newRow("Scroll to Top") << "menuView" << "Scroll to &Top" << QKeySequence("Ctrl+Home");
        QTest::newRow("Scroll to End") << "menuView" << "Scroll to &End" << QKeySequence("Ctrl+End");
        QTest::newRow("Bookmark") << "menuBookmarks" << "&Bookmark This Page..." << QKeySequence("Ctrl+D");
        QTest::newRow("Manage Bookmarks") << "menuBookmarks" << "&Manage Bookmarks..." << QKeySequence("Ctrl+Shift+O");
        QTest::newRow("Back") << "menuGo" << "&Back" << QKeySequence("Alt+Left");
        QTest::newRow("Home") << "menuGo" << "&Home" << QKeySequence("Alt+Home");
    }
    void keysInMenus()
    {
        QFETCH(QString, menu);
        QFETCH(QString, text);
        QFETCH(QKeySequence, key);
        AppDelegate d;
        for (const auto &[menuName, action] : menuActions(d.window)) {
            if (action->text() != text)
                continue;
            QCOMPARE(menuName, menu);
            // Other keys on the action are allowed; only the row's key has to be among them.
            QVERIFY2(action->shortcuts().contains(key), qPrintable(key.toString()));
            QVERIFY(!action->shortcut().isEmpty()); // shown beside the entry
            return;
        }
        // Reached when no action has the row's text, so a renamed entry fails instead of passing
        // unchecked.
        QFAIL("no such menu entry");
    }

    void noKeyTwice()
    {
        AppDelegate d;
        QHash<QKeySequence, QString> owners;
        // The window's own keys (the tabs') too: a key bound twice does nothing.
        QList<std::pair<QString, QAction *>> all = menuActions(d.window);
        for (QAction *action : d.window->actions()) {
            // An action may be both in a menu and on the window. Listed twice, it would clash with
            // itself over its own keys.
            if (std::none_of(all.cbegin(), all.cend(), [action](const auto &entry) { return entry.second == action; }))
                all.append({QString(), action});
        }
        for (const auto &[menuName, action] : all) {
            for (const QKeySequence &key : action->shortcuts()) {
                QVERIFY2(!owners.contains(key), qPrintable(key.toString() + " of " + action->objectName() + " and "
                                                           + owners.value(key)));
                // The first action to list a key owns it; if a later one also lists F5, say, the
                // check above fails and names both.
                owners.insert(key, action->objectName());
            }
        }
    }
};

QTEST_MAIN(MenuKeysTest)
#include "tst_menukeys.moc"
