/*
 * Puts two pages in one window and reads what their shared announcer displays. Window gives each
 * page its own PageAnnouncements with a callback that tells whether the page is current, so a test
 * changes who is heard by reassigning current. Notices are read with said() and cleared with
 * forget() before silence is expected. The last test follows keyboard focus instead.
 */
#include "announce/PageAnnouncements.h"

#include "failures/FailureNotice.h"
#include "page/Page.h"
#include "support/TestGopherServer.h"
#include "view/PageView.h"
#include "view/PageViewInput.h"
#include "window/Announcer.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTcpServer>
#include <QTest>

#include <memory>

namespace {

// The system picks a free port, which is read before the local server is destroyed on return;
// after that nothing listens there and a connection is refused.
quint16 refusingPort()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost);
    return closed.serverPort();
}

// Two pages of one window with one announcer, as tabs will have them; the
// current one is `current`.
struct Window {
    QWidget window;
    QLineEdit *field = new QLineEdit;
    PageView *viewA = new PageView;
    PageView *viewB = new PageView;
    // Declared after window, so the pages are destroyed before it and the views it holds.
    std::unique_ptr<Page> a;
    std::unique_ptr<Page> b;
    Announcer *announcer = nullptr;
    Page *current = nullptr;

    Window()
    {
        auto *row = new QHBoxLayout(&window);
        row->addWidget(field);
        row->addWidget(viewA);
        row->addWidget(viewB);
        announcer = new Announcer(&window);
        a = std::make_unique<Page>(viewA, &window);
        b = std::make_unique<Page>(viewB, &window);
        current = a.get();
        for (Page *page : {a.get(), b.get()}) {
            QObject::connect(&page->searchPrompt(), &SearchPrompt::sheetRequested, &window, [](QDialog *) {});
            // Gives every load a known title, which the expected "Loaded Top menu" texts rely on.
            QObject::connect(page, &Page::loadStarted, page->view(),
                             [view = page->view()](const QString &address) { view->setPageTitle(QStringLiteral("Top menu"), address); });
            // The callback reads current at each call, not once at construction; page is captured
            // by value because the loop variable is gone by then.
            new PageAnnouncements(page, announcer, new FailureNotice(page), [this, page] { return page == current; });
        }
        window.resize(900, 400);
        window.show();
        window.activateWindow();
    }

    // A hidden notice reads as silence, whatever text it still holds.
    QString said() const { return announcer->notice()->isVisible() ? announcer->notice()->accessibleName() : QString(); }
    void forget() { announcer->notice()->hide(); }
};

// Returns true once the load ends, in success or failure, and false if open() declines or 20
// seconds pass. The signals are connected before open() so that an end reported during the call is
// not missed.
bool load(Page &page, const QString &address)
{
    bool ended = false;
    const auto end = [&] { ended = true; };
    // Destroyed before ended, which cuts the connections, so a late signal cannot write to a dead
    // local.
    QObject guard;
    QObject::connect(&page, &Page::loadFinished, &guard, end);
    QObject::connect(&page, &Page::loadFailed, &guard, end);
    if (!page.open(address, std::nullopt, {Page::Reading::Stored, Page::Record::Push}))
        return false;
    return QTest::qWaitFor([&] { return ended; }, 20000);
}

} // namespace

class PageAnnouncementsTest : public QObject {
    Q_OBJECT

private slots:
    // Loads and failures of the current page are said; those of a page
    // behind it are not.
    void onlyTheCurrentPageIsHeard()
    {
        TestGopherServer server;
        const QByteArray host = "\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n";
        // Seven item lines, but the "i" line is plain text and not a link, so 6 links are
        // expected.
        server.setReply("/six", "iHello\t\terror.host\t1\r\n0One\t/1" + host + "1Two\t/2" + host + "7Three\t/3" + host
                                    + "0Four\t/4" + host + "1Five\t/5" + host + "0Six\t/6" + host + ".\r\n");
        server.setReply("/one", "0One\t/1" + host + ".\r\n");
        const QString refused = QStringLiteral("gopher://127.0.0.1:%1/1/x").arg(refusingPort());
        Window w;

        QVERIFY(load(*w.a, server.address(QStringLiteral("/six"))));
        QCOMPARE(w.said(), QStringLiteral("Loaded Top menu, 6 links"));
        QVERIFY(load(*w.a, server.address(QStringLiteral("/one"))));
        QCOMPARE(w.said(), QStringLiteral("Loaded Top menu, 1 link"));

        w.forget();
        QVERIFY(load(*w.b, server.address(QStringLiteral("/six"))));
        QCOMPARE(w.said(), QString());
        QVERIFY(load(*w.b, refused));
        QCOMPARE(w.said(), QString());

        w.current = w.b.get();
        QVERIFY(load(*w.b, refused));
        QVERIFY2(w.said().startsWith(QLatin1String("Failed: Connection refused by 127.0.0.1")), qPrintable(w.said()));
    }

    // The search prompt says which search it asks for as it opens.
    void searchPromptIsSaid()
    {
        Window w;
        w.a->searchPrompt().ask({QStringLiteral("127.0.0.1"), 7070, QStringLiteral("/find"), Gopher::Scheme::Gopher});
        // Read without waiting, so the prompt has to be announced before ask() returns.
        QVERIFY2(w.said().startsWith(QLatin1String("Search ")), qPrintable(w.said()));
        QVERIFY2(w.said().contains(QLatin1String("127.0.0.1:7070")), qPrintable(w.said()));
        QVERIFY2(w.said().contains(QLatin1String("/find")), qPrintable(w.said()));
        w.forget();
        w.b->searchPrompt().ask({QStringLiteral("127.0.0.1"), 7070, QStringLiteral("/find"), Gopher::Scheme::Gopher});
        QCOMPARE(w.said(), QString());
    }

    // After a load started by a link of the page, the focus is back on the
    // page; a load started elsewhere leaves the focus where it is.
    void focusReturnsAfterALinksLoad()
    {
        TestGopherServer server;
        server.setReply("/one", "0One\t/1\t127.0.0.1\t" + QByteArray::number(server.port()) + "\r\n.\r\n");
        Window w;
        // QApplication::focusWidget() is null until the window is active, so the focus checks
        // depend on this wait.
        QVERIFY(QTest::qWaitForWindowActive(&w.window));

        w.field->setFocus();
        QVERIFY(load(*w.a, server.address(QStringLiteral("/one"))));
        QCOMPARE(QApplication::focusWidget(), w.field);

        auto *input = w.viewA->findChild<PageViewInput *>();
        QVERIFY(input);
        bool ended = false;
        // The link starts this load, so load() cannot be used and its end is watched here.
        // Connecting after the first load keeps that one from setting the flag.
        connect(w.a.get(), &Page::loadFinished, this, [&] { ended = true; });
        emit input->linkActivated(server.address(QStringLiteral("/one")), 0);
        // The page was left while it loaded.
        w.field->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 20000));
        QCOMPARE(QApplication::focusWidget(), w.viewA);
    }
};

QTEST_MAIN(PageAnnouncementsTest)
#include "tst_pageannouncements.moc"
