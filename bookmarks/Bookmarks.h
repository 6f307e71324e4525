#pragma once

#include "bookmarks/BookmarkStore.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class Page;
class QAction;
class QDialog;
class QLabel;
class QLineEdit;
class QMainWindow;
class QMenu;
class QMessageBox;
class QThreadPool;
class ManageBookmarksWindow;

// Bookmarks: Ctrl+D keeps the page on show under a title the user may edit;
// the Bookmarks menu lists them and opens one as a history entry is opened;
// Manage Bookmarks renames, deletes and reorders them. The menu and its keys
// are the window's, bound once; a bookmark opens in the window's current page.
class Bookmarks : public QObject {
    Q_OBJECT

public:
    explicit Bookmarks(QMainWindow *window, const QString &path = BookmarkStore::defaultPath(),
                       QObject *parent = nullptr);
    // Another window's menu, prompt and Manage window over `shared`'s list:
    // one list and one writer for the program, so that no window writes
    // over another's changes; each window's menu shows every change at once.
    Bookmarks(QMainWindow *window, Bookmarks &shared, QObject *parent = nullptr);
    ~Bookmarks() override;

    // The menu lists this many; "Show All Bookmarks..." opens the rest in
    // the Manage Bookmarks window (a menu of thousands takes seconds to open).
    static constexpr int MenuEntries = 50;
    // A file up to this size is read as the window opens; a larger one is
    // read in the background, so start-up never waits for it.
    static constexpr qint64 ReadAtOnceSize = 1024 * 1024;
    // The file is being read in the background.
    bool isLoading() const { return shared ? shared->isLoading() : loading; }
    // Changes are being written to the file in the background.
    bool isSaving() const { return shared ? shared->isSaving() : savesPending > 0; }

    BookmarkStore &store() { return shared ? shared->store() : bookmarkStore; }

    QMenu *menu = nullptr;
    QAction *bookmarkPageAction = nullptr;
    QAction *manageAction = nullptr;
    QAction *showAllAction = nullptr;
    // The title prompt, and the bookmark it is about.
    QDialog *prompt = nullptr;
    QLineEdit *titleField = nullptr;
    QLabel *addressLabel = nullptr;
    // The last message shown to the user (a damaged file, a failed save).
    QPointer<QMessageBox> messageBox;
    ManageBookmarksWindow *manageWindow() const { return manager; }
    // The name of the page on show as the window shows it: the title a
    // bookmark of it starts with. Unset, the page's address.
    std::function<QString()> pageName;
    // The window's current page, where a bookmark opens; unset or null,
    // nothing opens.
    std::function<Page *()> currentPage;
    // Places the title prompt as a sheet on the window; unset, it opens
    // window-modal where the window system puts it.
    std::function<void(QDialog *sheet)> placeSheet;

public slots:
    // A load of the window's current page has started: the page on show to
    // bookmark, with its search query if it is a search's (an empty address:
    // the current page has none).
    void loadStarted(const QString &address, const std::optional<QString> &query);
    // Asks for the title of a bookmark of address (title is the suggestion).
    void addBookmark(const QString &address, const QString &title);
    // The page on show, with its search query if it is a search's result.
    void bookmarkCurrentPage();
    void showManageWindow();
    // Loads a bookmark as an opened history entry loads, as a Go (a search
    // goes with its query).
    void open(const Bookmark &bookmark);
    // Reads the file again (another copy may have changed it) and rebuilds
    // the menu.
    void refresh();
    // The same, when the file changed since it was last read or written
    // (each opening of the menu asks).
    void refreshIfChanged();

    // Shows the change at once and writes it to the file in the background,
    // in the order made (a large file takes long to write); a change the
    // file refuses is reported and undone in the list.
    void change(const BookmarkStore::Change &change);

signals:
    void changed();

private:
    void buildMenu();
    void ask(const Bookmark &suggestion);
    void report(const BookmarkStore::Outcome &outcome);
    void rebuildMenu();
    void loadInBackground();

    QPointer<QMainWindow> window;
    // The list's owner, when this is another window's menu over it.
    QPointer<Bookmarks> shared;
    BookmarkStore bookmarkStore;
    Bookmark pending;
    QString pageAddress;
    std::optional<QString> pageQuery;
    QList<QAction *> entryActions;
    ManageBookmarksWindow *manager = nullptr;
    bool loading = false;   // the first reading, in the background
    bool rereading = false; // any reading in the background
    QThreadPool *reader = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelReading;
    // Writes changes, one at a time, through a store of its own that only
    // its thread touches.
    QThreadPool *writer = nullptr;
    std::shared_ptr<BookmarkStore> writerStore;
    int savesPending = 0;
    quint64 shownGeneration = ~quint64(0); // the list the menu was built from

    friend class ManageBookmarksWindow;
};
