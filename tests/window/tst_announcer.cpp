/*
 * Checks that announcing a message shows a widget whose accessible object has the Notification
 * role and takes the message as its name, while keyboard focus stays in a line edit of the same
 * window. One window serves the whole sequence: hidden at first, then a first message, then a
 * second one replacing it.
 */
#include "window/Announcer.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

// Announcements reach a screen reader as notification objects that show
// themselves, named by what they say, and take no focus.
class AnnouncerTest : public QObject {
    Q_OBJECT
private slots:
    void announcementIsShownNotification()
    {
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *area = new QWidget(&window);
        layout->addWidget(field);
        layout->addWidget(area);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Focus must have arrived before the first message, or the later hasFocus checks would
        // prove nothing.
        field->setFocus();
        QVERIFY(QTest::qWaitFor([&] { return field->hasFocus(); }));

        Announcer announcer(area);
        QWidget *notice = announcer.notice();
        QVERIFY(notice);
        QVERIFY(!notice->isVisible());
        // Fetched once and kept: the same object has to report each new message.
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(notice);
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->parent(), QAccessible::queryAccessibleInterface(area));

        announcer.announce(QStringLiteral("Loaded Top menu, 6 links"));
        QVERIFY(notice->isVisible());
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Loaded Top menu, 6 links"));
        QVERIFY(!iface->state().invisible);
        QVERIFY(!iface->state().focusable);
        QVERIFY(field->hasFocus());
        // Nothing of it takes room or is drawn.
        QCOMPARE(notice->size(), QSize(0, 0));

        announcer.announce(QStringLiteral("3 of 41"));
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("3 of 41"));
        QVERIFY(field->hasFocus());
    }
};

QTEST_MAIN(AnnouncerTest)
#include "tst_announcer.moc"
