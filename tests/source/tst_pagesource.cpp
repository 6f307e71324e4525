#include "items/ItemActions.h"
#include "loading/LoadControl.h"
#include "page/Page.h"
#include "source/PageSource.h"
#include "support/ToolsSession.h"
#include "view/PageView.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QDialog>
#include <QFrame>
#include <QAccessible>
#include <QTextBrowser>

using namespace ToolsSession;

namespace {

// What the source window shows once it is built.
QString shownSource(AppDelegate &d)
{
    if (!QTest::qWaitFor([&] { return d.pageSource->view() && !d.pageSource->building(); }, TransferWaitMs))
        return QStringLiteral("(not built)");
    return d.pageSource->view()->toPlainText();
}

} // namespace

// View > Page Source: the response as received, as plain text, in a window
// of its own; the page stays as it is.
class PageSourceTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void showsTheResponse_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<QString>("source");
        QTest::newRow("menu") << QByteArray("iWelcome\tfake\t(NULL)\t0\r\n1Docs\t/docs\t127.0.0.1\t70\r\n.\r\n")
                              << QStringLiteral("iWelcome\tfake\t(NULL)\t0\n1Docs\t/docs\t127.0.0.1\t70\n.\n");
        QTest::newRow("text") << QByteArray("Plain <b>text</b> &amp; more\nsecond line\n")
                              << QStringLiteral("Plain <b>text</b> &amp; more\nsecond line\n");
        QTest::newRow("not UTF-8") << QByteArray("caf\xe9\n") << QStringLiteral("caf\u00e9\n");
    }
    void showsTheResponse()
    {
        QFETCH(QByteArray, response);
        QFETCH(QString, source);
        TestGopherServer server;
        server.setDefaultReply("iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/page", response);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/page")));
        QVERIFY(waitIdle(d));
        const QString page = d.contentView()->toPlainText();
        QVERIFY(d.pageSource->action->isEnabled());
        d.pageSource->action->trigger();
        QVERIFY(d.pageSource->window()->isVisible());
        QCOMPARE(shownSource(d), source);
        QCOMPARE(d.pageSource->window()->windowTitle(),
                 QStringLiteral("Page Source \u2014 ") + server.address(QStringLiteral("/page")));
        // A screen reader tells the source from the page.
        QCOMPARE(QAccessible::queryAccessibleInterface(d.pageSource->view())->text(QAccessible::Name),
                 QStringLiteral("Page: Source of ") + server.address(QStringLiteral("/page")));
        // The page itself is as it was.
        QCOMPARE(d.contentView()->toPlainText(), page);
    }

    // Only a complete page has a source: not before the first, not while a
    // page loads (not even with its first screen shown), not after a
    // failure or Stop; the window of an earlier page stays as it was.
    void onlyForACompletePage()
    {
        AppDelegate fresh;
        QVERIFY(!fresh.pageSource->action->isEnabled());

        TestGopherServer server;
        server.setDefaultReply("iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/slow", QByteArray(300 * 1024, 'x') + "\n", TestGopherServer::Ending::KeepOpen);
        server.setReply("/reset", "", TestGopherServer::Ending::Reset);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        QVERIFY(d.pageSource->action->isEnabled());
        d.pageSource->action->trigger();
        QCOMPARE(shownSource(d), QStringLiteral("iRoot\tfake\t(NULL)\t0\n"));

        go(d, server.address(QStringLiteral("/slow")));
        QTRY_VERIFY(d.totalBytesReceived() > 300 * 1024);
        QVERIFY(!d.pageSource->action->isEnabled());
        d.pageSource->show();
        QCOMPARE(shownSource(d), QStringLiteral("iRoot\tfake\t(NULL)\t0\n"));
        d.loadControl->stop();
        QVERIFY(waitIdle(d));
        QVERIFY(!d.pageSource->action->isEnabled());

        go(d, server.address(QStringLiteral("/reset")));
        QVERIFY(waitIdle(d));
        QVERIFY(!d.pageSource->action->isEnabled());
        d.pageSource->show();
        QCOMPARE(shownSource(d), QStringLiteral("iRoot\tfake\t(NULL)\t0\n"));
    }

    // The source is the current page's: a page in the background that
    // loads, or completes, changes nothing; a switch shows the chosen page's.
    void followsTheCurrentPage()
    {
        TestGopherServer server;
        server.setDefaultReply("iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/page", "iOther\tfake\t(NULL)\t0\r\n");
        server.setReply("/slow", QByteArray(300 * 1024, 'x') + "\n", TestGopherServer::Ending::KeepOpen);
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        Page *first = d.page();
        const Page::Opening link(Page::Reading::Stored, Page::Record::Push);
        Page *loading = d.mainWindow->newPage();
        QVERIFY(loading->open(server.address(QStringLiteral("/slow")), std::nullopt, link));
        Page *complete = d.mainWindow->newPage();
        QVERIFY(complete->open(server.address(QStringLiteral("/page")), std::nullopt, link));
        QVERIFY(QTest::qWaitFor([&] { return complete->pageOnShow() && loading->totalBytesReceived() > 300 * 1024; },
                                TransferWaitMs));
        QVERIFY(d.pageSource->action->isEnabled());
        d.pageSource->action->trigger();
        QCOMPARE(shownSource(d), QStringLiteral("iRoot\tfake\t(NULL)\t0\n"));

        d.mainWindow->showPage(loading);
        QVERIFY(!d.pageSource->action->isEnabled());
        d.mainWindow->showPage(complete);
        QVERIFY(d.pageSource->action->isEnabled());
        d.pageSource->action->trigger();
        QCOMPARE(shownSource(d), QStringLiteral("iOther\tfake\t(NULL)\t0\n"));
        QCOMPARE(d.pageSource->window()->windowTitle(),
                 QStringLiteral("Page Source \u2014 ") + server.address(QStringLiteral("/page")));
        d.mainWindow->showPage(first);
        d.pageSource->action->trigger();
        QCOMPARE(shownSource(d), QStringLiteral("iRoot\tfake\t(NULL)\t0\n"));
        QCOMPARE(d.pageSource->window()->windowTitle(), QStringLiteral("Page Source \u2014 ") + server.address());
    }

    // A file: the notice stays with its View as Text; the source window
    // shows the bytes as text beside it.
    void fileBesideItsNotice()
    {
        TestGopherServer server;
        server.setDefaultReply("iRoot\tfake\t(NULL)\t0\r\n");
        server.setReply("/file", QByteArray("text\0with a NUL\n", 16));
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        go(d, server.address(QStringLiteral("/file")));
        QVERIFY(waitIdle(d));
        QVERIFY(d.itemActions->fileNotice()->isVisible());
        d.pageSource->action->trigger();
        QVERIFY(shownSource(d).startsWith(QStringLiteral("text")));
        QVERIFY(shownSource(d).contains(QStringLiteral("with a NUL")));
        QVERIFY(d.itemActions->fileNotice()->isVisible());
        QVERIFY(d.contentView()->toPlainText().isEmpty());
    }
};

QTEST_MAIN(PageSourceTest)
#include "tst_pagesource.moc"
