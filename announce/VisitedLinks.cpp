/*
 * Collects the addresses of finished loads in one set shared by the attached pages, which each
 * view's link test consults before its own page's back/forward list.
 */
#include "announce/VisitedLinks.h"

#include "page/Page.h"
#include "view/PageAccessible.h"
#include "view/PageView.h"

#include <QPointer>

void VisitedLinks::attach(Page *page)
{
    connect(page, &Page::loadFinished, this, [this, page] {
        // As the link was written, and as the page shows it.
        shown.insert(page->loadAddress());
        shown.insert(page->address());
    });
    if (PageView *view = page->view()) {
        // The view keeps this test, so both pointers are guarded: once either object is destroyed,
        // its half simply answers false.
        view->accessibility()->visited = [links = QPointer<VisitedLinks>(this), page = QPointer<Page>(page)](
                                              const QString &address) {
            return (links && links->contains(address)) || (page && page->backForward().addresses().contains(address));
        };
    }
}
