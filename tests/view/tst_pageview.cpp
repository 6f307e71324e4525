#include "view/PageView.h"

#include "view/PageBuilder.h"
#include "view/PageLayout.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {

// A page whose freeing is seen from any thread.
struct Page {
    QTextDocument *document = new QTextDocument;
    std::shared_ptr<std::atomic<bool>> freed = std::make_shared<std::atomic<bool>>(false);

    explicit Page(const QString &text)
    {
        document->setPlainText(text);
        auto flag = freed;
        QObject::connect(document, &QObject::destroyed, [flag] { *flag = true; });
    }
};

QString lines(int count, int width)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QString(width, QChar(u'a' + i % 26)) + u'\n';
    return text;
}

void waitForThePool()
{
    QThreadPool::globalInstance()->waitForDone();
}

} // namespace

// The page view shows, replaces and clears built pages; old pages are freed
// off the main thread, and whatever refers to them is told first.
class PageViewTest : public QObject {
    Q_OBJECT
private slots:
    void showingAnotherPageFreesTheOldOne()
    {
        PageView view;
        view.resize(400, 300);
        view.show();
        // The view's own document is its to free, not ours.
        Page first(QStringLiteral("first"));
        view.showPage(first.document);
        QCOMPARE(view.document(), first.document);
        QCOMPARE(first.document->parent(), &view);

        Page second(QStringLiteral("second"));
        // Something still posted to the old page must not reach it once freed.
        QCoreApplication::postEvent(first.document, new QEvent(QEvent::User));
        view.showPage(second.document);
        QCOMPARE(view.document(), second.document);
        QCOMPARE(view.toPlainText(), QStringLiteral("second"));
        waitForThePool();
        QVERIFY(*first.freed);
        QVERIFY(!*second.freed);
        QCoreApplication::sendPostedEvents();

        // The same page shown again stays.
        view.showPage(second.document);
        waitForThePool();
        QVERIFY(!*second.freed);
        QCOMPARE(view.document(), second.document);
    }

    void clearingEmptiesTheView()
    {
        PageView view;
        view.show();
        Page page(QStringLiteral("some text"));
        view.showPage(page.document);
        int told = 0;
        connect(&view, &PageView::pageAboutToBeReplaced, this, [&] { ++told; });
        view.clearPage();
        QVERIFY(view.toPlainText().isEmpty());
        QVERIFY(view.document() != page.document);
        QCOMPARE(told, 1);
        waitForThePool();
        QVERIFY(*page.freed);
        // Once more: the empty page it shows now is freed as well, and the
        // view stays empty.
        QPointer<QTextDocument> empty = view.document();
        view.clearPage();
        waitForThePool();
        QVERIFY(empty.isNull());
        QVERIFY(view.toPlainText().isEmpty());
        // A view that never showed a page empties its own document.
        PageView fresh;
        fresh.setPlainText(QStringLiteral("own"));
        fresh.clearPage();
        QVERIFY(fresh.toPlainText().isEmpty());
    }

    void theOldPageIsLetGoOfBeforeItGoes()
    {
        PageView view;
        view.show();
        Page old(QStringLiteral("old page with a highlight"));
        view.showPage(old.document);
        QTextEdit::ExtraSelection highlight;
        highlight.cursor = QTextCursor(old.document);
        highlight.cursor.setPosition(4, QTextCursor::KeepAnchor);
        view.setExtraSelections({highlight});
        highlight = {};

        int told = 0;
        bool oldStillShown = false;
        bool oldStillThere = false;
        connect(&view, &PageView::pageAboutToBeReplaced, this, [&] {
            ++told;
            oldStillShown = view.document() == old.document;
            oldStillThere = !*old.freed;
        });
        Page next(QStringLiteral("next"));
        view.showPage(next.document);
        QCOMPARE(told, 1);
        QVERIFY(oldStillShown);
        QVERIFY(oldStillThere);
        // No highlight holds on to the page being freed.
        QVERIFY(view.extraSelections().isEmpty());
        waitForThePool();
        QVERIFY(*old.freed);

        // Shown again, the same page is not replaced.
        view.showPage(next.document);
        QCOMPARE(told, 1);
        // A whole page in place of its first screen is a replacement.
        Page whole(QStringLiteral("next, and the rest"));
        view.replaceFirstScreen(whole.document);
        QCOMPARE(told, 2);
        waitForThePool();
        QVERIFY(*next.freed);
    }

    void theWholePageKeepsTheReadersPlace_data()
    {
        QTest::addColumn<int>("anchor");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("wholeLines");
        QTest::addColumn<int>("expectedAnchor");
        QTest::addColumn<int>("expectedPosition");
        // 100 lines of 300 characters and a line break: 30100 characters.
        QTest::newRow("selection") << 3000 << 9050 << 400 << 3000 << 9050;
        QTest::newRow("selection backwards") << 9050 << 3000 << 400 << 9050 << 3000;
        QTest::newRow("cursor only") << 6020 << 6020 << 400 << 6020 << 6020;
        // A whole page shorter than its first screen: held to its end.
        QTest::newRow("past the end") << 100 << 20000 << 50 << 100 << 15050;
    }
    void theWholePageKeepsTheReadersPlace()
    {
        QFETCH(int, anchor);
        QFETCH(int, position);
        QFETCH(int, wholeLines);
        QFETCH(int, expectedAnchor);
        QFETCH(int, expectedPosition);
        PageView view;
        view.setLineWrapMode(QTextEdit::NoWrap);
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        Page first(lines(100, 300));
        view.showPage(first.document);
        // Zoomed in.
        QFont zoomed = view.document()->defaultFont();
        zoomed.setPointSizeF(zoomed.pointSizeF() * 1.5);
        view.document()->setDefaultFont(zoomed);
        QTextCursor cursor(first.document);
        cursor.setPosition(anchor);
        cursor.setPosition(position, QTextCursor::KeepAnchor);
        view.setTextCursor(cursor);
        cursor = {};
        QScrollBar *vertical = view.verticalScrollBar();
        QScrollBar *horizontal = view.horizontalScrollBar();
        QVERIFY(vertical->maximum() > 0 && horizontal->maximum() > 0);
        const int top = vertical->maximum() / 3;
        const int left = horizontal->maximum() / 2;
        vertical->setValue(top);
        horizontal->setValue(left);
        // The whole page comes while the first screen's layout still has
        // its timers running.

        Page whole(lines(wholeLines, 300));
        view.replaceFirstScreen(whole.document);
        QCOMPARE(view.document(), whole.document);
        QCOMPARE(view.document()->defaultFont(), zoomed);
        QCOMPARE(view.textCursor().anchor(), expectedAnchor);
        QCOMPARE(view.textCursor().position(), expectedPosition);
        if (wholeLines >= 100)
            QCOMPARE(vertical->value(), top);
        QCOMPARE(horizontal->value(), left);
        waitForThePool();
        QVERIFY(*first.freed);
    }

    // A page is built for the width the view will have beside its scroll
    // bar: shown, it keeps that width (laying it out for another one first
    // would lay out its lines twice), and the bar comes only when needed.
    void aPageKeepsTheWidthItWasBuiltFor_data()
    {
        QTest::addColumn<int>("lineCount");
        QTest::addColumn<bool>("barShown");
        QTest::newRow("taller than the view") << 400 << true;
        QTest::newRow("shorter") << 3 << false;
    }
    void aPageKeepsTheWidthItWasBuiltFor()
    {
        QFETCH(int, lineCount);
        QFETCH(bool, barShown);
        PageView view;
        view.setLineWrapMode(QTextEdit::WidgetWidth);
        view.resize(500, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QScrollBar *bar = view.verticalScrollBar();
        QVERIFY(!bar->isVisible());
        View::PageStyle style = View::pageStyle(view.palette());
        style.pageWidth = view.viewport()->width() - (barShown ? bar->sizeHint().width() : 0);
        const std::atomic<bool> cancelled{false};
        const View::BuiltPage page =
            View::buildPage(lines(lineCount, 30).toUtf8(), style, View::pageMetrics(style), cancelled, nullptr);
        QVERIFY(page.document);
        auto *layout = qobject_cast<PageLayout *>(page.document->documentLayout());
        QVERIFY(layout);
        const qreal built = layout->wrapWidth();
        int resized = 0;
        connect(layout, &QAbstractTextDocumentLayout::documentSizeChanged, this, [&resized] { ++resized; });
        view.showPage(page.document);
        QCOMPARE(resized, 0);
        QCOMPARE(layout->wrapWidth(), built);
        QCOMPARE(view.verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
        QCoreApplication::processEvents();
        QCOMPARE(bar->isVisible(), barShown);
        QCOMPARE(layout->wrapWidth(), built);
    }

    void aCursorAtTheStartStaysThere()
    {
        PageView view;
        view.show();
        Page first(lines(10, 20));
        view.showPage(first.document);
        Page whole(lines(20, 20));
        view.replaceFirstScreen(whole.document);
        QCOMPARE(view.textCursor().position(), 0);
        QVERIFY(!view.textCursor().hasSelection());
    }
};

QTEST_MAIN(PageViewTest)
#include "tst_pageview.moc"
