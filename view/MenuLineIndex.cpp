/*
 * Maps positions on the shown menu page back to lines of the menu text without keeping parsed
 * items. The constructor walks the text once and notes where each shown line starts, on the page
 * and in the text; lineAt searches the first list, and item() parses the line anew from the
 * second. The lengths added up here must match what the page shows, or all later positions shift.
 */
#include "view/MenuLineIndex.h"

#include "base/TextRules.h"
#include "gopher/RequestLine.h"
#include "view/PageRendering.h"

#include <algorithm>

QStringView MenuLineIndex::markerOf(QChar type)
{
    return View::markerOf(type);
}

QStringView MenuLineIndex::markerOf(const Items::MenuItem &item)
{
    return View::markerOf(item.type, item.hasTarget);
}

MenuLineIndex::MenuLineIndex(const QString &menuText, bool latin1, const QString &pageAddress)
    : text(menuText), latin1(latin1), page(Gopher::parseAddress(pageAddress))
{
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(u'\n', start);
        const QStringView raw = end < 0 ? QStringView(text).mid(start) : QStringView(text).sliced(start, end - start);
        const QStringView line = TextRules::trimmed(raw);
        // Skipped lines get no entry, so line numbers count shown lines, not those of the text.
        if (!line.isEmpty() && line != u".") {
            const qsizetype tab = line.indexOf(u'\t', 1);
            // For "1About" followed by a tab, the tab is at 6 and the five characters from 1 give
            // "About".
            const QStringView display = line.sliced(1, (tab < 0 ? line.size() : tab) - 1);
            const bool hasTarget = tab >= 0 && line.indexOf(u'\t', tab + 1) >= 0;
            starts.append(length);
            sources.append(line.data() - text.constData());
            // Every line ends in one character, whatever its name holds (the
            // page writes out what would break it).
            length += View::markerOf(line.front(), hasTarget).size() + View::shownNameLength(display) + 1;
        }
        if (end < 0)
            break;
        start = end + 1;
    }
}

qsizetype MenuLineIndex::lineAt(qint64 position) const
{
    if (position < 0 || position >= length || starts.isEmpty())
        return -1;
    // With starts 0, 10 and 25, position 10 finds the entry 25 at index 2, so the line is 1.
    const auto it = std::upper_bound(starts.cbegin(), starts.cend(), position);
    return (it - starts.cbegin()) - 1;
}

qint64 MenuLineIndex::lengthOf(qsizetype line) const
{
    // The last line has no successor and ends at the total length; the line's ending character is
    // not counted.
    const qint64 end = line + 1 < starts.size() ? starts.at(line + 1) : length;
    return end - starts.at(line) - 1;
}

Items::MenuItem MenuLineIndex::item(qsizetype line) const
{
    // `line` is not checked here; it must be an index such as lineAt returns, not -1.
    const qsizetype from = sources.at(line);
    qsizetype end = text.indexOf(u'\n', from);
    if (end < 0)
        end = text.size();
    Items::MenuItem item = Items::parseMenuLine(TextRules::trimmed(QStringView(text).sliced(from, end - from)));
    if (latin1)
        item.selector = Gopher::selectorFromBytes(item.selector.toLatin1());
    if (item.hasTarget)
        item.scheme = Gopher::linkScheme(page, item.host, item.port);
    return item;
}

std::optional<Items::MenuItem> MenuLineIndex::itemAt(qint64 position) const
{
    const qsizetype line = lineAt(position);
    if (line < 0)
        return std::nullopt;
    return item(line);
}
