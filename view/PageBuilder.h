#pragma once

#include "view/PageRendering.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QTextDocument;
class QThreadPool;

namespace View {

// Row height and character width of the page font, measured on the thread
// that draws.
struct PageMetrics {
    qreal rowHeight = 0;
    qreal charWidth = 0;
};
PageMetrics pageMetrics(const PageStyle &style);

struct BuiltPage {
    QTextDocument *document = nullptr; // owned by the receiver; null when cancelled or failed
    bool menu = false;
    std::int64_t links = 0;
    bool outOfMemory = false;
    bool tooManyItems = false; // a menu of more than MaxMenuItems
    QString menuText;          // the decoded text of a menu
};

// Each menu item costs the document several hundred bytes (its own format
// and link); a menu of more items is not shown.
inline constexpr std::int64_t MaxMenuItems = 1500000;

// Decodes a response, tests it and renders it into a new document with a
// page layout, piece by piece: no second whole copy of the response, and a
// cancel flag that is looked at between the pieces. Runs on any thread; the
// document is moved to `owner` (a thread) before it is returned.
BuiltPage buildPage(const QByteArray &bytes, const PageStyle &style, const PageMetrics &metrics,
                    const std::atomic<bool> &cancelled, class QThread *owner);

// The menu test over the decoded response, without decoding all of it: lines
// of blanks (in every decoding) are passed over as the test does, and at most
// the lines up to the fifteenth examined one are decoded.
bool responseLooksLikeMenu(const QByteArray &bytes, bool utf8);

} // namespace View

// Builds pages on a thread of its own, one at a time in effect: a new build
// or cancel() makes any earlier build stop at its next piece and drops its
// result, so nothing of an old page arrives afterwards.
class PageBuilder : public QObject {
    Q_OBJECT
public:
    explicit PageBuilder(QObject *parent = nullptr);
    ~PageBuilder() override;

    using Done = std::function<void(View::BuiltPage)>;
    // done runs on this object's thread, only if the build is still current.
    void start(const QByteArray &bytes, const View::PageStyle &style, Done done);
    void cancel();
    bool building() const { return current != nullptr; }

private:
    QThreadPool *pool;
    std::shared_ptr<std::atomic<bool>> current;
};
