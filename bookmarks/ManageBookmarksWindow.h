#pragma once

#include "bookmarks/Xbel.h"

#include <QDialog>

class Bookmarks;
class BookmarkListModel;
class QLabel;
class QListView;
class QPushButton;

// Manage Bookmarks: the bookmarks in their order, renamed in place (F2 or
// Rename), deleted (Delete) and reordered by dragging or Move Up / Move Down;
// Return or a double click opens one. Rows are made only as they are shown:
// a list of hundreds of thousands opens and scrolls at once.
class ManageBookmarksWindow : public QDialog {
    Q_OBJECT

public:
    ManageBookmarksWindow(Bookmarks *bookmarks, QWidget *parent);

    QListView *list = nullptr;
    QLabel *addressLabel = nullptr;
    QPushButton *openButton = nullptr;
    QPushButton *renameButton = nullptr;
    QPushButton *deleteButton = nullptr;
    QPushButton *upButton = nullptr;
    QPushButton *downButton = nullptr;

    // The bookmark of a row.
    Bookmark bookmarkAt(int row) const;
    int rowCount() const;
    // The chosen row, -1 for none.
    int currentRow() const;
    void setCurrentRow(int row);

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
    BookmarkListModel *model = nullptr;
    bool reloadPending = false;
};
