/*
 * Keeps the entries in rising id order, which push() ensures by only appending with a fresh id,
 * and which positionOf() relies on for its binary search. The methods that take an id go through
 * positionOf(), so an entry that has gone is handled in one place.
 */
#include "page/BackForwardList.h"

#include <algorithm>

QStringList BackForwardList::addresses() const
{
    QStringList list;
    list.reserve(entries.size());
    for (const Item &item : entries)
        list.append(item.address);
    return list;
}

BackForwardList::Entry BackForwardList::entryAt(std::int64_t position) const
{
    if (position < 0 || position >= entries.size())
        return NoEntry;
    return entries.at(position).id;
}

std::int64_t BackForwardList::positionOf(Entry entry) const
{
    // Ids rise from the oldest entry to the newest.
    if (entry < 0)
        return -1;
    // Ids can have gaps: after 0, 1, 2, 3, going back to 1 and pushing leaves 0, 1, 4. Looking for
    // 2 then lands on 4, and the comparison below rejects it.
    const auto found = std::lower_bound(entries.cbegin(), entries.cend(), entry,
                                        [](const Item &item, Entry id) { return item.id < id; });
    if (found == entries.cend() || found->id != entry)
        return -1;
    return found - entries.cbegin();
}

BackForwardList::Entry BackForwardList::push(const QString &address)
{
    // In an empty list currentIndex is -1, so the range is empty and nothing is erased.
    entries.erase(entries.begin() + (currentIndex + 1), entries.end());
    entries.append({nextId++, address, View::PagePlace()});
    // Each push adds one entry, so dropping one is enough to return to Limit.
    if (entries.size() > Limit)
        entries.removeFirst();
    currentIndex = entries.size() - 1;
    return entries.last().id;
}

bool BackForwardList::moveTo(Entry entry)
{
    const std::int64_t position = positionOf(entry);
    if (position < 0)
        return false;
    // Later entries stay, so Forward still works until the next push.
    currentIndex = position;
    return true;
}

QString BackForwardList::address(Entry entry) const
{
    const std::int64_t position = positionOf(entry);
    return position < 0 ? QString() : entries.at(position).address;
}

View::PagePlace BackForwardList::place(Entry entry) const
{
    const std::int64_t position = positionOf(entry);
    return position < 0 ? View::PagePlace() : entries.at(position).place;
}

void BackForwardList::setPlace(Entry entry, const View::PagePlace &place)
{
    const std::int64_t position = positionOf(entry);
    if (position >= 0)
        entries[position].place = place;
}
