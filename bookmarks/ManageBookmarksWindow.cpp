/*
 * Shows the bookmarks in a list where they can be opened, renamed, deleted and reordered. Each row
 * carries a copy of its bookmark, and that copy tells the store which one an action means. Edits
 * and drops alter the row first and are then written to the store, while the buttons and shortcuts
 * for deleting and moving go to the store directly. Either way the owner's refresh follows, whose
 * changed() signal rebuilds the rows. A flag keeps that rebuilding from being taken for edits, and
 * a rebuild that falls into an open title editor is put off until it closes.
 */
#include "bookmarks/ManageBookmarksWindow.h"

#include "bookmarks/Bookmarks.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemModel>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

namespace {

// The item data slot that holds the whole bookmark; the row's text is just its title.
constexpr int BookmarkRole = Qt::UserRole;

// A list that tells whether a title is being edited in it.
class BookmarkList : public QListWidget {
public:
    using QListWidget::QListWidget;
    // state() is protected in QAbstractItemView, so a subclass is needed to ask for it. reload()
    // casts the list back to this type, which holds because the constructor makes no other.
    bool isEditing() const { return state() == EditingState; }
};

} // namespace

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
    // Rows of one height: a list of many thousands lays out at once.
    list->setUniformItemSizes(true);
    list->setDragDropMode(QAbstractItemView::InternalMove);
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // F2, or a click on the selected row, starts editing. A double click is left out, since it
    // opens the bookmark.
    list->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    addressLabel = new QLabel(this);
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
        // Buttons in a dialog are auto-default and would react to Return, which belongs to the
        // list here.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    // Index 5 is just after the five action buttons, so the stretch pushes Close to the bottom.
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
        // Active only while the list itself has the focus. In the title editor, a child widget,
        // Delete and Return keep their editing meaning.
        s->setContext(Qt::WidgetShortcut);
    };
    shortcut(QKeySequence::Delete, [this] { deleteSelected(); });
    shortcut(QKeySequence(Qt::Key_Return), [this] { openSelected(); });
    shortcut(QKeySequence(Qt::Key_Enter), [this] { openSelected(); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Up), [this] { moveSelected(-1); });
    shortcut(QKeySequence(Qt::ALT | Qt::Key_Down), [this] { moveSelected(1); });

    connect(list, &QListWidget::itemDoubleClicked, this, &ManageBookmarksWindow::openSelected);
    connect(list, &QListWidget::currentRowChanged, this, &ManageBookmarksWindow::updateButtons);
    connect(list, &QListWidget::itemChanged, this, [this](QListWidgetItem *item) {
        // Filling a row in reload() also emits itemChanged; without this check each rebuild would
        // be handled as a series of renames.
        if (reloading)
            return;
        // The stored copy still has the old title, so it identifies the bookmark and shows whether
        // the title differs. A blank or equal title is not saved, and the refresh puts the old
        // text back.
        const Bookmark bookmark = item->data(BookmarkRole).value<Bookmark>();
        const QString title = item->text().trimmed();
        if (!title.isEmpty() && title != bookmark.title)
            owner->report(owner->bookmarkStore.rename(bookmark, title));
        // Reloaded afterwards: the item is still being edited now.
        QTimer::singleShot(0, owner, &Bookmarks::refresh);
    });
    // A drop: the moved row's bookmark goes to where it was dropped.
    connect(list->model(), &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int start, int, const QModelIndex &, int row) {
                if (reloading)
                    return;
                // Qt gives the target as a row counted before the move. Row 1 dropped below row 3
                // reports 4 and ends at 3; row 3 dropped at the top reports 0 and stays 0.
                const int to = row > start ? row - 1 : row;
                // The model has already moved the row when this signal comes, so the bookmark is
                // looked up at its new place.
                const Bookmark bookmark = list->item(to)->data(BookmarkRole).value<Bookmark>();
                owner->report(owner->bookmarkStore.move(bookmark, to));
                // Deferred, because a rebuild now would clear the list while the drop is still
                // being handled.
                QTimer::singleShot(0, owner, &Bookmarks::refresh);
            });
    connect(owner, &Bookmarks::changed, this, &ManageBookmarksWindow::reload);
    // Makes up for a reload put off during editing. The view is still closing the editor at this
    // point, so the reload waits for the event loop.
    connect(list->itemDelegate(), &QAbstractItemDelegate::closeEditor, this, [this] {
        if (reloadPending)
            QTimer::singleShot(0, this, &ManageBookmarksWindow::reload);
    });
    reload();
}

Bookmark ManageBookmarksWindow::bookmarkAt(int row) const
{
    const QListWidgetItem *item = list->item(row);
    // item() gives null for a row outside the list, such as -1 with nothing selected; the result
    // is then an empty bookmark.
    return item ? item->data(BookmarkRole).value<Bookmark>() : Bookmark{};
}

void ManageBookmarksWindow::reload()
{
    if (static_cast<BookmarkList *>(list)->isEditing()) {
        // Not under the user's typing: once the title is in.
        reloadPending = true;
        return;
    }
    reloadPending = false;
    // Both are taken before clear() loses them: the bookmark to find the selection again, the row
    // as a fallback.
    const Bookmark selected = bookmarkAt(list->currentRow());
    const int selectedRow = list->currentRow();
    reloading = true;
    list->clear();
    int current = -1;
    for (const Bookmark &bookmark : owner->bookmarkStore.bookmarks()) {
        auto *item = new QListWidgetItem(bookmark.title, list);
        // Without ItemIsDropEnabled a drop lands between rows and cannot replace the row under the
        // pointer.
        item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
        item->setData(BookmarkRole, QVariant::fromValue(bookmark));
        item->setToolTip(bookmark.address);
        // The row check matters when nothing was selected, as selected is then an empty bookmark
        // that must not be matched. The item was appended on construction, so its row is the last
        // one.
        if (selectedRow >= 0 && bookmark.sameAs(selected))
            current = list->count() - 1;
    }
    reloading = false;
    // The selected bookmark is gone, so its neighbour is chosen. Deleting row 4 of 5 leaves 4 rows
    // and selects row 3; deleting row 1 selects the one that moved up into row 1.
    if (current < 0 && selectedRow >= 0 && list->count() > 0)
        current = std::min(selectedRow, list->count() - 1);
    list->setCurrentRow(current);
    // Called directly as well, because setCurrentRow() emits nothing when the row stays the same,
    // as from -1 to -1.
    updateButtons();
}

void ManageBookmarksWindow::updateButtons()
{
    const int row = list->currentRow();
    const bool any = row >= 0;
    openButton->setEnabled(any);
    renameButton->setEnabled(any);
    deleteButton->setEnabled(any);
    // Up is off in the first row and Down in the last, the same limits that moveSelected() checks
    // for the shortcuts.
    upButton->setEnabled(any && row > 0);
    downButton->setEnabled(any && row < list->count() - 1);
    const Bookmark bookmark = bookmarkAt(row);
    addressLabel->setText(!any ? QString()
                               : bookmark.query ? tr("%1\nSearch for: %2").arg(bookmark.address, *bookmark.query)
                                                : bookmark.address);
}

void ManageBookmarksWindow::openSelected()
{
    if (list->currentRow() >= 0)
        owner->open(bookmarkAt(list->currentRow()));
}

void ManageBookmarksWindow::renameSelected()
{
    // Just opens the editor in the row; the itemChanged handler saves the title once it is
    // entered.
    if (QListWidgetItem *item = list->currentItem())
        list->editItem(item);
}

void ManageBookmarksWindow::deleteSelected()
{
    const int row = list->currentRow();
    if (row < 0)
        return;
    owner->report(owner->bookmarkStore.remove(bookmarkAt(row)));
    // Refreshed whether or not the removal was saved, so the rows come from the store's list and
    // not from what was asked for.
    owner->refresh();
}

void ManageBookmarksWindow::moveSelected(int by)
{
    const int row = list->currentRow();
    // The shortcuts work even when the buttons are disabled, so the ends are checked here: with 3
    // rows, moving row 2 down would give 3 and is ignored.
    if (row < 0 || row + by < 0 || row + by >= list->count())
        return;
    // The store wants the final index, which is row + by. The reload then selects the same
    // bookmark at its new row, so pressing Alt+Up repeatedly carries it further.
    owner->report(owner->bookmarkStore.move(bookmarkAt(row), row + by));
    owner->refresh();
}
