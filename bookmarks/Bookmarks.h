#pragma once

#include "bookmarks/BookmarkStore.h"

#include <QObject>
#include <QPointer>

#include <optional>

class AppDelegate;
class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class ManageBookmarksWindow;

// Bookmarks: Ctrl+D keeps the page on show under a title the user may edit;
// the Bookmarks menu lists them and opens one as a history entry is opened;
// Manage Bookmarks renames, deletes and reorders them.
class Bookmarks : public QObject {
    Q_OBJECT

public:
    explicit Bookmarks(AppDelegate *delegate, const QString &path = BookmarkStore::defaultPath());

    BookmarkStore &store() { return bookmarkStore; }

    QMenu *menu = nullptr;
    QAction *bookmarkPageAction = nullptr;
    QAction *manageAction = nullptr;
    // The title prompt, and the bookmark it is about.
    QDialog *prompt = nullptr;
    QLineEdit *titleField = nullptr;
    QLabel *addressLabel = nullptr;
    // The last message shown to the user (a damaged file, a failed save).
    QPointer<QMessageBox> messageBox;
    ManageBookmarksWindow *manageWindow() const { return manager; }

public slots:
    // Asks for the title of a bookmark of address (title is the suggestion).
    void addBookmark(const QString &address, const QString &title);
    // The page on show, with its search query if it is a search's result.
    void bookmarkCurrentPage();
    void showManageWindow();
    // Loads a bookmark as an opened history entry loads: into the address
    // bar, then Go (a search goes with its query).
    void open(const Bookmark &bookmark);
    // Reads the file again (another copy may have changed it) and rebuilds
    // the menu.
    void refresh();

signals:
    void changed();

private:
    void ask(const Bookmark &suggestion);
    void report(const BookmarkStore::Outcome &outcome);
    void rebuildMenu();

    AppDelegate *d;
    BookmarkStore bookmarkStore;
    Bookmark pending;
    QString pageAddress;
    std::optional<QString> pageQuery;
    QList<QAction *> entryActions;
    ManageBookmarksWindow *manager = nullptr;

    friend class ManageBookmarksWindow;
};
