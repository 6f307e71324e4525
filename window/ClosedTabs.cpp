/*
 * Stacks closed tabs at the list's end and signals only when the stack turns empty or stops being
 * so, after the change, so slots see the new state.
 */
#include "window/ClosedTabs.h"

void ClosedTabs::push(const PageRecord &page, int position)
{
    if (page.address.isEmpty() && page.backForward.isEmpty())
        return;
    const bool wasEmpty = tabs.isEmpty();
    tabs.append({page, position});
    // With 26 tabs, the one at index 0 goes.
    if (tabs.size() > Limit)
        tabs.remove(0, tabs.size() - Limit);
    if (wasEmpty)
        emit availabilityChanged(true);
}

std::optional<ClosedTabs::Tab> ClosedTabs::pop()
{
    if (tabs.isEmpty())
        return std::nullopt;
    Tab tab = tabs.takeLast();
    if (tabs.isEmpty())
        emit availabilityChanged(false);
    return tab;
}

void ClosedTabs::clear()
{
    if (tabs.isEmpty())
        return;
    tabs.clear();
    emit availabilityChanged(false);
}
