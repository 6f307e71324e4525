/*
 * Gives the lines of one gopher page their behaviour in the view: pointer, tooltip, clicks, keys,
 * context menu and dropped links, plus a notice bar when the response is a file. An event filter
 * on the view and its viewport turns a point or a caret into a menu item through a line index, and
 * the item's action then goes to the page, the downloads, a picture window or the desktop. The
 * index is built from the menu text that pageShown stored, and is dropped as soon as another load
 * starts. A file response needs offerFile first and pageShown after it, because the second call is
 * what reveals the notice. Anything that opens an item from an input event is put off to the event
 * loop, so the view has finished with the event before its page changes.
 */
#include "items/PageItems.h"

#include "items/ItemActions.h"
#include "downloads/DownloadManager.h"
#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"
#include "page/Page.h"
#include "pictures/PictureWindow.h"
#include "view/PageBuilder.h"
#include "view/PageView.h"
#include "view/PageViewInput.h"
#include "view/SearchLink.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

namespace {

// Tooltips show at most this much: a label lays out all it holds, and a
// 200 KB link would stall the window.
constexpr qsizetype MaxShownChars = 2000;

// Lines the page view itself makes links of (and moves to with Tab).
bool isViewLink(const Items::MenuItem &item)
{
    // An item of type '9' with a target gives false here, so its clicks and Tab steps are handled
    // by this class; a '0' with a target gives true and is left to the view.
    return item.hasTarget && (item.type == u'0' || item.type == u'1' || item.type == u'7');
}

// These three event classes derive from QDropEvent, which is what makes the cast in eventFilter
// valid. DragLeave does not derive from it and must stay out of this list.
bool isDropEvent(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

} // namespace

// The page is the QObject parent, so this object goes with it at the latest; the window side is
// used but not owned. The page's view must already exist and sit in a parent widget, since the
// constructor hooks into both.
PageItems::PageItems(Page *owner, ItemActions *windowSide) : QObject(owner), page(owner), shared(windowSide)
{
    // The lines of the last page say nothing about what a new load shows
    // (a large page's first screen comes before pageShown).
    connect(page, &Page::loadStarted, this, [this] {
        pageIsMenu = false;
        menuText.clear();
        lineIndex.reset();
        indexedDocument = nullptr;
        if (textBuilder)
            textBuilder->cancel();
    });
    connect(page, &Page::pageShown, this, &PageItems::pageShown);

    QWidget *viewport = view()->viewport();
    // Both objects are filtered because mouse, tooltip and drop events arrive at the viewport,
    // while key presses arrive at the view.
    viewport->installEventFilter(this);
    view()->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held, and the pointer would not change
    // when merely passing over a line.
    viewport->setMouseTracking(true);
    // Taken before a hand pointer is ever set, so updatePointer can restore it later.
    restingCursor = viewport->cursor();
    // One Tab order over every item that acts: the view's input steps to
    // the lines that act without being links of the view, then to its links.
    input = page->input();
    if (input) {
        input->stepOverLines = [this](bool forward) { return keyboardStep(forward); };
        // The view's own links asked for in a new tab (middle click, Ctrl+click,
        // Ctrl+Return); a window without tabs opens them as a click does.
        connect(input, &PageViewInput::linkActivatedInNewTab, this, [this](const QString &link) {
            // Runs once the input code that emitted the signal has returned. With this object as
            // context, the call is dropped if the page goes first; the link is captured by value
            // because the signal's argument will be gone.
            QTimer::singleShot(0, this, [this, link] {
                if (!shared->opensTabs())
                    page->linkClicked(link);
                else
                    shared->openLinkInNewTab(link);
            });
        });
    }
    // The view resets the pointer when it leaves a link; over a line that
    // acts on a click it stays a hand.
    connect(view(), &QTextBrowser::highlighted, this, [this](const QUrl &link) {
        if (link.isEmpty() && handOverLine)
            view()->viewport()->setCursor(Qt::PointingHandCursor);
    });
    view()->setContextMenuPolicy(Qt::CustomContextMenu);
    // For a scroll area Qt gives this position in viewport coordinates, which is what
    // contextMenuAt and mapToGlobal on the viewport expect. popup returns at once, and the menu
    // deletes itself when it closes.
    connect(view(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        contextMenuAt(pos)->popup(view()->viewport()->mapToGlobal(pos));
    });
    // A new load empties the view: the notice of the last page goes too.
    connect(view(), &QTextEdit::textChanged, this, [this] {
        // With noticePending set, the stored bytes belong to the response about to be shown, so
        // emptying the view must not discard them.
        if (notice && !notice->isHidden() && view()->document()->isEmpty() && !noticePending)
            hideNotice();
    });
    // Links dropped on the page.
    viewport->setAcceptDrops(true);

    // The notice for a response that is a file, above the page.
    notice = new QFrame;
    notice->setObjectName(QStringLiteral("fileNotice"));
    notice->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(notice);
    noticeText = new QLabel;
    noticeText->setWordWrap(true);
    noticeText->setTextFormat(Qt::PlainText);
    auto *save = new QPushButton(QStringLiteral("Save As..."));
    save->setObjectName(QStringLiteral("noticeSaveButton"));
    noticeView = new QPushButton(QStringLiteral("View"));
    noticeView->setObjectName(QStringLiteral("noticeViewButton"));
    // Some texts hold a NUL byte or start like a PDF: the reader may know better.
    noticeAsText = new QPushButton(QStringLiteral("View as Text"));
    noticeAsText->setObjectName(QStringLiteral("noticeTextButton"));
    row->addWidget(noticeText, 1);
    row->addWidget(save);
    row->addWidget(noticeView);
    row->addWidget(noticeAsText);
    connect(noticeAsText, &QPushButton::clicked, this, &PageItems::viewNoticeAsText);
    connect(save, &QPushButton::clicked, this, [this] {
        // Bytes and address are read at the click, so the button serves whichever file was offered
        // last.
        shared->downloads()->saveBytes(noticeBytes, Items::safeFileName(Gopher::parseAddress(noticeAddress).selector));
    });
    connect(noticeView, &QPushButton::clicked, this, [this] {
        shared->newPictureWindow()->showBytes(noticeBytes, noticeAddress);
    });
    notice->hide();
    // The notice takes the view's place in the layout and pushes the view down: with the view at
    // index 1, the notice gets 1 and the view 2. The layout also gives the notice its parent.
    if (auto *layout = qobject_cast<QBoxLayout *>(view()->parentWidget()->layout())) {
        const int at = layout->indexOf(view());
        layout->insertWidget(at < 0 ? 0 : at, notice);
    } else {
        // Without a box layout the notice still needs a parent, or it would open as a window of
        // its own.
        notice->setParent(view()->parentWidget());
    }
}

PageItems::~PageItems()
{
    // Its page may be half destroyed here: only what is still there.
    if (input)
        input->stepOverLines = nullptr;
    // The notice is a child of the view's surroundings, not of this object, so it has to be
    // deleted here. If those widgets went first the pointer is null, and deleting null does
    // nothing.
    delete notice.data();
}

PageView *PageItems::view() const
{
    return page->view();
}

// Decides both whether the menu entry is enabled and whether savePageAs does anything, so the two
// cannot disagree.
bool PageItems::canSavePage() const
{
    // A complete page: its load has ended with its bytes.
    return !page->response().isEmpty() && !page->status().busy;
}

// Takes over what index() will need and settles the notice. After offerFile the pending flag is
// set, so this call shows the notice and clears the flag; the next page shown finds it clear and
// hides the notice.
void PageItems::pageShown(const QString &text, bool isMenu, const QString &, bool latin1)
{
    pageIsMenu = isMenu;
    pageLatin1 = latin1;
    menuText = isMenu ? text : QString();
    // Dropped even if the view kept the same document object, since index() compares only the
    // document pointer and would otherwise go on using the old text.
    lineIndex.reset();
    indexedDocument = nullptr;
    if (noticePending) {
        noticePending = false;
        notice->show();
    } else {
        hideNotice();
    }
}

// Returns false for text and leaves the present notice as it is, so the caller can go on with an
// ordinary page. For other kinds it fills in the notice but does not show it; that waits for
// pageShown.
bool PageItems::offerFile(const QByteArray &bytes, const QString &address)
{
    const Items::FileKind kind = Items::sniffFile(bytes);
    if (kind == Items::FileKind::Text)
        return false;
    noticeBytes = bytes;
    noticeAddress = address;
    const QString what = kind == Items::FileKind::Picture   ? QStringLiteral("a picture")
                         : kind == Items::FileKind::Archive ? QStringLiteral("an archive or document")
                                                            : QStringLiteral("binary data");
    // The C locale keeps the size in one form whatever the user's settings: 2048 bytes read as
    // "2.00 KiB".
    noticeText->setText(QStringLiteral("This address returned a file (%1, %2), not a page.")
                            .arg(what, QLocale::c().formattedDataSize(bytes.size())));
    noticeView->setVisible(kind == Items::FileKind::Picture);
    // viewNoticeAsText disables this button, so each new file has to enable it again.
    noticeAsText->setEnabled(true);
    noticePending = true;
    return true;
}

void PageItems::viewNoticeAsText()
{
    // hideNotice clears the bytes, so a click that comes after it has nothing to build.
    if (noticeBytes.isEmpty())
        return;
    // Stays disabled until the next file is offered, so a second click cannot start the same build
    // again.
    noticeAsText->setEnabled(false);
    // Made at the first use, then kept for later ones; as a child of this object it goes with it.
    if (!textBuilder)
        textBuilder = new PageBuilder(this);
    // Built off the main thread as any page is; a new load cancels it.
    textBuilder->start(noticeBytes, View::pageStyle(view()->palette()), [this](View::BuiltPage page) {
        // A build that yields no document leaves the view as it was.
        if (!page.document)
            return;
        QTextDocument *old = view()->document();
        // The view becomes the owner, so the document lives as long as the view that shows it.
        page.document->setParent(view());
        view()->setDocument(page.document);
        if (old->parent() == view())
            old->deleteLater();
    });
}

// Letting go of the bytes matters as much as hiding the frame: a large response would otherwise
// stay in memory behind an invisible notice.
void PageItems::hideNotice()
{
    notice->hide();
    noticeBytes = QByteArray();
}

// Builds the index at the first question about a page and keeps it for the later ones, as mouse
// moves ask often. Null means that lines cannot be looked up, and callers then treat the page as
// having no items. The pointer leads into a member, so it must not be kept across a load or a
// change of document.
const MenuLineIndex *PageItems::index()
{
    if (!pageIsMenu)
        return nullptr;
    QTextDocument *document = view()->document();
    if (!lineIndex || indexedDocument != document) {
        // The page on show is its last load's (a new load drops the index).
        lineIndex.emplace(menuText, pageLatin1, page->loadAddress());
        indexedDocument = document;
    }
    // Only a page laid out exactly as the menu text says is looked up.
    if (document->characterCount() - 1 != lineIndex->renderedLength())
        return nullptr;
    return &*lineIndex;
}

std::optional<Items::MenuItem> PageItems::itemAt(const QPoint &viewportPos)
{
    const MenuLineIndex *lines = index();
    if (!lines)
        return std::nullopt;
    // hitTest works in document coordinates: a click at (10, 20) with the view scrolled down by
    // 300 is looked up at (10, 320). ExactHit yields -1 off the text, so blank space beside a line
    // is no item.
    const QPoint offset(view()->horizontalScrollBar()->value(), view()->verticalScrollBar()->value());
    const int position = view()->document()->documentLayout()->hitTest(viewportPos + offset, Qt::ExactHit);
    if (position < 0)
        return std::nullopt;
    return lines->itemAt(position);
}

// True means the item was dealt with, which includes a telnet item that was refused with a
// message. Navigate and Search go through the page's linkClicked, the same entry used for the
// view's own links.
bool PageItems::activate(const Items::MenuItem &item)
{
    switch (Items::actionFor(item)) {
    case Items::Action::None:
        return false;
    case Items::Action::Navigate:
        page->linkClicked(Gopher::buildAddress(Items::addressOf(item)));
        return true;
    case Items::Action::Search:
        page->linkClicked(View::buildSearchLink(item.host, item.port, item.selector, item.scheme == Gopher::Scheme::Gophers));
        return true;
    case Items::Action::Save:
        shared->downloads()->save(item.host, item.port, item.selector, item.scheme);
        return true;
    case Items::Action::Picture: {
        PictureWindow *picture = shared->newPictureWindow();
        picture->load(item.host, item.port, item.selector, item.scheme);
        return true;
    }
    case Items::Action::Web:
        shared->openWeb(*page, Items::webAddressOf(item.selector));
        return true;
    case Items::Action::Telnet:
        // A non-empty refusal is the reason itself, and it is put into the message; an empty one
        // lets the URL go to the desktop.
        if (const QString refusal = Items::telnetRefusal(item); !refusal.isEmpty())
            shared->showMessage(QStringLiteral("Quillmere does not open this telnet item: %1.").arg(refusal));
        else
            shared->handOver(Items::telnetUrlOf(item));
        return true;
    }
    return false;
}

// Saves, pictures and telnet items make no page, so they give false even in a window with tabs.
bool PageItems::opensInNewTab(const Items::MenuItem &item) const
{
    if (!shared->opensTabs())
        return false;
    switch (Items::actionFor(item)) {
    case Items::Action::Navigate:
    case Items::Action::Search:
        return true;
    case Items::Action::Web:
        // A "URL:" link to a gopher address is a page; a web one goes to the desktop.
        return Gopher::isOwnScheme(QUrl(Items::webAddressOf(item.selector)).scheme());
    default:
        return false;
    }
}

bool PageItems::activateInNewTab(const Items::MenuItem &item)
{
    // Items that cannot have a tab act as for a plain click, so callers may pass any item without
    // testing it first.
    if (!opensInNewTab(item))
        return activate(item);
    switch (Items::actionFor(item)) {
    case Items::Action::Navigate:
        shared->openLinkInNewTab(Gopher::buildAddress(Items::addressOf(item)));
        break;
    case Items::Action::Search:
        shared->openLinkInNewTab(
            View::buildSearchLink(item.host, item.port, item.selector, item.scheme == Gopher::Scheme::Gophers));
        break;
    // After the test above, only a web link with one of our own schemes can get here.
    default:
        // Read as a gopher URL handed over is.
        shared->openLinkInNewTab(Items::webAddressOf(item.selector).trimmed(), Page::Reading::Typed);
        break;
    }
    return true;
}

void PageItems::savePageAs()
{
    // Checked again because a load may have started between the opening of the menu and the choice
    // of the entry.
    if (!canSavePage())
        return;
    // The bytes as received, kept alive (and mapped) only while they are written.
    shared->downloads()->saveResponse(page->response(),
                                  Items::safeFileName(Gopher::parseAddress(page->loadAddress()).selector, QStringLiteral("page")));
}

// Returns a menu even where no item lies under the point; it then holds only the entries for the
// whole page. The caller has to show it, since it deletes itself on closing and otherwise stays
// with the view.
QMenu *PageItems::contextMenuAt(const QPoint &viewportPos)
{
    auto *menu = new QMenu(view());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::optional<Items::MenuItem> found = itemAt(viewportPos);
    // Information lines ('i') and errors ('3') lead nowhere, so they get no link entries even if
    // the line carries a target.
    if (found && found->hasTarget && found->type != u'i' && found->type != u'3') {
        // The entries run after this function has returned, so they capture copies of the item and
        // not a reference to the local one.
        const Items::MenuItem item = *found;
        const Items::Action action = Items::actionFor(item);
        const QString address = Gopher::buildAddress(Items::addressOf(item));
        if (opensInNewTab(item))
            menu->addAction(QStringLiteral("Open in New Tab"), this, [this, item] { activateInNewTab(item); });
        if (action != Items::Action::None)
            menu->addAction(QStringLiteral("Open"), this, [this, item] { activate(item); });
        // Saves what the item leads to without showing it first. A search is left out because it
        // has no result until a query is given.
        if (action == Items::Action::Navigate || action == Items::Action::Save || action == Items::Action::Picture)
            menu->addAction(QStringLiteral("Save As..."), this, [this, item] {
                shared->downloads()->save(item.host, item.port, item.selector, item.scheme);
            });
        const bool external = action == Items::Action::Web || action == Items::Action::Telnet;
        bool escaped = false;
        const QString copied = Items::copiedAddress(item, &escaped);
        QAction *copyAddress = menu->addAction(QStringLiteral("Copy Address"), this, [copied] {
            QApplication::clipboard()->setText(copied);
        });
        if (escaped) {
            const QString why = QStringLiteral("The address holds control or direction characters or bytes that are not "
                                               "UTF-8: they are copied escaped (%XX), a Gopher item as a standard URL");
            copyAddress->setToolTip(why);
            copyAddress->setStatusTip(why);
            // QMenu does not show the tooltips of its actions unless asked to.
            menu->setToolTipsVisible(true);
        }
        menu->addAction(QStringLiteral("Copy Standard URL"), this, [item] {
            QApplication::clipboard()->setText(Items::standardUrl(item.host, item.port, item.type, item.selector, item.scheme));
        });
        // Offered only where bookmarks are kept.
        if (shared->keepsBookmarks())
            menu->addAction(QStringLiteral("Bookmark Link..."), this, [this, item, external, address] {
                QString target = external ? Items::targetOf(item) : address;
                // Bookmarks are read as the program wrote them: a web link's
                // gopher URL is kept in Quillmere's form of the item it names.
                if (external && (target.startsWith(u"gopher://", Qt::CaseInsensitive)
                                 || target.startsWith(u"gophers://", Qt::CaseInsensitive))) {
                    target = Gopher::buildAddress(Gopher::readAddress(target).address);
                }
                emit shared->bookmarkRequested(target, item.display);
            });
        menu->addSeparator();
    }
    QAction *copy = menu->addAction(QStringLiteral("Copy"), view(), &QTextEdit::copy);
    copy->setEnabled(view()->textCursor().hasSelection());
    menu->addAction(QStringLiteral("Select All"), view(), &QTextEdit::selectAll);
    menu->addSeparator();
    QAction *savePage = menu->addAction(QStringLiteral("Save Page As..."), this, &PageItems::savePageAs);
    savePage->setEnabled(canSavePage());
    return menu;
}

// Moves the selection to the next or previous line that acts, and returns true when it did. False
// leaves the step to the view's own link handling.
bool PageItems::keyboardStep(bool forward)
{
    const MenuLineIndex *lines = index();
    if (!lines || lines->lineCount() == 0)
        return false;
    const QTextCursor cursor = view()->textCursor();
    qsizetype line;
    if (forward) {
        // Starts from the far end of a selection, so the line selected by the last step is not
        // found again.
        const qint64 from = cursor.hasSelection() ? cursor.selectionEnd() : cursor.position();
        line = lines->lineAt(from);
        if (line < 0)
            return false;
        if (lines->startOf(line) < from)
            ++line;
    } else {
        const qint64 from = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
        // Looks at the character before the start: a selection from 6 asks for position 5, which
        // belongs to what comes before it. A caret at 8 in a line starting at 6 asks for 7 and so
        // may select that same line.
        line = lines->lineAt(std::min<qint64>(from, lines->renderedLength()) - 1);
        if (line >= 0 && cursor.hasSelection() && lines->startOf(line) >= from)
            --line;
    }
    // The nearest line that acts; the view's own links are the view's to
    // step to (it moves from the selection this leaves).
    for (; line >= 0 && line < lines->lineCount(); line += forward ? 1 : -1) {
        const Items::MenuItem item = lines->item(line);
        // Stops the search instead of skipping, which keeps the Tab order that of the page. With a
        // '0' link between the caret and a '9' item, this step goes to the view, and the next one
        // starts from the link and reaches the '9'.
        if (isViewLink(item))
            return false;
        if (Items::actionFor(item) == Items::Action::None)
            continue;
        QTextCursor select(view()->document());
        // Selects the line from its first to its last character; keyboardActivate recognises a
        // stepped-to line by exactly this range.
        select.setPosition(int(lines->startOf(line)));
        select.setPosition(int(lines->startOf(line) + lines->lengthOf(line)), QTextCursor::KeepAnchor);
        view()->setTextCursor(select);
        view()->ensureCursorVisible();
        return true;
    }
    return false;
}

// True consumes the key; false lets the view handle Return itself. Without a selection, the
// caret's line is opened whatever its type, links of the view included. With one, only a whole
// line that is not a view link counts.
bool PageItems::keyboardActivate(bool inNewTab)
{
    const MenuLineIndex *lines = index();
    const QTextCursor cursor = view()->textCursor();
    if (!lines)
        return false;
    if (!cursor.hasSelection()) {
        // The caret moved onto an item's line (Up, Down, as a screen reader's
        // user reads the menu): Return opens the item as a click would.
        const qsizetype line = lines->lineAt(cursor.position());
        if (line < 0)
            return false;
        const Items::MenuItem item = lines->item(line);
        if (Items::actionFor(item) == Items::Action::None)
            return false;
        QTimer::singleShot(0, this, [this, item, inNewTab] { inNewTab ? activateInNewTab(item) : activate(item); });
        return true;
    }
    const qsizetype line = lines->lineAt(cursor.selectionStart());
    // The selection must match the line at both ends. For a line starting at 6 with length 4, a
    // selection from 6 to 10 opens it, while 7 to 10 is just marked text.
    if (line < 0 || lines->startOf(line) != cursor.selectionStart()
        || lines->startOf(line) + lines->lengthOf(line) != cursor.selectionEnd())
        return false;
    const Items::MenuItem item = lines->item(line);
    if (isViewLink(item) || Items::actionFor(item) == Items::Action::None)
        return false;
    QTimer::singleShot(0, this, [this, item, inNewTab] { inNewTab ? activateInNewTab(item) : activate(item); });
    return true;
}

// handOverLine records that the hand was set here, so the resting pointer is put back only when
// there is a hand of ours to remove.
void PageItems::updatePointer(const QPoint &viewportPos)
{
    QWidget *viewport = view()->viewport();
    if (!view()->anchorAt(viewportPos).isEmpty()) {
        handOverLine = false; // the view's own link pointer
        return;
    }
    const std::optional<Items::MenuItem> item = itemAt(viewportPos);
    const bool acts = item && Items::actionFor(*item) != Items::Action::None;
    if (acts) {
        handOverLine = true;
        viewport->setCursor(Qt::PointingHandCursor);
    } else if (handOverLine) {
        handOverLine = false;
        viewport->setCursor(restingCursor);
    }
}

// Mouse events are watched but passed on, so selecting text and the view's own links keep working.
// Only drops with a usable address, tooltips and keys that opened an item are consumed.
bool PageItems::eventFilter(QObject *watched, QEvent *event)
{
    if (isDropEvent(event->type())) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString address = ItemActions::droppedAddress(drop->mimeData());
        // Dropped data without a gopher link goes on to the view's own handling.
        if (address.isEmpty())
            return false;
        // The enter and move events must be accepted too, or Qt would not deliver the drop. Only
        // the drop itself loads, with the address copied out of the event's data beforehand.
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            QTimer::singleShot(0, this, [this, address] { ItemActions::openAddressIn(*page, address); });
        return true;
    }
    if (watched == view() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Enter on the number pad carries the keypad modifier; with that masked out it counts as a
        // plain Enter. Shift or Alt still makes the comparison below fail.
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (modifiers == Qt::NoModifier || modifiers == Qt::ControlModifier))
            return keyboardActivate(modifiers == Qt::ControlModifier);
        return false;
    }
    if (watched != view()->viewport())
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::MiddleButton) {
            // Kept for the release, which needs both the place and the button to tell a click from
            // a drag.
            pressPos = mouse->position().toPoint();
            pressButton = mouse->button();
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        // A click is a release of the same button close to the press. With a drag distance of 10,
        // a press at (100, 50) and a release at (104, 53) differ by 7 and count; a release at
        // (106, 55) differs by 11 and is a drag, which selects text.
        if ((mouse->button() != Qt::LeftButton && mouse->button() != Qt::MiddleButton) || mouse->button() != pressButton
            || (pos - pressPos).manhattanLength() >= QApplication::startDragDistance() || !view()->anchorAt(pos).isEmpty())
            break;
        // Links of the view (text, directories, searches) take their own path.
        const std::optional<Items::MenuItem> item = itemAt(pos);
        const bool inNewTab = mouse->button() == Qt::MiddleButton || (mouse->modifiers() & Qt::ControlModifier);
        if (item && Items::actionFor(*item) != Items::Action::None)
            QTimer::singleShot(0, this, [this, item = *item, inNewTab] { inNewTab ? activateInNewTab(item) : activate(item); });
        break;
    }
    case QEvent::MouseMove:
        updatePointer(static_cast<QMouseEvent *>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        handOverLine = false;
        break;
    case QEvent::ToolTip: {
        auto *help = static_cast<QHelpEvent *>(event);
        // The event was sent to the viewport, so its position can go to itemAt unchanged.
        const std::optional<Items::MenuItem> item = itemAt(help->pos());
        const QString text = item ? Items::describeAction(*item) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), Gopher::shownToolTip(text.left(MaxShownChars)), view()->viewport());
        // Consumed even without a text, so the view does not put up a tooltip of its own.
        return true;
    }
    default:
        break;
    }
    return false;
}
