#pragma once

#include <QString>

class QMainWindow;
class QMenu;

namespace Menus {

// The main window's menu of this object name, made with the given title when
// it does not exist yet. Menus stand in one fixed order (File, Edit, View, Go,
// Bookmarks, History, Help) whichever component makes them first.
QMenu *menu(QMainWindow *window, const char *objectName, const QString &title);

} // namespace Menus
