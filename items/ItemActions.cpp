#include "items/ItemActions.h"

#include "app/AppDelegate.h"
#include "downloads/DownloadManager.h"
#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"
#include "pictures/PictureWindow.h"
#include "view/PageBuilder.h"
#include "view/SearchLink.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBoxLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMainWindow>
#include <QMenu>
#include <QMetaMethod>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTimer>
#include <QToolTip>

namespace {

// Messages and tooltips show at most this much: a label lays out all it
// holds, and a 200 KB link would stall the window.
constexpr qsizetype MaxShownChars = 2000;

// The first gopher link of dropped data.
QString droppedAddress(const QMimeData *mime)
{
    if (!mime)
        return QString();
    if (mime->hasUrls()) {
        for (const QUrl &url : mime->urls()) {
            if (Gopher::isOwnScheme(url.scheme()))
                return QString::fromUtf8(url.toEncoded());
        }
    }
    if (mime->hasText()) {
        const QString text = mime->text().trimmed();
        if (Gopher::hasOwnScheme(text) && !text.contains(u'\n'))
            return text;
    }
    return QString();
}

// Lines the page view itself makes links of (and moves to with Tab).
bool isViewLink(const Items::MenuItem &item)
{
    return item.hasTarget && (item.type == u'0' || item.type == u'1' || item.type == u'7');
}

bool isDropEvent(QEvent::Type type)
{
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

} // namespace

ItemActions::ItemActions(AppDelegate *controller) : QObject(controller), d(controller)
{
    openExternally = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    downloadManager = new DownloadManager(d->window, this);
    connect(downloadManager, &DownloadManager::message, this, &ItemActions::showMessage);

    // The lines of the last page say nothing about what a new load shows
    // (a large page's first screen comes before pageShown).
    connect(d, &AppDelegate::loadStarted, this, [this] {
        pageIsMenu = false;
        menuText.clear();
        lineIndex.reset();
        indexedDocument = nullptr;
        if (textBuilder)
            textBuilder->cancel();
    });

    QWidget *viewport = d->contentView()->viewport();
    viewport->installEventFilter(this);
    d->contentView()->installEventFilter(this);
    viewport->setMouseTracking(true);
    restingCursor = viewport->cursor();
    // The view resets the pointer when it leaves a link; over a line that
    // acts on a click it stays a hand.
    connect(d->contentView(), &QTextBrowser::highlighted, this, [this](const QUrl &link) {
        if (link.isEmpty() && handOverLine)
            d->contentView()->viewport()->setCursor(Qt::PointingHandCursor);
    });
    d->contentView()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(d->contentView(), &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        contextMenuAt(pos)->popup(d->contentView()->viewport()->mapToGlobal(pos));
    });
    // A new load empties the view: the notice of the last page goes too.
    connect(d->contentView(), &QTextEdit::textChanged, this, [this] {
        if (notice && !notice->isHidden() && d->contentView()->document()->isEmpty() && !noticePending)
            hideNotice();
    });

    // Links dropped on the window or the page.
    d->window->setAcceptDrops(true);
    d->window->installEventFilter(this);
    viewport->setAcceptDrops(true);

    // File menu: Save Page As... and the downloads window.
    if (auto *file = d->window->findChild<QMenu *>(QStringLiteral("menuFile"))) {
        QAction *before = file->actions().size() > 1 ? file->actions().at(1) : nullptr;
        auto *savePage = new QAction(QStringLiteral("Save Page &As..."), file);
        savePage->setObjectName(QStringLiteral("actionSavePageAs"));
        savePage->setShortcut(QKeySequence::Save);
        connect(savePage, &QAction::triggered, this, &ItemActions::savePageAs);
        auto *showDownloads = new QAction(QStringLiteral("&Downloads"), file);
        showDownloads->setObjectName(QStringLiteral("actionDownloads"));
        showDownloads->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+Y")));
        connect(showDownloads, &QAction::triggered, downloadManager, &DownloadManager::showWindow);
        file->insertAction(before, savePage);
        file->insertAction(before, showDownloads);
    }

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
    connect(noticeAsText, &QPushButton::clicked, this, &ItemActions::viewNoticeAsText);
    connect(save, &QPushButton::clicked, this, [this] {
        downloadManager->saveBytes(noticeBytes, Items::safeFileName(Gopher::parseAddress(noticeAddress).selector));
    });
    connect(noticeView, &QPushButton::clicked, this, [this] {
        newPictureWindow()->showBytes(noticeBytes, noticeAddress);
    });
    notice->hide();
    if (auto *layout = qobject_cast<QBoxLayout *>(d->contentView()->parentWidget()->layout())) {
        const int at = layout->indexOf(d->contentView());
        layout->insertWidget(at < 0 ? 0 : at, notice);
    } else {
        notice->setParent(d->contentView()->parentWidget());
    }
}

ItemActions::~ItemActions()
{
    for (const QPointer<PictureWindow> &window : std::as_const(pictures))
        delete window.data();
}

void ItemActions::pageShown(const QString &text, bool isMenu, const QString &address, bool latin1)
{
    pageAddress = address;
    pageIsMenu = isMenu;
    pageLatin1 = latin1;
    menuText = isMenu ? text : QString();
    lineIndex.reset();
    indexedDocument = nullptr;
    if (noticePending) {
        noticePending = false;
        notice->show();
    } else {
        hideNotice();
    }
}

bool ItemActions::looksLikeFile(const QByteArray &bytes)
{
    return Items::sniffFile(bytes) != Items::FileKind::Text;
}

bool ItemActions::offerFile(const QByteArray &bytes, const QString &address)
{
    const Items::FileKind kind = Items::sniffFile(bytes);
    if (kind == Items::FileKind::Text)
        return false;
    noticeBytes = bytes;
    noticeAddress = address;
    const QString what = kind == Items::FileKind::Picture   ? QStringLiteral("a picture")
                         : kind == Items::FileKind::Archive ? QStringLiteral("an archive or document")
                                                            : QStringLiteral("binary data");
    noticeText->setText(QStringLiteral("This address returned a file (%1, %2), not a page.")
                            .arg(what, QLocale::c().formattedDataSize(bytes.size())));
    noticeView->setVisible(kind == Items::FileKind::Picture);
    noticeAsText->setEnabled(true);
    noticePending = true;
    return true;
}

void ItemActions::viewNoticeAsText()
{
    if (noticeBytes.isEmpty())
        return;
    noticeAsText->setEnabled(false);
    if (!textBuilder)
        textBuilder = new PageBuilder(this);
    // Built off the main thread as any page is; a new load cancels it.
    textBuilder->start(noticeBytes, View::pageStyle(d->contentView()->palette()), [this](View::BuiltPage page) {
        if (!page.document)
            return;
        QTextDocument *old = d->contentView()->document();
        page.document->setParent(d->contentView());
        d->contentView()->setDocument(page.document);
        if (old->parent() == d->contentView())
            old->deleteLater();
    });
}

void ItemActions::hideNotice()
{
    notice->hide();
    noticeBytes = QByteArray();
}

const MenuLineIndex *ItemActions::index()
{
    if (!pageIsMenu)
        return nullptr;
    QTextDocument *document = d->contentView()->document();
    if (!lineIndex || indexedDocument != document) {
        lineIndex.emplace(menuText, pageLatin1, pageAddress);
        indexedDocument = document;
    }
    // Only a page laid out exactly as the menu text says is looked up.
    if (document->characterCount() - 1 != lineIndex->renderedLength())
        return nullptr;
    return &*lineIndex;
}

std::optional<Items::MenuItem> ItemActions::itemAt(const QPoint &viewportPos)
{
    const MenuLineIndex *lines = index();
    if (!lines)
        return std::nullopt;
    const QPoint offset(d->contentView()->horizontalScrollBar()->value(), d->contentView()->verticalScrollBar()->value());
    const int position = d->contentView()->document()->documentLayout()->hitTest(viewportPos + offset, Qt::ExactHit);
    if (position < 0)
        return std::nullopt;
    return lines->itemAt(position);
}

bool ItemActions::activate(const Items::MenuItem &item)
{
    switch (Items::actionFor(item)) {
    case Items::Action::None:
        return false;
    case Items::Action::Navigate:
        d->textViewClickedOnLink(d->contentView(), Gopher::buildAddress(Items::addressOf(item)), 0);
        return true;
    case Items::Action::Search:
        d->textViewClickedOnLink(d->contentView(), View::buildSearchLink(item.host, item.port, item.selector, item.scheme == Gopher::Scheme::Gophers), 0);
        return true;
    case Items::Action::Save:
        downloadManager->save(item.host, item.port, item.selector, item.scheme);
        return true;
    case Items::Action::Picture: {
        PictureWindow *window = newPictureWindow();
        window->load(item.host, item.port, item.selector, item.scheme);
        return true;
    }
    case Items::Action::Web:
        openWeb(Items::webAddressOf(item.selector));
        return true;
    case Items::Action::Telnet:
        if (const QString refusal = Items::telnetRefusal(item); !refusal.isEmpty())
            showMessage(QStringLiteral("Quillmere does not open this telnet item: %1.").arg(refusal));
        else
            handOver(Items::telnetUrlOf(item));
        return true;
    }
    return false;
}

void ItemActions::openWeb(const QString &address)
{
    const QUrl url(address);
    if (Gopher::isOwnScheme(url.scheme())) {
        openAddress(address);
        return;
    }
    if (!Items::isAllowedWebScheme(url)) {
        showMessage(QStringLiteral("Quillmere does not open this kind of address: %1").arg(address));
        return;
    }
    handOver(Items::handOverUrl(url));
}

void ItemActions::handOver(const QUrl &url)
{
    const QByteArray encoded = url.toEncoded();
    if (encoded.size() > Items::MaxHandOverBytes) {
        showMessage(QStringLiteral("This address is too long to hand to another program (%1 KB; at most %2 KB): %3...")
                        .arg(encoded.size() / 1024)
                        .arg(Items::MaxHandOverBytes / 1024)
                        .arg(QString::fromUtf8(encoded.left(200))));
        return;
    }
    if (!openExternally(url))
        showMessage(QStringLiteral("No program on this desktop opens %1").arg(url.toString()));
}

bool ItemActions::openAddress(const QString &text)
{
    const QString address = text.trimmed();
    if (!Gopher::hasOwnScheme(address))
        return false;
    // Read as typed into the bar: a standard URL when it is one.
    d->open(address, std::nullopt, {AppDelegate::Reading::Typed, AppDelegate::Record::Push});
    return true;
}

void ItemActions::openOtherScheme(const QString &address)
{
    const QUrl url(address);
    if (Gopher::isOwnScheme(url.scheme()) || !Items::isAllowedWebScheme(url)) {
        showMessage(QStringLiteral("Quillmere cannot open \"%1\" addresses: only gopher, gophers and finger addresses open here, and "
                                   "http, https, gemini, ftp and mailto ones through the desktop (%2).")
                        .arg(Gopher::otherScheme(address), address));
        return;
    }
    if (!openExternally(url))
        showMessage(QStringLiteral("No program on this desktop opens %1").arg(address));
}

PictureWindow *ItemActions::newPictureWindow()
{
    auto *window = new PictureWindow(d->window);
    window->silenceTimeoutMs = downloadManager->silenceTimeoutMs;
    connect(window, &PictureWindow::saveRequested, downloadManager, &DownloadManager::saveBytes);
    pictures.removeAll(nullptr);
    pictures.append(window);
    window->show();
    emit pictureOpened(window);
    return window;
}

QList<PictureWindow *> ItemActions::pictureWindows() const
{
    QList<PictureWindow *> open;
    for (const QPointer<PictureWindow> &window : pictures) {
        if (window)
            open.append(window);
    }
    return open;
}

void ItemActions::showMessage(const QString &text)
{
    // Messages quote names and addresses from servers: never markup, and
    // no character that hides or reorders what they say.
    shownMessage = Gopher::shownText(text);
    if (shownMessage.size() > MaxShownChars)
        shownMessage = shownMessage.left(MaxShownChars) + QStringLiteral("...");
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Quillmere"), shownMessage, QMessageBox::Ok,
                                d->window);
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(QStringLiteral("itemMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void ItemActions::savePageAs()
{
    if (d->response().isEmpty() || !d->goButton->isEnabled())
        return;
    downloadManager->saveResponse(d->response(),
                               Items::safeFileName(Gopher::parseAddress(pageAddress).selector, QStringLiteral("page")));
}

QMenu *ItemActions::contextMenuAt(const QPoint &viewportPos)
{
    auto *menu = new QMenu(d->contentView());
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const std::optional<Items::MenuItem> found = itemAt(viewportPos);
    if (found && found->hasTarget && found->type != u'i' && found->type != u'3') {
        const Items::MenuItem item = *found;
        const Items::Action action = Items::actionFor(item);
        const QString address = Gopher::buildAddress(Items::addressOf(item));
        if (action != Items::Action::None)
            menu->addAction(QStringLiteral("Open"), this, [this, item] { activate(item); });
        if (action == Items::Action::Navigate || action == Items::Action::Save || action == Items::Action::Picture)
            menu->addAction(QStringLiteral("Save As..."), this, [this, item] {
                downloadManager->save(item.host, item.port, item.selector, item.scheme);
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
            menu->setToolTipsVisible(true);
        }
        menu->addAction(QStringLiteral("Copy Standard URL"), this, [item] {
            QApplication::clipboard()->setText(Items::standardUrl(item.host, item.port, item.type, item.selector, item.scheme));
        });
        // Offered only where bookmarks are kept.
        if (isSignalConnected(QMetaMethod::fromSignal(&ItemActions::bookmarkRequested)))
            menu->addAction(QStringLiteral("Bookmark Link..."), this, [this, item, external, address] {
                QString target = external ? Items::targetOf(item) : address;
                // Bookmarks are read as the program wrote them: a web link's
                // gopher URL is kept in Quillmere's form of the item it names.
                if (external && (target.startsWith(u"gopher://", Qt::CaseInsensitive)
                                 || target.startsWith(u"gophers://", Qt::CaseInsensitive))) {
                    target = Gopher::buildAddress(Gopher::readAddress(target).address);
                }
                emit bookmarkRequested(target, item.display);
            });
        menu->addSeparator();
    }
    QAction *copy = menu->addAction(QStringLiteral("Copy"), d->contentView(), &QTextEdit::copy);
    copy->setEnabled(d->contentView()->textCursor().hasSelection());
    menu->addAction(QStringLiteral("Select All"), d->contentView(), &QTextEdit::selectAll);
    menu->addSeparator();
    QAction *savePage = menu->addAction(QStringLiteral("Save Page As..."), this, &ItemActions::savePageAs);
    savePage->setEnabled(!d->response().isEmpty() && d->goButton->isEnabled());
    return menu;
}

bool ItemActions::keyboardStep(bool forward)
{
    const MenuLineIndex *lines = index();
    if (!lines || lines->lineCount() == 0)
        return false;
    const QTextCursor cursor = d->contentView()->textCursor();
    qsizetype line;
    if (forward) {
        const qint64 from = cursor.hasSelection() ? cursor.selectionEnd() : cursor.position();
        line = lines->lineAt(from);
        if (line < 0)
            return false;
        if (lines->startOf(line) < from)
            ++line;
    } else {
        const qint64 from = cursor.hasSelection() ? cursor.selectionStart() : cursor.position();
        line = lines->lineAt(std::min<qint64>(from, lines->renderedLength()) - 1);
        if (line >= 0 && cursor.hasSelection() && lines->startOf(line) >= from)
            --line;
    }
    // The nearest line that acts; the view's own links are the view's to
    // step to (it moves from the selection this leaves).
    for (; line >= 0 && line < lines->lineCount(); line += forward ? 1 : -1) {
        const Items::MenuItem item = lines->item(line);
        if (isViewLink(item))
            return false;
        if (Items::actionFor(item) == Items::Action::None)
            continue;
        QTextCursor select(d->contentView()->document());
        select.setPosition(int(lines->startOf(line)));
        select.setPosition(int(lines->startOf(line) + lines->lengthOf(line)), QTextCursor::KeepAnchor);
        d->contentView()->setTextCursor(select);
        d->contentView()->ensureCursorVisible();
        return true;
    }
    return false;
}

bool ItemActions::keyboardActivate()
{
    const MenuLineIndex *lines = index();
    const QTextCursor cursor = d->contentView()->textCursor();
    if (!lines || !cursor.hasSelection())
        return false;
    const qsizetype line = lines->lineAt(cursor.selectionStart());
    if (line < 0 || lines->startOf(line) != cursor.selectionStart()
        || lines->startOf(line) + lines->lengthOf(line) != cursor.selectionEnd())
        return false;
    const Items::MenuItem item = lines->item(line);
    if (isViewLink(item) || Items::actionFor(item) == Items::Action::None)
        return false;
    QTimer::singleShot(0, this, [this, item] { activate(item); });
    return true;
}

void ItemActions::updatePointer(const QPoint &viewportPos)
{
    QWidget *viewport = d->contentView()->viewport();
    if (!d->contentView()->anchorAt(viewportPos).isEmpty()) {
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

bool ItemActions::eventFilter(QObject *watched, QEvent *event)
{
    if (isDropEvent(event->type())) {
        auto *drop = static_cast<QDropEvent *>(event);
        const QString address = droppedAddress(drop->mimeData());
        if (address.isEmpty())
            return false;
        drop->acceptProposedAction();
        if (event->type() == QEvent::Drop)
            QTimer::singleShot(0, this, [this, address] { openAddress(address); });
        return true;
    }
    if (watched == d->contentView() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        const auto modifiers = key->modifiers() & ~Qt::KeypadModifier;
        if (key->key() == Qt::Key_Tab && modifiers == Qt::NoModifier)
            return keyboardStep(true);
        if (key->key() == Qt::Key_Backtab || (key->key() == Qt::Key_Tab && modifiers == Qt::ShiftModifier))
            return keyboardStep(false);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier)
            return keyboardActivate();
        return false;
    }
    if (watched != d->contentView()->viewport())
        return false;

    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            pressPos = mouse->position().toPoint();
        break;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        if (mouse->button() != Qt::LeftButton || (pos - pressPos).manhattanLength() >= QApplication::startDragDistance()
            || !d->contentView()->anchorAt(pos).isEmpty())
            break;
        // Links of the view (text, directories, searches) take their own path.
        const std::optional<Items::MenuItem> item = itemAt(pos);
        if (item && Items::actionFor(*item) != Items::Action::None)
            QTimer::singleShot(0, this, [this, item = *item] { activate(item); });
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
        const std::optional<Items::MenuItem> item = itemAt(help->pos());
        const QString text = item ? Items::describeAction(*item) : QString();
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), Gopher::shownToolTip(text.left(MaxShownChars)), d->contentView()->viewport());
        return true;
    }
    default:
        break;
    }
    return false;
}
