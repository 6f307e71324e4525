#pragma once

#include "bookmarks/Xbel.h"

#include <QDialog>

class Bookmarks;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// Manage Bookmarks: the bookmarks in their order, renamed in place (F2 or
// Rename), deleted (Delete) and reordered by dragging or Move Up / Move Down;
// Return or a double click opens one.
class ManageBookmarksWindow : public QDialog {
    Q_OBJECT

public:
    ManageBookmarksWindow(Bookmarks *bookmarks, QWidget *parent);

    QListWidget *list = nullptr;
    QLabel *addressLabel = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *renameButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;

    // The bookmark of a row.
    Bookmark bookmarkAt(int row) const;

public slots:
    void openSelected();
    void renameSelected();
    void deleteSelected();
    void moveSelected(int by);
    // Shows the store's bookmarks, keeping the selection where it can.
    void reload();

private:
    void updateButtons();

    Bookmarks *owner;
    bool reloading = false;
    bool reloadPending = false;
};
