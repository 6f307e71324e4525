#include "app/AppDelegate.h"
#include "support/TestGopherServer.h"

#include <QApplication>
#include <QAction>
#include <QDialog>
#include <QHash>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>
#include <QTextBrowser>

namespace {

bool waitIdle(AppDelegate &d)
{
    return QTest::qWaitFor([&] { return d.goButton->isEnabled(); }, 20000);
}

} // namespace

// The keyboard works the main window the way a desktop user expects,
// wherever the focus is.
class ShortcutsTest : public QObject {
    Q_OBJECT
private slots:
    void navigationKeys_data()
    {
        QTest::addColumn<bool>("onPage");           // focus on the page view, else in the address bar
        QTest::addColumn<QKeyCombination>("keys");
        QTest::addColumn<QByteArray>("request");    // what the key loads; empty: nothing
        QTest::addColumn<qint64>("index");          // back/forward position afterwards

        for (const bool onPage : {false, true}) {
            const char *where = onPage ? "page" : "address bar";
            QTest::addRow("Alt+Left, %s", where) << onPage << (Qt::AltModifier | Qt::Key_Left) << QByteArray("/page-a\r\n") << qint64(1);
            QTest::addRow("Alt+Right, %s", where) << onPage << (Qt::AltModifier | Qt::Key_Right) << QByteArray("/page-c\r\n") << qint64(3);
            QTest::addRow("Alt+Home, %s", where) << onPage << (Qt::AltModifier | Qt::Key_Home) << QByteArray("\r\n") << qint64(2);
            QTest::addRow("Ctrl+L, %s", where) << onPage << (Qt::ControlModifier | Qt::Key_L) << QByteArray() << qint64(2);
            // Up and Root from /page-b: both lead to the root menu, pushed as a link is.
            QTest::addRow("Alt+Up, %s", where) << onPage << (Qt::AltModifier | Qt::Key_Up) << QByteArray("\r\n") << qint64(3);
            QTest::addRow("Alt+Shift+Up, %s", where) << onPage << (Qt::AltModifier | Qt::ShiftModifier | Qt::Key_Up) << QByteArray("\r\n") << qint64(3);
        }
        // Go: the address shown is loaded again and pushed.
        QTest::newRow("Return, address bar") << false << QKeyCombination(Qt::Key_Return) << QByteArray("/page-b\r\n") << qint64(3);
    }

    void navigationKeys()
    {
        QFETCH(bool, onPage);
        QFETCH(QKeyCombination, keys);
        QFETCH(QByteArray, request);
        QFETCH(qint64, index);

        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        d.homeAddress = server.address();
        d.window->show();
        QApplication::setActiveWindow(d.window);
        QVERIFY(QTest::qWaitForWindowActive(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        // The home page and three more, then one step back: both directions
        // are open.
        for (const char *selector : {"/page-a", "/page-b", "/page-c"}) {
            d.addressBar->setText(server.address(QString::fromLatin1(selector)));
            d.goClicked();
            QVERIFY(waitIdle(d));
        }
        d.backClicked();
        QVERIFY(waitIdle(d));
        QCOMPARE(d.historyIndex(), 2);
        const qsizetype asked = server.requests.size();
        const QString shown = d.addressBar->text();

        QWidget *focus = onPage ? static_cast<QWidget *>(d.contentView()) : d.addressBar;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        QTest::keyClick(focus, keys.key(), keys.keyboardModifiers());
        QVERIFY(waitIdle(d));

        QCOMPARE(d.historyIndex(), index);
        if (request.isEmpty()) {
            QCOMPARE(server.requests.size(), asked);
            QVERIFY(d.addressBar->hasFocus());
            QCOMPARE(d.addressBar->selectedText(), shown); // ready to type over
        } else {
            QCOMPARE(server.requests.size(), asked + 1);
            QCOMPARE(server.requests.last(), request);
        }
    }

    // No key of the main window is bound twice: a clash would leave both
    // actions dead (Qt calls such a key ambiguous).
    void noKeyBoundTwice()
    {
        AppDelegate d;
        QHash<QKeySequence, QString> owners;
        for (QAction *action : d.window->findChildren<QAction *>()) {
            for (const QKeySequence &key : action->shortcuts()) {
                const QString owner = action->objectName().isEmpty() ? action->text() : action->objectName();
                QVERIFY2(!owners.contains(key) || owners.value(key) == owner,
                         qPrintable(QStringLiteral("%1 is bound to %2 and %3")
                                        .arg(key.toString(), owners.value(key), owner)));
                owners.insert(key, owner);
            }
        }
        for (const char *key : {"Alt+Up", "Alt+Shift+Up", "Ctrl+U"})
            QVERIFY2(owners.contains(QKeySequence(QString::fromLatin1(key))), key);
    }

    // Ctrl+U shows the page's source, from the page or the address bar.
    void pageSourceKey_data()
    {
        QTest::addColumn<bool>("onPage");
        QTest::newRow("page") << true;
        QTest::newRow("address bar") << false;
    }
    void pageSourceKey()
    {
        QFETCH(bool, onPage);
        TestGopherServer server;
        server.setDefaultReply("iA page\tfake\t(NULL)\t0\r\n");
        AppDelegate d;
        d.homeAddress = server.address();
        d.window->show();
        QApplication::setActiveWindow(d.window);
        QVERIFY(QTest::qWaitForWindowActive(d.window));
        d.applicationDidFinishLaunching();
        QVERIFY(waitIdle(d));
        QWidget *focus = onPage ? static_cast<QWidget *>(d.contentView()) : d.addressBar;
        focus->setFocus();
        QTRY_VERIFY(focus->hasFocus());
        const QString shown = d.addressBar->text();
        QTest::keyClick(focus, Qt::Key_U, Qt::ControlModifier);
        auto *source = d.window->findChild<QDialog *>(QStringLiteral("pageSourceWindow"));
        QVERIFY(source && source->isVisible());
        QCOMPARE(d.addressBar->text(), shown);
    }

    // Escape closes the update check's waiting window as it does every other
    // sheet and window (their own tests press it there).
    void escapeClosesTheSearchingWindow()
    {
        QTcpServer silent; // takes the connection and never answers
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        AppDelegate d;
        d.updateHost = QStringLiteral("127.0.0.1:%1").arg(silent.serverPort());
        d.updatePublicKey = "RWQ-some-public-key"; // without one there is no check to wait for
        d.updateTimeoutMs = 120000;
        d.window->show();
        d.updateCheckClicked();
        QTRY_VERIFY(d.UpdateSearchingWindow->isVisible());
        QTest::keyClick(d.UpdateSearchingWindow, Qt::Key_Escape);
        QVERIFY(!d.UpdateSearchingWindow->isVisible());
    }
};

QTEST_MAIN(ShortcutsTest)
#include "tst_shortcuts.moc"
