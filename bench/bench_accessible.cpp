// What a screen reader's questions cost on a very large menu: the link at an
// offset (the item under the caret or the pointer) and the first listing of
// every link (a reader that asks for the children of the page).
// Usage: bench_accessible [items] [queries]
#include "BenchMenu.h"

#include "view/PageAccessible.h"
#include "view/PageRendering.h"
#include "view/PageView.h"

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextBlock>
#include <QTextDocument>

#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int items = argc > 1 ? std::atoi(argv[1]) : 1500000;
    const int queries = argc > 2 ? std::atoi(argv[2]) : 200;
    PageAccessible::install();

    QElapsedTimer timer;
    timer.start();
    const QString text = View::decodeResponse(menuBytes(items));
    auto *document = new QTextDocument;
    const std::int64_t links = View::renderMenu(*document, text, View::pageStyle(QApplication::palette()));
    PageView view;
    view.resize(800, 600);
    view.showPage(document);
    std::printf("menu of %d items, %lld links, built in %.0f ms\n", items, (long long)links, timer.nsecsElapsed() / 1e6);

    QAccessibleInterface *page = QAccessible::queryAccessibleInterface(&view);
    QAccessibleTextInterface *pageText = page->textInterface();
    const int characters = pageText->characterCount();
    // Offsets spread over the whole page, the last lines included.
    std::vector<double> times;
    int found = 0;
    for (int i = 0; i < queries; ++i) {
        const int offset = int((qint64(characters) - 2) * i / std::max(1, queries - 1));
        timer.restart();
        const std::optional<View::PageItem> item = View::pageItemAt(view.document(), offset);
        QAccessibleInterface *link = item ? view.accessibility()->linkAt(item->line.start) : nullptr;
        const QString name = link ? link->text(QAccessible::Name) : QString();
        times.push_back(timer.nsecsElapsed() / 1e6);
        found += !name.isEmpty();
    }
    std::sort(times.begin(), times.end());
    std::printf("link at an offset: %d queries (%d on a link), median %.3f ms, worst %.3f ms (goal < 10 ms)\n", queries,
                found, times[times.size() / 2], times.back());
    std::printf("link objects made: %d of %lld\n", view.accessibility()->linksMade(), (long long)links);

    timer.restart();
    const int children = page->childCount();
    const double firstListing = timer.nsecsElapsed() / 1e6;
    timer.restart();
    page->childCount();
    std::printf("first listing of the links (childCount %d): %.0f ms; again: %.3f ms\n", children, firstListing,
                timer.nsecsElapsed() / 1e6);
    std::printf("link objects made after the listing: %d\n", view.accessibility()->linksMade());
    return 0;
}
