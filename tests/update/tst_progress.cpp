#include "app/AppDelegate.h"
#include "update/WriteOut.h"
#include "UpdateTestSupport.h"

#include <QApplication>
#include <QBuffer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using Reports = QList<WriteOut::Report>;

namespace {

// Every label, bar and button that a window shows lies whole inside it, at
// least as large as it asks to be (a wrapping label: as high as its text
// needs at its width).
void verifyWhole(QWidget *window, const QString &stage)
{
    // Size changes reach the layouts as posted events.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::sendPostedEvents();
    // A failed check returns from this helper alone, not from the test that called it, so the
    // later stages still run.
    QVERIFY2(window->isVisible(), qPrintable(stage));
    int checked = 0;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        if (!widget->isVisible()
            || !(qobject_cast<QLabel *>(widget) || qobject_cast<QProgressBar *>(widget)
                 || qobject_cast<QPushButton *>(widget)))
            continue;
        ++checked;
        QSize needed = widget->sizeHint();
        // The size hint of a wrapping label is just one preferred shape, so such a label is
        // measured by the height its text takes at the width it really has. A bar may be narrower
        // than its hint, down to its minimum.
        if (auto *label = qobject_cast<QLabel *>(widget); label && label->wordWrap())
            needed = QSize(label->minimumSizeHint().width(), label->heightForWidth(label->width()));
        else if (qobject_cast<QProgressBar *>(widget))
            needed.setWidth(widget->minimumSizeHint().width());
        // Taken relative to the window, since a widget's own position counts from its parent,
        // which may be a nested container.
        const QRect drawn(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QString what = QStringLiteral("%1: %2 \"%3\" at %4,%5 %6x%7 in %8x%9, needs %10x%11")
                                 .arg(stage, widget->objectName(),
                                      qobject_cast<QLabel *>(widget) ? qobject_cast<QLabel *>(widget)->text() : QString())
                                 .arg(drawn.x()).arg(drawn.y()).arg(drawn.width()).arg(drawn.height())
                                 .arg(window->width()).arg(window->height())
                                 .arg(needed.width()).arg(needed.height());
        QVERIFY2(window->rect().contains(drawn), qPrintable(what));
        // Lying inside the window is not enough: a layout short of room can squeeze a label, which
        // then cuts off its own text without crossing the edge.
        QVERIFY2(drawn.width() >= needed.width() && drawn.height() >= needed.height(), qPrintable(what));
    }
    // Without this, a window with nothing visible to measure would pass.
    QVERIFY2(checked > 0, qPrintable(stage));
}

} // namespace

class TestProgress : public QObject {
    Q_OBJECT

private slots:
    // The write-out with a clock that advances `step` seconds per reading.
    void writeOut_data()
    {
        // The announced size is in bytes, -1 for none. The list of percentages has one entry per
        // expected report, so an empty list means that no report may come.
        QTest::addColumn<int>("pieces");
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<double>("step");
        QTest::addColumn<QList<double>>("percentages");
        QTest::addColumn<double>("speed");

        const qint64 piece = WriteOut::pieceSize;
        // Steps are exact binary fractions, so that sums compare exactly.
        QTest::newRow("fast disk: no report at all") << 8 << 8 * piece << 0.0 << QList<double>{} << 0.0;
        // Four pieces at 0.015625 s each take 0.0625 s, too short for a report.
        QTest::newRow("whole write-out under the interval")
            << 4 << 4 * piece << 0.015625 << QList<double>{} << 0.0;
        // One piece in 0.125 s at a speed of 0.5 makes 0.0625 megabytes a piece. The next row
        // moves two such pieces in the same 0.125 s, hence the speed of 1.0 and half as many
        // reports.
        QTest::newRow("a report per piece") << 4 << 4 * piece << 0.125 << QList<double>{25, 50, 75, 100} << 0.5;
        QTest::newRow("every second piece") << 4 << 4 * piece << 0.0625 << QList<double>{50, 100} << 1.0;
        // Two of the four pieces are announced, so each piece counts for 50 percent.
        QTest::newRow("more than announced: not capped")
            << 4 << 2 * piece << 0.125 << QList<double>{50, 100, 150, 200} << 0.5;
        QTest::newRow("no size announced") << 2 << qint64(-1) << 0.125 << QList<double>{0, 0} << 0.5;
    }
    void writeOut()
    {
        QFETCH(int, pieces);
        QFETCH(qint64, announced);
        QFETCH(double, step);
        QFETCH(QList<double>, percentages);
        QFETCH(double, speed);

        QByteArray body(pieces * WriteOut::pieceSize - 1000, '\0'); // last piece shorter
        // Neighbouring bytes differ and the pattern repeats after 256 of them, so a shift by a few
        // bytes shows up in the comparison.
        for (qsizetype i = 0; i < body.size(); ++i)
            body[i] = char(i * 31);
        QBuffer file;
        file.open(QIODevice::WriteOnly);
        // Starts at -1, which no count of bytes can be, so the checks fail unless run() sets the
        // counter itself.
        std::atomic<std::int64_t> written{-1};
        double now = 1000.0;
        Reports reports;
        QList<std::int64_t> writtenAtReport;
        // This clock hands out the time before it moves on: the first reading is 1000.0, the
        // second 1000.0 + step.
        QVERIFY(WriteOut::run(body, &file, announced, written, [&] { return now += step, now - step; },
                              [&](const WriteOut::Report &r) {
                                  reports += r;
                                  // Read while the report is being delivered, when the counter
                                  // must already include the bytes that the report speaks of.
                                  writtenAtReport += written.load();
                              }));
        QCOMPARE(file.data(), body);
        QCOMPARE(written.load(), std::int64_t(body.size()));
        QCOMPARE(reports.size(), percentages.size());
        for (qsizetype i = 0; i < reports.size(); ++i) {
            const double expected = announced > 0 ? double(writtenAtReport.at(i)) / announced * 100 : 0;
            QCOMPARE(reports.at(i).percentage, expected);
            QVERIFY(qAbs(reports.at(i).percentage - percentages.at(i)) < 1.0); // the last piece is short
            QCOMPARE(reports.at(i).announced, announced);
            // The last report covers the shorter piece and so shows a lower speed than the table;
            // it is left out.
            if (i + 1 < reports.size()) // full pieces between reports
                QVERIFY(qAbs(reports.at(i).speed - speed) < 1e-9);
        }
    }

    void writeOutWithoutFileStillReports()
    {
        std::atomic<std::int64_t> written{0};
        double now = 0;
        int reports = 0;
        // At 0.2 s a piece, each piece is due a report, as 0.125 s was enough above. Without a
        // device the bytes are still counted.
        QVERIFY(WriteOut::run(QByteArray(3 * WriteOut::pieceSize, 'x'), nullptr, -1, written,
                              [&] { return now += 0.2; }, [&](const WriteOut::Report &) { ++reports; }));
        QCOMPARE(reports, 3);
        QCOMPARE(written.load(), std::int64_t(3 * WriteOut::pieceSize));
    }

    void reportTexts_data()
    {
        QTest::addColumn<qint64>("announced");
        QTest::addColumn<double>("percentage");
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("written");
        QTest::addColumn<QString>("label");
        // A value of -1 stands for the busy bar, whose maximum is 0.
        QTest::addColumn<int>("bar");
        QTest::newRow("percentage") << qint64(1000) << 42.4 << 3.1 << qint64(424) << "42% | 3.10 mb/s" << 42;
        // The bar stops at 100 while the label tells the true figure. QProgressBar ignores a value
        // beyond its range, so 250 handed on unchanged would leave the bar where it was.
        QTest::newRow("past 100") << qint64(1000) << 250.0 << 1.0 << qint64(2500) << "250% | 1.00 mb/s" << 100;
        QTest::newRow("no size: megabytes written") << qint64(-1) << 0.0 << 12.5 << qint64(5 * 1048576)
                                                    << "5.00 MB | 12.50 mb/s" << -1;
        QTest::newRow("size 0 counts as none") << qint64(0) << 0.0 << 0.0 << qint64(1572864)
                                               << "1.50 MB | 0.00 mb/s" << -1;
    }
    // What the window shows for each report the worker posts.
    void reportTexts()
    {
        QFETCH(qint64, announced);
        QFETCH(double, percentage);
        QFETCH(double, speed);
        QFETCH(qint64, written);
        QFETCH(QString, label);
        QFETCH(int, bar);
        AppDelegate d;
        // Starting from a busy bar shows that a known size brings the maximum back to 100.
        d.ProgressUpdate->setRange(0, 0);
        d.updateTransferStarted(announced);
        QCOMPARE(d.progressLabel->text(), QStringLiteral("0% | 0.00 mb/s"));
        QCOMPARE(d.ProgressUpdate->maximum(), announced > 0 ? 100 : 0); // busy without a size
        // The report itself carries no byte count. Without a size the label takes its megabytes
        // from this counter: 1572864 / 1048576 gives 1.50 MB.
        d.updateBytesWritten.store(written);
        d.updateProgressReport(announced, percentage, speed);
        QCOMPARE(d.progressLabel->text(), label);
        if (bar >= 0)
            QCOMPARE(d.ProgressUpdate->value(), bar);
        else
            QCOMPARE(d.ProgressUpdate->maximum(), 0);
        d.updateTransferFinished();
        QCOMPARE(d.progressLabel->text(), QStringLiteral("100% | Installing..."));
    }

    // Every text of every update window is whole at each stage: the offer
    // window grows as its progress text and bar appear and their texts change.
    void windowTextsStayWhole_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::newRow("9 pt") << 9;
        QTest::newRow("14 pt") << 14;
        QTest::newRow("20 pt") << 20;
    }
    void windowTextsStayWhole()
    {
        QFETCH(int, pointSize);
        const QFont appFont = QApplication::font();
        const auto restoreFont = qScopeGuard([&] { QApplication::setFont(appFont); });
        QFont font = appFont;
        font.setPointSize(pointSize);
        QApplication::setFont(font);
        UpdateTest::HttpServer server;
        server.routes["/downloads/Quillmere-Alpha.dmg"].hang = true; // the update waits for its first answer
        AppDelegate d;
        d.updateHost = server.host();

        d.UpdateSearchingWindow->show();
        verifyWhole(d.UpdateSearchingWindow, QStringLiteral("checking"));
        d.UpdateSearchingWindow->hide();
        d.UpdateNoNewWindow->show();
        verifyWhole(d.UpdateNoNewWindow, QStringLiteral("up to date"));
        d.UpdateNoNewWindow->hide();
        // The answers with words of their own.
        d.updaterbasegui = true;
        d.updateCheckFinished(AppDelegate::UpdateCheckOutcome::Failed, QString(),
                              QStringLiteral("The update server updates.quillmere.example.org:65535 closed the "
                                             "connection before it had answered."));
        verifyWhole(d.UpdateNoNewWindow, QStringLiteral("could not check"));
        d.UpdateNoNewWindow->hide();
        d.updaterbasegui = true;
        d.updateCheckFinished(AppDelegate::UpdateCheckOutcome::Off, QString(),
                              QStringLiteral("It was built without a key to check updates with."));
        verifyWhole(d.UpdateNoNewWindow, QStringLiteral("does not update itself"));
        d.UpdateNoNewWindow->hide();

        d.UpdateWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(d.UpdateWindow));
        verifyWhole(d.UpdateWindow, QStringLiteral("offer"));
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QCOMPARE(d.progressLabel->text(), QStringLiteral("Connecting..."));
        verifyWhole(d.UpdateWindow, QStringLiteral("connecting"));
        d.updateTransferStarted(1000);
        verifyWhole(d.UpdateWindow, QStringLiteral("started"));
        d.updateProgressReport(1000, 250, 12345.67);
        verifyWhole(d.UpdateWindow, QStringLiteral("percentage"));
        d.updateBytesWritten.store(std::int64_t(1) << 40);
        d.updateProgressReport(-1, 0, 99999.99);
        verifyWhole(d.UpdateWindow, QStringLiteral("no size"));
        d.updateTransferFinished();
        verifyWhole(d.UpdateWindow, QStringLiteral("installing"));
        d.progressLabel->setText(QStringLiteral("Restarting...")); // what the restart shows before the end
        verifyWhole(d.UpdateWindow, QStringLiteral("restarting"));
        d.updateFailed();
        verifyWhole(d.UpdateWindow, QStringLiteral("failed"));
    }

    // An image the server makes too large (endless, announced as too large,
    // larger than it may be without saying), or one that would fill the
    // disk, or no folder to save it in: the update fails in its one text
    // with the reason as the label's tooltip, holds no more than a piece in
    // memory and leaves nothing in the download folder.
    void imageLimits_data()
    {
        QTest::addColumn<bool>("endless");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sendLength");
        QTest::addColumn<qint64>("keepFree");
        QTest::addColumn<bool>("folder");
        QTest::addColumn<bool>("fetched"); // a GET was sent
        QTest::addColumn<QString>("reason");

        const QString tooLarge = QStringLiteral("The update is larger than 1 MB.");
        QTest::newRow("endless image") << true << 0 << false << qint64(0) << true << true << tooLarge;
        QTest::newRow("announced larger than the limit")
            << false << (2 << 20) << true << qint64(0) << true << false << tooLarge;
        QTest::newRow("larger than the limit, unannounced")
            << false << (2 << 20) << false << qint64(0) << true << true << tooLarge;
        QTest::newRow("the disk would fill") << false << (256 << 10) << true << (qint64(1) << 62) << true << true
                                             << QStringLiteral("The disk would have less than 4 EB free.");
        QTest::newRow("no download folder") << false << (256 << 10) << true << qint64(0) << false << false
                                            << QStringLiteral("The update cannot be saved in");
    }
    void imageLimits()
    {
        QFETCH(bool, endless);
        QFETCH(int, size);
        QFETCH(bool, sendLength);
        QFETCH(qint64, keepFree);
        QFETCH(bool, folder);
        QFETCH(bool, fetched);
        QFETCH(QString, reason);

        const QByteArray imagePath = "/downloads/Quillmere-Alpha.dmg";
        QTemporaryDir tmp;
        const QString downloads = tmp.filePath(QStringLiteral("home/Downloads"));
        if (folder)
            QVERIFY(QDir().mkpath(downloads));
        UpdateTest::HttpServer server;
        UpdateTest::HttpServer::Route &route = server.routes[imagePath];
        route.body = endless ? QByteArray("hsqs") : QByteArray(size, 'i');
        route.sendLength = sendLength;
        route.endless = endless;
        AppDelegate d;
        d.updateHost = server.host();
        d.updateHomeFolder = tmp.filePath(QStringLiteral("home"));
        d.updateImageMaxBytes = 1 << 20;
        d.updateKeepFreeBytes = keepFree;
        d.UpdateWindow->show();
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(d.UpdateButton->isEnabled(), 20000);
        QCOMPARE(d.progressLabel->text(), QStringLiteral("Update failed."));

        QStringList methods;
        for (const auto &request : server.requests)
            methods += QString::fromLatin1(request.method);
        const QStringList expected = fetched ? QStringList{QStringLiteral("HEAD"), QStringLiteral("GET")}
                                             : QStringList{QStringLiteral("HEAD")};
        QCOMPARE(methods, expected);
        if (endless) // left after the limit, give or take what the network buffers
            QVERIFY2(server.sent.value(imagePath) < qint64(16) << 20,
                     qPrintable(QString::number(server.sent.value(imagePath))));
        // Nor is a missing folder made.
        const QDir left(folder ? downloads : tmp.path());
        QCOMPARE(left.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System), QStringList());
        QVERIFY2(d.progressLabel->toolTip().startsWith(reason), qPrintable(d.progressLabel->toolTip()));
    }

    // An unreachable server fails the update; pressing Update again starts over.
    void failureAndSecondAttempt()
    {
        AppDelegate d;
        d.updateHost = UpdateTest::closedHost();
        d.UpdateWindow->show();
        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QCOMPARE(d.progressLabel->text(), QStringLiteral("Connecting..."));
        // Both buttons are locked while an attempt runs, so another click cannot start a second
        // one beside it.
        QVERIFY(!d.UpdateButton->isEnabled());
        QVERIFY(!d.LaterButton->isEnabled());
        QVERIFY(d.ProgressUpdate->isVisible());
        QCOMPARE(d.ProgressUpdate->maximum(), 0);
        // Busy: the window stays, so that the outcome can be seen.
        QTest::keyClick(d.UpdateWindow, Qt::Key_Escape);
        QVERIFY(d.UpdateWindow->isVisible());

        // The failure arrives through the event loop, which this check keeps running while it
        // waits.
        QTRY_COMPARE(d.progressLabel->text(), QStringLiteral("Update failed."));
        QVERIFY(d.UpdateButton->isEnabled());
        QVERIFY(d.LaterButton->isEnabled());
        QVERIFY(!d.ProgressUpdate->isVisible());
        // After a failure both pictures show; the next attempt hides the error picture and keeps
        // the other.
        QVERIFY(d.ErrImage->isVisible());
        QVERIFY(d.NrmlImage->isVisible());
        QVERIFY(d.progressLabel->isVisible());

        QTest::mouseClick(d.UpdateButton, Qt::LeftButton);
        QCOMPARE(d.progressLabel->text(), QStringLiteral("Connecting..."));
        QVERIFY(!d.ErrImage->isVisible());
        QVERIFY(d.NrmlImage->isVisible());
        QTRY_COMPARE(d.progressLabel->text(), QStringLiteral("Update failed."));
        QTest::keyClick(d.UpdateWindow, Qt::Key_Escape);
        QVERIFY(!d.UpdateWindow->isVisible());
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
