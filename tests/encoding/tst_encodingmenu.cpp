#include "encoding/TextEncodingMenu.h"
#include "support/ToolsSession.h"
#include "view/PagePlace.h"
#include "view/TextDecoding.h"
#include "window/BrowserWindow.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>

using namespace ToolsSession;

namespace {

// "Привет" in KOI8-R; read as ISO 8859-1 it is "ðÒÉ×ÅÔ".
const QByteArray Koi8Greeting = "\xf0\xd2\xc9\xd7\xc5\xd4";

QMenu *encodingMenu(const AppDelegate &d)
{
    return d.window->findChild<QMenu *>(QStringLiteral("menuTextEncoding"));
}

QAction *encodingAction(const AppDelegate &d, View::TextEncoding encoding)
{
    return d.window->findChild<QAction *>(QStringLiteral("actionEncoding-") + View::encodingKey(encoding));
}

QString shownText(const AppDelegate &d)
{
    QString text = d.contentView()->toPlainText();
    text.replace(QChar::LineSeparator, u'\n');
    return text;
}

QString checkedName(const AppDelegate &d)
{
    for (QAction *action : encodingMenu(d)->actions()) {
        if (action->isChecked())
            return action->text();
    }
    return QString();
}

// The link target of the line that shows text.
QString linkOfLine(const AppDelegate &d, const QString &text)
{
    for (QTextBlock block = d.contentView()->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text().contains(text) && it.fragment().charFormat().isAnchor())
                return it.fragment().charFormat().anchorHref();
        }
    }
    return QString();
}

} // namespace

// View > Text Encoding: the page on show read again in another encoding.
class EncodingMenuTest : public QObject {
    Q_OBJECT

private slots:
    void init() { resetSettings(); }

    // The menu lists every encoding in order, Automatic checked by default.
    void menuListsTheEncodings()
    {
        TestGopherServer server;
        Session s(server);
        QVERIFY(waitIdle(s.d));
        QMenu *menu = encodingMenu(s.d);
        QVERIFY(menu);
        QStringList names;
        for (QAction *action : menu->actions()) {
            if (!action->isSeparator()) {
                QVERIFY(action->isCheckable());
                names << action->text();
            }
        }
        QCOMPARE(names, (QStringList{"Automatic", "UTF-8", "ISO 8859-1", "Windows-1252", "CP437", "MacRoman",
                                     "KOI8-R", "Shift_JIS", "EUC-JP", "GB18030"}));
        QCOMPARE(checkedName(s.d), QStringLiteral("Automatic"));
        QCOMPARE(menu->parentWidget(), s.d.window->findChild<QMenu *>(QStringLiteral("menuView")));
    }

    // Choosing an encoding reads the page on show again from the bytes it
    // came with: no new request, no visit, no push; Automatic reads it as
    // before.
    void rereadsWithoutRequest()
    {
        TestGopherServer server;
        server.setReply("/koi8", Koi8Greeting + "\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/koi8")));
        QVERIFY(waitIdle(d));
        QCOMPARE(shownText(d), u"ðÒÉ×ÅÔ\n"_qs);
        const qsizetype requests = server.requests.size();
        const int visits = s.visits();
        const QStringList list = d.history();
        const std::int64_t index = d.historyIndex();
        const QString status = d.statusLabel->text();

        encodingAction(d, View::TextEncoding::Koi8R)->trigger();
        QTRY_COMPARE(shownText(d), u"Привет\n"_qs);
        QVERIFY(waitIdle(d));
        QCOMPARE(checkedName(d), QStringLiteral("KOI8-R"));
        QCOMPARE(View::storedEncoding(u"127.0.0.1"), View::TextEncoding::Koi8R);
        QCOMPARE(server.requests.size(), requests);
        QCOMPARE(s.visits(), visits);
        QCOMPARE(d.history(), list);
        QCOMPARE(d.historyIndex(), index);
        QCOMPARE(d.statusLabel->text(), status);

        encodingAction(d, View::TextEncoding::Automatic)->trigger();
        QTRY_COMPARE(shownText(d), u"ðÒÉ×ÅÔ\n"_qs);
        QCOMPARE(checkedName(d), QStringLiteral("Automatic"));
        QCOMPARE(View::storedEncoding(u"127.0.0.1"), View::TextEncoding::Automatic);
        QCOMPARE(server.requests.size(), requests);
        QCOMPARE(s.visits(), visits);

        // Back leads where it led before.
        d.backClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), QByteArray("\r\n"));
    }

    // The check follows the window's current page: a tab chosen shows its
    // own host's choice, and a choice made in it shows without the menu
    // being opened again.
    void followsTheCurrentTab()
    {
        TestGopherServer server;
        server.setReply("/koi8", Koi8Greeting + "\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/koi8")));
        QVERIFY(waitIdle(d));
        encodingAction(d, View::TextEncoding::Koi8R)->trigger();
        QTRY_COMPARE(shownText(d), u"Привет\n"_qs);
        Page *first = d.page();

        // Another host of the same server: Automatic there.
        const QString other = QStringLiteral("gopher://localhost:%1/koi8").arg(server.port());
        Page *second = d.mainWindow->openInNewTab(other, {Page::Reading::Stored, Page::Record::Push}, false);
        QVERIFY(second);
        QVERIFY(waitIdle(d));
        QCOMPARE(d.page(), second);
        QCOMPARE(checkedName(d), QStringLiteral("Automatic"));
        d.mainWindow->showPage(first);
        QCOMPARE(checkedName(d), QStringLiteral("KOI8-R"));
        d.mainWindow->showPage(second);
        QCOMPARE(checkedName(d), QStringLiteral("Automatic"));
        // Chosen for the tab's host elsewhere (another window's menu) while
        // this tab is on show.
        second->chooseEncoding(View::TextEncoding::Latin1);
        QCOMPARE(checkedName(d), encodingAction(d, View::TextEncoding::Latin1)->text());
    }

    // The choice holds for the host's other pages and the next run; another
    // host keeps Automatic.
    void rememberedPerHost()
    {
        TestGopherServer server;
        server.setReply("/one", Koi8Greeting + "\r\n");
        server.setReply("/two", "\xcd\xc9\xd2\r\n"); // "мир"
        {
            Session s(server);
            AppDelegate &d = s.d;
            QVERIFY(waitIdle(d));
            goStored(d, server.address(QStringLiteral("/one")));
            QVERIFY(waitIdle(d));
            encodingAction(d, View::TextEncoding::Koi8R)->trigger();
            QTRY_COMPARE(shownText(d), u"Привет\n"_qs);
            goStored(d, server.address(QStringLiteral("/two")));
            QVERIFY(waitIdle(d));
            QCOMPARE(shownText(d), u"мир\n"_qs);
            QCOMPARE(checkedName(d), QStringLiteral("KOI8-R"));
        }
        QCOMPARE(View::storedEncoding(u"localhost"), View::TextEncoding::Automatic);
        Session again(server);
        QVERIFY(waitIdle(again.d));
        QCOMPARE(checkedName(again.d), QStringLiteral("KOI8-R"));
        goStored(again.d, server.address(QStringLiteral("/one")));
        QVERIFY(waitIdle(again.d));
        QCOMPARE(shownText(again.d), u"Привет\n"_qs);
    }

    // A menu's display texts are read again; its selectors stay the bytes
    // the server sent.
    void menuKeepsItsSelectors()
    {
        TestGopherServer server;
        server.setReply("/menu", "0" + Koi8Greeting + "\t/\xe9t\xe9\t127.0.0.1\t" + QByteArray::number(server.port())
                                     + "\r\n.\r\n");
        Session s(server);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/menu")));
        QVERIFY(waitIdle(d));
        const QString link = linkOfLine(d, u"ðÒÉ×ÅÔ"_qs);
        QVERIFY(!link.isEmpty());
        encodingAction(d, View::TextEncoding::Koi8R)->trigger();
        QTRY_VERIFY(shownText(d).contains(u"Привет"_qs));
        QCOMPARE(linkOfLine(d, u"Привет"_qs), link);
        const qsizetype requests = server.requests.size();
        QVERIFY(d.textViewClickedOnLink(d.contentView(), link, 0));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.size(), requests + 1);
        QCOMPARE(server.requests.last(), QByteArray("/\xe9t\xe9\r\n"));
    }

    // The reader stays at the same line of a long text.
    void readerKeepsTheirPlace()
    {
        TestGopherServer server;
        QByteArray text;
        for (int i = 0; i < 2000; ++i)
            text += "Line " + QByteArray::number(i) + " caf\xe9\r\n";
        server.setReply("/long", text);
        Session s(server);
        AppDelegate &d = s.d;
        d.window->resize(600, 400);
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/long")));
        QVERIFY(waitIdle(d));
        QScrollBar *bar = d.contentView()->verticalScrollBar();
        QVERIFY(bar->maximum() > 1000);
        bar->setValue(bar->maximum() / 2);
        const View::PagePlace before = View::placeIn(d.contentView());
        QVERIFY(before.top > 0);
        QTextDocument *old = d.contentView()->document();
        encodingAction(d, View::TextEncoding::Windows1252)->trigger();
        QTRY_VERIFY(d.contentView()->document() != old);
        QCOMPARE(View::placeIn(d.contentView()).top, before.top);
    }

    // Chosen while a page is on its way, the choice is how it is read.
    void chosenDuringLoad()
    {
        TestGopherServer server;
        server.setReply("/slow", Koi8Greeting + "\r\n", TestGopherServer::Ending::KeepOpen);
        Session s(server);
        AppDelegate &d = s.d;
        d.transferTimeoutMs = 300; // the open connection ends the load
        QVERIFY(waitIdle(d));
        goStored(d, server.address(QStringLiteral("/slow")));
        QTRY_VERIFY(!server.requests.isEmpty() && server.requests.last() == "/slow\r\n");
        encodingAction(d, View::TextEncoding::Koi8R)->trigger();
        QCOMPARE(checkedName(d), QStringLiteral("KOI8-R"));
        QVERIFY(waitIdle(d));
        QCOMPARE(View::storedEncoding(u"127.0.0.1"), View::TextEncoding::Koi8R);
    }
};

QTEST_MAIN(EncodingMenuTest)
#include "tst_encodingmenu.moc"
