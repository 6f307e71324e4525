#include "page/PageRecord.h"

bool PageRecord::isConsistent() const
{
    if (backForward.size() > BackForwardList::Limit)
        return false;
    if (backForward.isEmpty())
        return index == -1;
    return index >= 0 && index < backForward.size();
}

void PageRecord::takeBackForward(const BackForwardList &list)
{
    backForward.clear();
    for (qsizetype i = 0; i < list.count(); ++i) {
        const BackForwardList::Entry entry = list.entryAt(i);
        backForward.append({list.address(entry), list.place(entry)});
    }
    index = list.index();
}

BackForwardList PageRecord::backForwardList() const
{
    BackForwardList list;
    for (const Entry &entry : backForward)
        list.setPlace(list.push(entry.address), entry.place);
    // An index that names no entry (a record that is not consistent) leaves
    // the newest entry current, as pushing them did.
    list.moveTo(list.entryAt(index));
    return list;
}
