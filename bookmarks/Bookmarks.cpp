#include "bookmarks/Bookmarks.h"

#include "bookmarks/ManageBookmarksWindow.h"
#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"
#include "page/Page.h"
#include "window/Menus.h"

#include "base/ProcessResources.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThreadPool>

#include <algorithm>

#include <limits>

namespace {
// Menu entries longer than this are cut, with the whole title in the tooltip.
constexpr qsizetype MenuTitleLength = 80;
} // namespace

Bookmarks::Bookmarks(QMainWindow *window, const QString &path, QObject *parent)
    : QObject(parent), window(window), bookmarkStore(path)
{
    buildMenu();
    if (BookmarkStore::stampOf(bookmarkStore.path()).size > ReadAtOnceSize) {
        loadInBackground();
    } else {
        report(bookmarkStore.load());
        rebuildMenu();
    }
}

Bookmarks::Bookmarks(QMainWindow *window, Bookmarks &owner, QObject *parent)
    : QObject(parent), window(window), shared(&owner), bookmarkStore(owner.bookmarkStore.path())
{
    buildMenu();
    rebuildMenu();
    connect(&owner, &Bookmarks::changed, this, [this] {
        rebuildMenu();
        emit changed();
    });
}

void Bookmarks::buildMenu()
{
    menu = Menus::menu(window, "menuBookmarks", tr("&Bookmarks"));
    bookmarkPageAction = menu->addAction(tr("&Bookmark This Page..."), this, &Bookmarks::bookmarkCurrentPage);
    bookmarkPageAction->setObjectName(QStringLiteral("actionBookmarkPage"));
    bookmarkPageAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    bookmarkPageAction->setEnabled(false);
    manageAction = menu->addAction(tr("&Manage Bookmarks..."), this, &Bookmarks::showManageWindow);
    manageAction->setObjectName(QStringLiteral("actionManageBookmarks"));
    manageAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    menu->addSeparator();
    connect(menu, &QMenu::aboutToShow, this, &Bookmarks::refreshIfChanged);

    // The title prompt: a sheet on the main window.
    prompt = new QDialog(window);
    prompt->setObjectName(QStringLiteral("bookmarkPrompt"));
    prompt->setWindowTitle(tr("Add Bookmark"));
    auto *form = new QFormLayout(prompt);
    titleField = new QLineEdit(prompt);
    titleField->setObjectName(QStringLiteral("bookmarkTitleField"));
    titleField->setAccessibleName(tr("Title"));
    titleField->setMinimumWidth(360);
    titleField->setMaxLength(std::numeric_limits<int>::max());
    addressLabel = new QLabel(prompt);
    addressLabel->setAccessibleName(tr("Address"));
    addressLabel->setTextFormat(Qt::PlainText);
    addressLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    addressLabel->setWordWrap(true);
    form->addRow(tr("&Title:"), titleField);
    form->addRow(tr("Address:"), addressLabel);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, prompt);
    buttons->addButton(tr("Add"), QDialogButtonBox::AcceptRole)->setDefault(true);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, prompt, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, prompt, &QDialog::reject);
    connect(prompt, &QDialog::accepted, this, [this] {
        Bookmark bookmark = pending;
        const QString title = titleField->text().trimmed();
        bookmark.title = title.isEmpty() ? bookmark.address : title;
        change(BookmarkStore::adding(bookmark));
    });

    showAllAction = new QAction(menu);
    showAllAction->setObjectName(QStringLiteral("actionShowAllBookmarks"));
    connect(showAllAction, &QAction::triggered, this, &Bookmarks::showManageWindow);
}

Bookmarks::~Bookmarks()
{
    // A reading in progress stops at once; nothing it found arrives later.
    if (cancelReading)
        cancelReading->store(true);
    if (reader)
        reader->waitForDone();
    // Changes made are all written before the program ends.
    if (writer)
        writer->waitForDone();
}

void Bookmarks::change(const BookmarkStore::Change &change)
{
    if (shared) {
        shared->change(change);
        return;
    }
    bookmarkStore.applyInMemory(change);
    rebuildMenu();
    emit changed();
    if (!writer) {
        writer = new QThreadPool(this);
        writer->setMaxThreadCount(1);
        writer->setExpiryTimeout(-1);
        Process::startAllThreads(writer);
        writerStore = std::make_shared<BookmarkStore>(bookmarkStore.path());
        writerStore->lockTimeoutMs = bookmarkStore.lockTimeoutMs;
    }
    ++savesPending;
    writer->start([this, change, store = writerStore] {
        const BookmarkStore::Outcome outcome = store->update(change);
        // A change refused before the file was read (its lock held by
        // another copy) is undone in the list by what the file holds.
        if (!outcome.ok && !store->hasRead())
            store->load();
        std::optional<QList<Bookmark>> written;
        if (store->hasRead())
            written = store->bookmarks();
        QMetaObject::invokeMethod(this, [this, outcome, written = std::move(written), stamp = store->knownStamp()] {
            --savesPending;
            report(outcome);
            // Changes still on their way would be undone in the list by an
            // earlier writing's; the last one brings them all.
            if (savesPending > 0 || !written)
                return;
            const quint64 before = bookmarkStore.generation();
            bookmarkStore.adoptWritten(*written, stamp);
            if (bookmarkStore.generation() != before) {
                rebuildMenu();
                emit changed();
            }
        }, Qt::QueuedConnection);
    });
}

void Bookmarks::loadInBackground()
{
    // The first reading shows a placeholder; a re-reading keeps the list
    // shown until the new one is in.
    loading = !bookmarkStore.hasRead();
    if (loading)
        rebuildMenu();
    rereading = true;
    if (!reader) {
        reader = new QThreadPool(this);
        reader->setMaxThreadCount(1);
        // Its thread now, while it surely starts: a read whose thread could
        // not start would never end, and closing waits for it.
        Process::startAllThreads(reader);
    }
    cancelReading = std::make_shared<std::atomic<bool>>(false);
    const QString path = bookmarkStore.path();
    reader->start([this, path, cancel = cancelReading, started = bookmarkStore.generation()] {
        BookmarkStore::Snapshot snapshot = BookmarkStore::readSnapshot(path, cancel.get());
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(this, [this, snapshot = std::move(snapshot), started] {
            loading = false;
            rereading = false;
            // A change made meanwhile read the file itself, under its lock.
            if (bookmarkStore.generation() != started)
                return;
            report(bookmarkStore.adopt(snapshot));
            rebuildMenu();
            emit changed();
        }, Qt::QueuedConnection);
    });
}

void Bookmarks::loadStarted(const QString &address, const std::optional<QString> &query)
{
    pageAddress = address;
    pageQuery = query;
    // None: a page that has loaded nothing yet (a new tab) is current.
    bookmarkPageAction->setEnabled(!address.isEmpty());
}

void Bookmarks::addBookmark(const QString &address, const QString &title)
{
    ask(Bookmark{QString(), address, title.isEmpty() ? address : title, std::nullopt});
}

void Bookmarks::bookmarkCurrentPage()
{
    if (pageAddress.isEmpty())
        return;
    QString title = pageName ? pageName() : QString();
    if (title.isEmpty())
        title = pageAddress;
    if (pageQuery)
        title = tr("%1 (search: %2)").arg(title, *pageQuery);
    ask(Bookmark{QString(), pageAddress, title, pageQuery});
}

void Bookmarks::ask(const Bookmark &suggestion)
{
    if (prompt->isVisible())
        return;
    pending = suggestion;
    titleField->setText(suggestion.title);
    titleField->selectAll();
    addressLabel->setText(suggestion.query ? tr("%1\nSearch for: %2").arg(suggestion.address, *suggestion.query)
                                           : suggestion.address);
    if (placeSheet) {
        placeSheet(prompt);
    } else {
        prompt->setWindowModality(Qt::WindowModal);
        prompt->open();
    }
    titleField->setFocus(Qt::OtherFocusReason);
}

void Bookmarks::open(const Bookmark &bookmark)
{
    // As a link is; a search as it was sent, with its query.
    Page *page = currentPage ? currentPage() : nullptr;
    if (!page)
        return;
    page->open(bookmark.address, bookmark.query,
               {bookmark.query ? Page::Reading::Loaded : Page::Reading::Stored, Page::Record::Push});
}

void Bookmarks::refresh()
{
    if (shared) {
        shared->refresh();
        return;
    }
    // The reading or the writing under way brings the list.
    if (loading || savesPending > 0)
        return;
    report(bookmarkStore.load());
    rebuildMenu();
    emit changed();
}

void Bookmarks::refreshIfChanged()
{
    if (shared) {
        shared->refreshIfChanged();
        return;
    }
    if (loading || rereading || savesPending > 0 || !bookmarkStore.changedOnDisk())
        return;
    // Changed by another copy: a large file is read again in the background.
    if (BookmarkStore::stampOf(bookmarkStore.path()).size > ReadAtOnceSize) {
        loadInBackground();
        return;
    }
    report(bookmarkStore.load());
    if (shownGeneration == bookmarkStore.generation())
        return; // the file as the menu shows it: nothing is rebuilt
    rebuildMenu();
    emit changed();
}

void Bookmarks::showManageWindow()
{
    if (!manager)
        manager = new ManageBookmarksWindow(this, window);
    // It opens with the list as read; another copy's changes to a large file
    // are read in the background and come in when they are read.
    refreshIfChanged();
    manager->show();
    manager->raise();
    manager->activateWindow();
}

void Bookmarks::report(const BookmarkStore::Outcome &outcome)
{
    if (outcome.message.isEmpty())
        return;
    // Not modal: the message must not hold up start-up or a running load.
    if (messageBox)
        messageBox->deleteLater();
    messageBox = new QMessageBox(outcome.ok ? QMessageBox::Information : QMessageBox::Warning, tr("Bookmarks"),
                                 outcome.message, QMessageBox::Ok, window);
    messageBox->setAttribute(Qt::WA_DeleteOnClose);
    messageBox->setWindowModality(Qt::NonModal);
    messageBox->show();
}

void Bookmarks::rebuildMenu()
{
    // The window, and its menu with it, may have gone before the list.
    if (!window)
        return;
    qDeleteAll(entryActions);
    entryActions.clear();
    menu->removeAction(showAllAction);
    const QList<Bookmark> &all = store().bookmarks();
    shownGeneration = store().generation();
    if (isLoading()) {
        auto *action = new QAction(tr("Loading bookmarks..."), menu);
        action->setEnabled(false);
        menu->addAction(action);
        entryActions.append(action);
        return;
    }
    for (const Bookmark &bookmark : all.first(std::min<qsizetype>(all.size(), MenuEntries))) {
        // As page text: controls that would reorder or hide the entry
        // written out ("<U+202E>"); a line feed or a tab as a space (a tab
        // starts an entry's shortcut text).
        QString text = Gopher::shownText(bookmark.title);
        text.replace(u'\n', u' ').replace(u'\t', u' ');
        if (text.size() > MenuTitleLength) {
            qsizetype cut = MenuTitleLength - 1;
            if (text.at(cut - 1).isHighSurrogate())
                --cut;
            text = text.first(cut) + QChar(0x2026);
        }
        // "&" would make a mnemonic; "&&" shows one "&".
        auto *action = new QAction(text.replace(u'&', QStringLiteral("&&")), menu);
        action->setToolTip(Gopher::shownToolTip(bookmark.address));
        connect(action, &QAction::triggered, this, [this, bookmark] { open(bookmark); });
        menu->addAction(action);
        entryActions.append(action);
    }
    if (all.size() > MenuEntries) {
        showAllAction->setText(tr("Show All Bookmarks (%L1)...").arg(all.size()));
        menu->addAction(showAllAction);
    }
    menu->setToolTipsVisible(true);
}
