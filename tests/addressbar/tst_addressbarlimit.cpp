/*
 * Checks how the address bar's length limit treats text from two sources. Keys and pastes are sent
 * to the bar of a running session, where a change that would pass MaxTypedLength must leave the
 * text as it was and emit inputRefused once. Text set from code must go in at full length, reach
 * the server unshortened and still accept a deletion.
 */
#include "addressbar/AddressBarLimit.h"
#include "support/ToolsSession.h"

#include <QClipboard>
#include <QSignalSpy>
#include <QTextBrowser>

using namespace ToolsSession;

// What the user puts into the address bar is kept to a length that edits
// quickly; what the program puts there is never cut.
class AddressBarLimitTest : public QObject {
    Q_OBJECT
private slots:
    void init() { resetSettings(); }

    void typedAndPastedText_data()
    {
        QTest::addColumn<int>("already");  // characters in the bar before
        QTest::addColumn<int>("pasted");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("a megabyte pasted") << 20 << 1024 * 1024 << false;
        // With 20 characters present this paste ends at exactly MaxTypedLength; the next row ends
        // one past it, since 20 + MaxTypedLength - 19 is MaxTypedLength + 1.
        QTest::newRow("up to the limit") << 20 << AddressBarLimit::MaxTypedLength - 20 << true;
        QTest::newRow("one past the limit") << 20 << AddressBarLimit::MaxTypedLength - 19 << false;
        QTest::newRow("ordinary address") << 0 << 40 << true;
    }
    void typedAndPastedText()
    {
        QFETCH(int, already);
        QFETCH(int, pasted);
        QFETCH(bool, accepted);
        TestGopherServer server;
        Session s(server, true);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        auto *limit = d.addressBar->findChild<AddressBarLimit *>();
        QVERIFY(limit);
        QSignalSpy refused(limit, &AddressBarLimit::inputRefused);
        const QString before = QString(already, u'a');
        d.addressBar->setText(before);
        d.addressBar->setFocus();
        // Drops any selection and puts the cursor at the end, so the paste adds to the text
        // instead of replacing part of it.
        d.addressBar->end(false);
        QApplication::clipboard()->setText(QString(pasted, u'b'));
        QTest::keyClick(d.addressBar, Qt::Key_V, Qt::ControlModifier);
        if (accepted) {
            QCOMPARE(d.addressBar->text().size(), already + pasted);
            QCOMPARE(refused.size(), 0);
        } else {
            // A refused paste is dropped whole, not cut to the room that was left.
            QCOMPARE(d.addressBar->text(), before);
            QTRY_COMPARE(refused.size(), 1);
            QVERIFY(limit->lastMessage().contains(QStringLiteral("%L1").arg(AddressBarLimit::MaxTypedLength)));
        }
        // A key at the limit is refused the same way.
        if (d.addressBar->text().size() == AddressBarLimit::MaxTypedLength) {
            QTest::keyClick(d.addressBar, Qt::Key_X);
            QCOMPARE(d.addressBar->text().size(), AddressBarLimit::MaxTypedLength);
            // Only the row that fills the bar exactly gets here, and its paste left the count at
            // 0, so the one refusal is the key's.
            QTRY_COMPARE(refused.size(), 1);
        }
    }

    // A link's address longer than the limit goes into the bar whole, loads
    // whole, and can still be edited shorter.
    void longAddressFromTheProgram()
    {
        TestGopherServer server;
        server.setDefaultReply("iLong\tfake\t(NULL)\t0\r\n");
        Session s(server, true);
        AppDelegate &d = s.d;
        QVERIFY(waitIdle(d));
        const QString selector = QStringLiteral("/") + QString(AddressBarLimit::MaxTypedLength * 2, u's');
        d.textViewClickedOnLink(d.contentView(), server.address(selector), 0);
        QCOMPARE(d.addressBar->text(), server.address(selector));
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), selector.toUtf8() + "\r\n");

        d.addressBar->setFocus();
        d.addressBar->end(false);
        // The text stays far over the limit after this key, so the edit has to be accepted for
        // making it shorter.
        QTest::keyClick(d.addressBar, Qt::Key_Backspace);
        QCOMPARE(d.addressBar->text(), server.address(selector).chopped(1));
        QTest::keyClick(d.addressBar, Qt::Key_Return);
        QVERIFY(waitIdle(d));
        QCOMPARE(server.requests.last(), selector.chopped(1).toUtf8() + "\r\n");
    }
};

QTEST_MAIN(AddressBarLimitTest)
#include "tst_addressbarlimit.moc"
