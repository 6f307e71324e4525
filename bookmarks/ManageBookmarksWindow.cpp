/*
 * Shows the bookmarks as an editable list with buttons for opening, renaming, deleting and
 * reordering. The model holds a copy of the owner's list, and edits never write to the file from
 * here: each becomes a change handed to the owner, which updates its own list and emits changed,
 * and that signal brings reload() to fill the model again. Edits that start inside the view, a
 * typed title or a drop, go through two callbacks and wait for the event loop, so that the rows
 * are not replaced while the view is still working on them. A reload that arrives during a title
 * edit is put off until the editor closes.
 */
#include "bookmarks/ManageBookmarksWindow.h"

#include "bookmarks/Bookmarks.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QAbstractListModel>
#include <QBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <utility>

namespace {

// A list that tells whether a title is being edited in it.
class BookmarkList : public QListView {
public:
    using QListView::QListView;
    // The view's state() is protected, so asking this takes a subclass.
    bool isEditing() const { return state() == EditingState; }
};

} // namespace

// The store's bookmarks as rows. It holds a shared copy of the list and
// answers for the rows the view asks about (those on screen), so nothing is
// made per bookmark. A rename or a drop goes to the window, which changes the
// file and shows the store's list again.
class BookmarkListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // Both callbacks get a reference into the model's rows or to a local copy, so whoever defers
    // the work must copy the bookmark. The text is passed as typed, untrimmed.
    std::function<void(const Bookmark &, const QString &)> renamed;
    std::function<void(const Bookmark &, int)> moved;

    // A model reset makes the view forget its current row, so the caller has to note the selection
    // before this call and restore it after, as reload() does.
    void setBookmarks(const QList<Bookmark> &bookmarks)
    {
        beginResetModel();
        QList<Bookmark> old = std::exchange(rows, bookmarks);
        endResetModel();
        // The last holder of a list read before frees it: hundreds of
        // thousands of strings, tens of milliseconds, not here.
        if (!old.isEmpty())
            QThreadPool::globalInstance()->start([old = std::move(old)]() mutable { old = QList<Bookmark>(); });
    }
    const QList<Bookmark> &bookmarks() const { return rows; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // A flat list: only the invisible root has children, so a valid parent reports none.
        return parent.isValid() ? 0 : int(rows.size());
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= rows.size())
            return QVariant();
        const Bookmark &bookmark = rows.at(index.row());
        switch (role) {
        // The editor starts from the same text the row displays.
        case Qt::DisplayRole:
        case Qt::EditRole:
            return bookmark.title;
        case Qt::ToolTipRole:
            return bookmark.address;
        default:
            return QVariant();
        }
    }

    // Leaves rows untouched and only reports the new title. The row shows it once the owner has
    // made the change and the model is filled again.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override
    {
        if (role != Qt::EditRole || !index.isValid() || index.row() >= rows.size())
            return false;
        if (renamed)
            renamed(rows.at(index.row()), value.toString());
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        // Drops land between rows, never on one.
        if (!index.isValid())
            return Qt::ItemIsDropEnabled;
        // A row can be dragged but takes no drop itself, as that flag is left to the root.
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled;
    }

    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    // The view's own drag and drop moves rows through here.
    bool moveRows(const QModelIndex &sourceParent, int sourceRow, int count, const QModelIndex &destinationParent,
                  int destinationChild) override
    {
        // The destination counts the gaps between rows, so it may equal the row count: that is the
        // gap after the last row.
        if (sourceParent.isValid() || destinationParent.isValid() || count != 1 || sourceRow < 0
            || sourceRow >= rows.size() || destinationChild < 0 || destinationChild > rows.size())
            return false;
        // The gaps just before and just after a row both leave it in place. beginMoveRows()
        // refuses such a move, so it is answered here as done, with no change sent.
        if (destinationChild == sourceRow || destinationChild == sourceRow + 1)
            return true;
        if (!beginMoveRows(QModelIndex(), sourceRow, sourceRow, QModelIndex(), destinationChild))
            return false;
        // A copy, because after the move a reference to this position would show another row's
        // bookmark.
        const Bookmark bookmark = rows.at(sourceRow);
        // From a gap to a final index: taking the row out shifts later gaps down by one. Row 1
        // dropped in gap 4 ends at index 3, while row 4 dropped in gap 1 ends at index 1.
        const int to = destinationChild > sourceRow ? destinationChild - 1 : destinationChild;
        rows.move(sourceRow, to);
        endMoveRows();
        if (moved)
            moved(bookmark, to);
        return true;
    }

private:
    QList<Bookmark> rows;
};

ManageBookmarksWindow::ManageBookmarksWindow(Bookmarks *bookmarks, QWidget *parent)
    : QDialog(parent, Qt::Window), owner(bookmarks)
{
    setObjectName(QStringLiteral("manageBookmarksWindow"));
    setWindowTitle(tr("Manage Bookmarks"));
    resize(560, 420);
    auto *columns = new QHBoxLayout(this);
    auto *left = new QVBoxLayout;
    list = new BookmarkList(this);
    list->setObjectName(QStringLiteral("bookmarkList"));
    list->setAccessibleName(tr("Bookmarks"));
    // Rows of one height: a list of many thousands lays out at once.
    list->setUniformItemSizes(true);
    model = new BookmarkListModel(this);
    list->setModel(model);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    addressLabel = new QLabel(this);
    addressLabel->setAccessibleName(tr("Address"));
    addressLabel->setTextFormat(Qt::PlainText);
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLabel->setWordWrap(true);
    left->addWidget(list, 1);
    left->addWidget(addressLabel);
    columns->addLayout(left, 1);

    auto *buttons = new QVBoxLayout;
    openButton = new QPushButton(tr("&Open"), this);
    renameButton = new QPushButton(tr("&Rename"), this);
    deleteButton = new QPushButton(tr("&Delete"), this);
    upButton = new QPushButton(tr("Move &Up"), this);
    downButton = new QPushButton(tr("Move Do&wn"), this);
    auto *closeButton = new QPushButton(tr("Close"), this);
    for (QPushButton *button : {openButton, renameButton, deleteButton, upButton, downButton, closeButton}) {
        // Push buttons in a dialog are auto-default, and Return would press one of them. Here
        // Return opens the selected bookmark from the list.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    // Five buttons hold positions 0 to 4, so the stretch goes in before Close and pushes it to the
    // bottom.
    buttons->insertStretch(5, 1);
    columns->addLayout(buttons);
    openButton->setToolTip(tr("Open the bookmark (Return)"));
    renameButton->setToolTip(tr("Rename the bookmark (F2)"));
    deleteButton->setToolTip(tr("Delete the bookmark (Delete)"));
    upButton->setToolTip(tr("Move the bookmark up (Alt+Up)"));
    downButton->setToolTip(tr("Move the bookmark down (Alt+Down)"));

    connect(openButton, &QPushButton::clicked, this, &ManageBookmarksWindow::openSelected);
    connect(renameButton, &QPushButton::clicked, this, &ManageBookmarksWindow::renameSelected);
    connect(deleteButton, &QPushButton::clicked, this, &ManageBookmarksWindow::deleteSelected);
    connect(upButton, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(downButton, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(closeButton, &QPushButton::clicked, this, &QDialog::close);
    auto shortcut = [this](const QKeySequence &key, auto slot) {
        auto *s = new QShortcut(key, list, slot);
        // Active only while the list itself has the focus. The title editor is a child widget with
        // its own focus, so Delete and Return keep their usual meaning there.
        s->setContext(Qt::WidgetShortcut);
    };
    shortcut(QKeySequence::Delete, [this] { deleteSelected(); });
    shortcut(QKeySequence(Qt::Key_Return), [this] { openSelected(); });
    shortcut(QKeySequence(Qt::Key_Enter), [this] { openSelected(); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { moveSelected(-1); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { moveSelected(1); });

    connect(list, &QAbstractItemView::doubleClicked, this, &ManageBookmarksWindow::openSelected);
    // Must come after setModel(), which gives the view a new selection model.
    connect(list->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &ManageBookmarksWindow::updateButtons);
    // An empty or unchanged title makes no change and asks for a refresh instead: " News " typed
    // over "News" trims to the same title. With the owner as the timer's context, nothing runs
    // once the owner is gone.
    model->renamed = [this](const Bookmark &bookmark, const QString &edited) {
        const QString title = edited.trimmed();
        // Made afterwards: the row is still being edited now.
        if (!title.isEmpty() && title != bookmark.title)
            QTimer::singleShot(0, owner, [owner = owner, bookmark, title] {
                owner->change(BookmarkStore::renaming(bookmark, title));
            });
        else
            QTimer::singleShot(0, owner, &Bookmarks::refresh);
    };
    // A drop: the moved row's bookmark goes to where it was dropped (after
    // the view's own move of the row is over).
    model->moved = [this](const Bookmark &bookmark, int to) {
        QTimer::singleShot(0, owner, [owner = owner, bookmark, to] { owner->change(BookmarkStore::moving(bookmark, to)); });
    };
    connect(owner, &Bookmarks::changed, this, &ManageBookmarksWindow::reload);
    // Picks up a reload put off during the edit. It runs from the event loop, after the closing is
    // over, and if another edit has begun by then reload() puts itself off again.
    connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (reloadPending)
            QTimer::singleShot(0, this, &ManageBookmarksWindow::reload);
    });
    reload();
}

// Returns a copy, which stays good when a reload replaces the rows; a row out of range, -1
// included, gives an empty bookmark.
Bookmark ManageBookmarksWindow::bookmarkAt(int row) const
{
    const QList<Bookmark> &rows = model->bookmarks();
    return row >= 0 && row < rows.size() ? rows.at(row) : Bookmark{};
}

int ManageBookmarksWindow::rowCount() const
{
    return model->rowCount();
}

int ManageBookmarksWindow::currentRow() const
{
    const QModelIndex current = list->currentIndex();
    return current.isValid() ? current.row() : -1;
}

// Any row out of range clears the current one, which is how reload() passes on "nothing selected".
void ManageBookmarksWindow::setCurrentRow(int row)
{
    if (row < 0 || row >= model->rowCount())
        list->selectionModel()->clearCurrentIndex();
    else
        list->setCurrentIndex(model->index(row));
}

// Fills the model from the owner's list and keeps the selection on the same bookmark, wherever it
// now stands.
void ManageBookmarksWindow::reload()
{
    if (static_cast<BookmarkList *>(list)->isEditing()) {
        // Not under the user's typing: once the title is in.
        reloadPending = true;
        return;
    }
    reloadPending = false;
    const int selectedRow = currentRow();
    // Taken before the rows are replaced, since afterwards this row may hold another bookmark.
    const Bookmark selected = bookmarkAt(selectedRow);
    model->setBookmarks(owner->store().bookmarks());
    const QList<Bookmark> &rows = model->bookmarks();
    int current = -1;
    if (selectedRow >= 0) {
        // Where it was, unless the list changed around it.
        if (selectedRow < rows.size() && rows.at(selectedRow).sameAs(selected)) {
            current = selectedRow;
        } else {
            // The whole list is searched only when the row no longer matches. After moving row 2
            // down, row 2 holds its neighbour and the search finds the bookmark at 3.
            for (qsizetype i = 0; i < rows.size(); ++i) {
                if (rows.at(i).sameAs(selected)) {
                    current = int(i);
                    break;
                }
            }
        }
        // The selected bookmark is gone, so its place is kept: deleting row 1 selects the one that
        // followed it, and deleting row 4 of five gives min(4, 3) = 3, the new last row.
        if (current < 0 && !rows.isEmpty())
            current = std::min<int>(selectedRow, int(rows.size()) - 1);
    }
    setCurrentRow(current);
    if (current >= 0)
        list->scrollTo(model->index(current));
    // Called directly because a model reset clears the current row without a signal. After the
    // last bookmark is deleted, the buttons would otherwise stay enabled.
    updateButtons();
}

void ManageBookmarksWindow::updateButtons()
{
    const int row = currentRow();
    const bool any = row >= 0;
    openButton->setEnabled(any);
    renameButton->setEnabled(any);
    deleteButton->setEnabled(any);
    upButton->setEnabled(any && row > 0);
    downButton->setEnabled(any && row < rowCount() - 1);
    const Bookmark bookmark = bookmarkAt(row);
    addressLabel->setText(!any ? QString()
                               : bookmark.query ? tr("%1\nSearch for: %2").arg(bookmark.address, *bookmark.query)
                                                : bookmark.address);
}

void ManageBookmarksWindow::openSelected()
{
    if (currentRow() >= 0)
        owner->open(bookmarkAt(currentRow()));
}

void ManageBookmarksWindow::renameSelected()
{
    // Only opens the editor; the typed title comes back later through the model's setData().
    if (const QModelIndex current = list->currentIndex(); current.isValid())
        list->edit(current);
}

void ManageBookmarksWindow::deleteSelected()
{
    const int row = currentRow();
    if (row < 0)
        return;
    // The row is not removed here. The owner emits changed during this call, so the list is
    // already reloaded when it returns.
    owner->change(BookmarkStore::removing(bookmarkAt(row)));
}

// The target is the index after the move, so it needs no correction as a drop's gap does: row 2
// moved by 1 goes to index 3. Moves past either end are ignored.
void ManageBookmarksWindow::moveSelected(int by)
{
    const int row = currentRow();
    if (row < 0 || row + by < 0 || row + by >= rowCount())
        return;
    owner->change(BookmarkStore::moving(bookmarkAt(row), row + by));
}
