#include "title/WindowTitle.h"

#include "gopher/GopherAddress.h"

#include <QWidget>

namespace {
// Window managers cut titles far shorter than this; the bound only keeps a
// 40,000-character address from travelling to the window system.
constexpr qsizetype MaxAddressLength = 200;
} // namespace

WindowTitle::WindowTitle(QWidget *window, QObject *parent) : QObject(parent), window(window)
{
    window->setWindowTitle(titleFor(QString()));
}

void WindowTitle::loadStarted(const QString &started)
{
    address = started;
    if (window)
        window->setWindowTitle(titleFor(started));
}

QString WindowTitle::titleFor(const QString &address)
{
    const QString program = QStringLiteral("Quillmere");
    if (address.isEmpty())
        return program;
    return nameFor(address) + QStringLiteral(" \u2014 ") + program;
}

QString WindowTitle::nameFor(const QString &address)
{
    QString shown = address;
    if (shown.size() > MaxAddressLength) {
        // Never between the two halves of a surrogate pair.
        qsizetype head = (MaxAddressLength - 1) / 2;
        qsizetype tail = head;
        if (address.at(head - 1).isHighSurrogate())
            --head;
        if (address.at(address.size() - tail).isLowSurrogate())
            --tail;
        shown = address.first(head) + QChar(0x2026) + address.last(tail);
    }
    // Line ends and tabs in an address would break the title bar's one line.
    for (QChar &c : shown) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    return shown;
}

QString WindowTitle::pageNameFor(const QString &address)
{
    if (address.isEmpty())
        return QString();
    const Gopher::Address item = Gopher::parseAddress(address);
    QStringView selector = item.selector;
    while (selector.endsWith(u'/'))
        selector.chop(1);
    const qsizetype slash = selector.lastIndexOf(u'/');
    const QStringView last = selector.sliced(slash + 1);
    // The same shortening and blanking as the title's address.
    return nameFor((last.isEmpty() ? QStringView(item.host) : last).toString());
}
