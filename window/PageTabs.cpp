#include "window/PageTabs.h"

#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

#include <utility>

namespace {

// What a tab keeps of its page.
struct TabData {
    QObject *page = nullptr;
    QString address;
    bool busy = false;
};

} // namespace

Q_DECLARE_METATYPE(TabData)

namespace {

TabData dataOf(const QTabBar *bar, int index)
{
    return bar->tabData(index).value<TabData>();
}

QString cut(QStringView text, qsizetype length)
{
    return text.size() <= length ? text.toString() : text.left(length).toString() + QChar(0x2026);
}

} // namespace

PageTabs::PageTabs(QWidget *parent) : QTabBar(parent)
{
    setObjectName(QStringLiteral("pageTabs"));
    // Shown from the second page on: a window of one page looks as before.
    setAutoHide(true);
    setMovable(true);
    setTabsClosable(true);
    setDocumentMode(true);
    setExpanding(false);
    setElideMode(Qt::ElideRight);
    setUsesScrollButtons(true);
    // Tabs are chosen with the keys of the window (Ctrl+Tab, Alt+1...); a
    // focus stop here would change where Tab goes in the window.
    setFocusPolicy(Qt::NoFocus);
}

PageTabs::~PageTabs()
{
    // A page that goes with the bar (one of its children, or its window's)
    // must not reach a bar that is half gone.
    for (int i = 0; i < count(); ++i) {
        if (QObject *page = pageAt(i))
            disconnect(page, nullptr, this, nullptr);
    }
}

QString PageTabs::pageName(const QString &address)
{
    if (address.trimmed().isEmpty())
        return QStringLiteral("New Tab");
    const Gopher::Address parsed = Gopher::parseAddress(cut(address, 64 * 1024));
    QStringView selector = parsed.selector;
    while (selector.endsWith(u'/'))
        selector.chop(1);
    QStringView name = selector.mid(selector.lastIndexOf(u'/') + 1);
    if (name.trimmed().isEmpty())
        name = parsed.host;
    if (name.trimmed().isEmpty())
        name = address;
    return Gopher::shownText(cut(name, MaxNameLength));
}

int PageTabs::addPage(QObject *page, const QString &pageAddress, int at)
{
    // Adding the first tab would make it current; adding later ones never does.
    const int index = insertTab(at < 0 || at > count() ? count() : at, QString());
    setTabData(index, QVariant::fromValue(TabData{page, QString(), false}));
    setAddress(page, pageAddress);
    connect(page, &QObject::destroyed, this, [this, page] { removePage(page); });
    return index;
}

void PageTabs::removePage(QObject *page)
{
    const int index = indexOf(page);
    if (index < 0)
        return;
    disconnect(page, nullptr, this, nullptr);
    removeTab(index);
}

int PageTabs::indexOf(const QObject *page) const
{
    for (int i = 0; i < count(); ++i) {
        if (dataOf(this, i).page == page)
            return i;
    }
    return -1;
}

QObject *PageTabs::pageAt(int index) const
{
    return dataOf(this, index).page;
}

void PageTabs::setAddress(QObject *page, const QString &pageAddress)
{
    const int index = indexOf(page);
    if (index < 0)
        return;
    TabData data = dataOf(this, index);
    data.address = pageAddress;
    setTabData(index, QVariant::fromValue(data));
    showPage(index);
}

QString PageTabs::address(int index) const
{
    return dataOf(this, index).address;
}

void PageTabs::setBusy(QObject *page, bool busy)
{
    const int index = indexOf(page);
    if (index < 0 || dataOf(this, index).busy == busy)
        return;
    TabData data = dataOf(this, index);
    data.busy = busy;
    setTabData(index, QVariant::fromValue(data));
    showPage(index);
}

bool PageTabs::isBusy(int index) const
{
    return dataOf(this, index).busy;
}

void PageTabs::showPage(int index)
{
    const TabData data = dataOf(this, index);
    const QString name = pageName(data.address);
    setTabText(index, name);
    setTabToolTip(index, data.address.isEmpty() ? QString() : Gopher::shownToolTip(cut(data.address, MaxToolTipLength)));
    setTabIcon(index, data.busy ? busyIcon() : QIcon());
#if QT_CONFIG(accessibility)
    setAccessibleTabName(index, data.busy ? QStringLiteral("%1 (loading)").arg(name) : name);
#endif
}

QIcon PageTabs::busyIcon() const
{
    // An open ring in the text colour: the tab's page is loading.
    const int side = 16;
    QPixmap pixmap(side * 2, side * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawArc(QRectF(3, 3, side - 6, side - 6), 90 * 16, 270 * 16);
    painter.end();
    return QIcon(pixmap);
}

QSize PageTabs::tabSizeHint(int index) const
{
    // Long names are cut at a width, the way every tab bar does it.
    QSize size = QTabBar::tabSizeHint(index);
    size.setWidth(std::min(size.width(), fontMetrics().averageCharWidth() * 32));
    return size;
}

QSize PageTabs::minimumTabSizeHint(int index) const
{
    QSize size = QTabBar::minimumTabSizeHint(index);
    size.setWidth(std::min(size.width(), tabSizeHint(index).width()));
    return size;
}

void PageTabs::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        pressedPage = pageAt(tabAt(event->position().toPoint()));
    QTabBar::mousePressEvent(event);
}

void PageTabs::mouseReleaseEvent(QMouseEvent *event)
{
    // A middle click closes a tab, as in every tabbed program.
    if (event->button() == Qt::MiddleButton) {
        if (const int index = tabAt(event->position().toPoint()); index >= 0) {
            emit tabCloseRequested(index);
            return;
        }
    }
    QObject *dragged = event->button() == Qt::LeftButton ? std::exchange(pressedPage, nullptr) : nullptr;
    // Let go well away from the bar (a bar's height above or below it, or
    // past its ends), a tab is dragged out rather than along.
    const QPoint at = event->position().toPoint();
    const bool out = dragged && !rect().adjusted(0, -height(), 0, height()).contains(at);
    const QPoint globalAt = event->globalPosition().toPoint();
    QTabBar::mouseReleaseEvent(event);
    if (out) {
        if (const int index = indexOf(dragged); index >= 0)
            emit tabDraggedOut(index, globalAt);
    }
}

void PageTabs::contextMenuEvent(QContextMenuEvent *event)
{
    // From the keyboard the menu is the current tab's, under it.
    const bool byMouse = event->reason() == QContextMenuEvent::Mouse;
    const int index = byMouse ? tabAt(event->pos()) : currentIndex();
    if (index < 0) {
        event->ignore();
        return;
    }
    event->accept();
    emit tabMenuRequested(index, byMouse ? event->globalPos() : mapToGlobal(tabRect(index).bottomLeft()));
}
