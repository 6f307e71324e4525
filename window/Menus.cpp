/*
 * Finds a menu by object name or makes it, placed by that name's index in Order.
 */
#include "window/Menus.h"

#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <array>
#include <cstring>

namespace {

constexpr std::array Order{"menuFile", "menuEdit", "menuView", "menuGo", "menuBookmarks", "menuHistory", "menuHelp"};

int rank(const QString &objectName)
{
    for (std::size_t i = 0; i < Order.size(); ++i) {
        if (objectName == QLatin1String(Order[i]))
            return int(i);
    }
    // An unlisted name ranks 7, so its menu goes after the listed ones.
    return int(Order.size());
}

} // namespace

QMenu *Menus::menu(QMainWindow *window, const char *objectName, const QString &title)
{
    QMenuBar *bar = window->menuBar();
    if (auto *existing = bar->findChild<QMenu *>(QLatin1String(objectName), Qt::FindDirectChildrenOnly))
        return existing;
    // The bar as parent lets the direct-child search above find it next time.
    auto *created = new QMenu(title, bar);
    created->setObjectName(QLatin1String(objectName));
    const int ownRank = rank(created->objectName());
    QAction *before = nullptr;
    for (QAction *action : bar->actions()) {
        // With Edit (1) and Help (6) there, View (2) goes before Help; with none higher, null
        // appends.
        if (QMenu *other = action->menu(); other && rank(other->objectName()) > ownRank) {
            before = action;
            break;
        }
    }
    bar->insertMenu(before, created);
    return created;
}
