/*
 * Feeds harmful, broken and ordinary pictures to PictureWindow and checks that each ends in an
 * image or a message, and that a decode that never returns holds up neither other windows, the
 * global thread pool, nor quitting. Stuck decodes are made by replacing a window's decoder with
 * one that waits on a Gate, which a test opens itself or through Releaser when it returns early.
 * For the quitting case the program starts itself again with an environment variable set, and main
 * then runs quitWhileDecoding instead of the tests. A FIFO without a writer stands for a file
 * whose reading would block.
 */
#include "pictures/PictureDecoder.h"
#include "pictures/PictureTask.h"
#include "pictures/PictureWindow.h"
#include "support/TestGopherServer.h"
#include "support/TestPictures.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace TestPictures;

namespace {

// An SVG that draws another file of this machine.
QByteArray svgShowing(const QString &path)
{
    // The path goes into the link as it is, so the rows can pass a plain path or a file URL.
    return QStringLiteral(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\""
               " width=\"20\" height=\"20\"><image x=\"0\" y=\"0\" width=\"20\" height=\"20\""
               " xlink:href=\"%1\"/></svg>")
        .arg(path)
        .toUtf8();
}

// The smallest GIF: one white pixel.
QByteArray oneWhiteGifPixel()
{
    // The length is given because the data holds zero bytes; without it QByteArray would stop at
    // the first one, after seven bytes. The literal is split before the D because a hex escape
    // takes in every hex digit that follows, and \x02D would be read as one number.
    return QByteArray("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00"
                      "!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02" "D\x01\x00;",
                      43);
}

QImage filled(int width, int height, Qt::GlobalColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Holds decodes until the test lets them go (or for good).
class Gate {
public:
    // The predicate is tested before sleeping and after each wake-up, so spurious wake-ups do no
    // harm and a decode that arrives after release passes straight through.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [this] { return open; });
    }
    // The flag is set under the mutex, so a waiter cannot miss the change between testing it and
    // going to sleep. The gate does not close again.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

// A decoder stuck until the gate opens.
std::function<Pictures::Decoded(const QByteArray &)> stuckOn(const std::shared_ptr<Gate> &gate)
{
    // The shared pointer is captured by value, so the gate lives as long as a copy of the decoder
    // does. A thread still waiting on it may outlast the test function that made it.
    return [gate](const QByteArray &) {
        gate->wait();
        return Pictures::Decoded{QImage(1, 1, QImage::Format_RGB32), QString()};
    };
}

// Opens the gate when a test ends, passed or not, so that no thread stays stuck.
struct Releaser {
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    ~Releaser() { gate->release(); }
};

// Its presence selects the child role in main, and its value carries the path of the FIFO.
const char *QuitChildVariable = "QUILLMERE_PICTURES_QUIT_CHILD";

// The program a user quits while its pictures decode: one stuck for good,
// one an SVG that reads a FIFO no one writes to.
int quitWhileDecoding(const QString &fifo)
{
    PictureWindow stuck;
    // The window lives on the stack, so closing it must not delete it.
    stuck.setAttribute(Qt::WA_DeleteOnClose, false);
    // Nobody else holds this gate, so nothing can open it and the decode stays stuck until the
    // process ends.
    stuck.decoder = stuckOn(std::make_shared<Gate>());
    stuck.showBytes(pngOf(filled(10, 10, Qt::red)), QStringLiteral("gopher://127.0.0.1/stuck.png"));
    stuck.show();
    PictureWindow hostile;
    hostile.setAttribute(Qt::WA_DeleteOnClose, false);
    hostile.showBytes(svgShowing(fifo), QStringLiteral("gopher://127.0.0.1/fifo.svg"));
    hostile.show();
    // Queued before the event loop starts. The 300 ms give both decodes time to begin, so that
    // quitting meets them running.
    QTimer::singleShot(300, qApp, &QCoreApplication::quit);
    // Both windows are destroyed after the loop returns, with their decodes unfinished. A
    // destructor that waited for its decode would hang here, and the parent would see the child
    // run out of time.
    return QApplication::exec();
}

} // namespace

// The picture window against hostile pictures: each ends in a picture or a
// message in bounded time, and nothing waits on a decode.
class PicturesTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        fifo = dir.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        localPng = dir.filePath(QStringLiteral("local.png"));
        QFile file(localPng);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pngOf(filled(20, 20, Qt::green)));
    }

    // A reader blocked on the FIFO (a mend gone wrong) gets its end of file.
    void cleanup() { releaseFifo(); }
    void cleanupTestCase() { releaseFifo(); }

    // An empty size means no image is expected. An empty message marks a picture that must be
    // shown, and its text is then checked for the pixel count instead.
    void hostilePictures_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QString>("message");
        QTest::newRow("svg reading a fifo") << svgShowing(fifo) << QSize() << "not a picture";
        // The same FIFO as a file URL, since a path check that knows only plain paths would let
        // this form through.
        QTest::newRow("svg reading a fifo by url") << svgShowing(QUrl::fromLocalFile(fifo).toString()) << QSize() << "not a picture";
        QTest::newRow("svg reading a local file") << svgShowing(localPng) << QSize() << "not a picture";
        QTest::newRow("svg reading a terminal") << svgShowing(QStringLiteral("/dev/tty")) << QSize() << "not a picture";
        QByteArray inflated = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\">";
        // 48 MiB of blanks compress to a small fraction of that, so the reply is short while
        // unpacking it in full would be costly.
        inflated += QByteArray(48 * 1024 * 1024, ' ');
        inflated += "</svg>";
        QTest::newRow("svgz bomb") << gzipped(inflated) << QSize() << "not a picture";
        // 100000 x 100000 is 10^10 pixels, about 40 GB at four bytes each, so the claimed size has
        // to be refused before memory is taken for it.
        QTest::newRow("png claiming 100000 x 100000") << pngClaiming(100000, 100000) << QSize() << "too large";
        // The PNG signature and header chunk fill the first 33 bytes, so 60 bytes still tell the
        // size but lose the end of the file. That is why the message differs from that for data of
        // no known format.
        QTest::newRow("png cut short") << pngOf(filled(40, 30, Qt::red)).left(60) << QSize() << "cannot be read";
        QTest::newRow("xpm, a format not on the list") << encoded(filled(4, 4, Qt::red), "XPM") << QSize() << "not a picture";
        QTest::newRow("noise") << QByteArray(5000, 'z') << QSize() << "not a picture";
        QTest::newRow("png") << pngOf(filled(40, 30, Qt::red)) << QSize(40, 30) << "";
        QTest::newRow("jpeg") << encoded(filled(33, 17, Qt::blue), "JPEG") << QSize(33, 17) << "";
        QTest::newRow("bmp") << encoded(filled(9, 7, Qt::yellow), "BMP") << QSize(9, 7) << "";
        QTest::newRow("gif") << oneWhiteGifPixel() << QSize(1, 1) << "";
    }
    // Fetched from a server, as a picture item is.
    void hostilePictures()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QSize, size);
        QFETCH(QString, message);
        TestGopherServer server;
        server.setReply("/picture", bytes);
        PictureWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        // The spy is connected before the load starts, so a signal sent early is still counted.
        QSignalSpy ready(&window, &PictureWindow::ready);
        window.load(QStringLiteral("127.0.0.1"), server.port(), QStringLiteral("/picture"));
        QVERIFY(ready.wait(15000));
        QCOMPARE(server.requests, QList<QByteArray>{"/picture\r\n"});
        // A null QImage reports a size of 0 x 0, while a default QSize is -1 x -1. The null case
        // is mapped to the latter so that it equals the value in the rows.
        QCOMPARE(window.image().isNull() ? QSize() : window.image().size(), size);
        if (message.isEmpty())
            QVERIFY2(window.message().contains(QLatin1String("pixels")), qPrintable(window.message()));
        else
            QVERIFY2(window.message().contains(message), qPrintable(window.message()));
    }

    // A decode past its time limit is given up with a message, and its slot
    // goes to the next picture while its thread is still stuck.
    void stuckDecodesGiveWay()
    {
        // Declared first so that a failed check, which returns from the function, still opens the
        // gate.
        Releaser stuck;
        // QPointer turns null when its window is deleted, which is how the test later sees that
        // closing has destroyed them.
        QList<QPointer<PictureWindow>> windows;
        // One window more than MaxRunning, so the last decode can get a slot only after an earlier
        // one has been given up.
        for (int i = 0; i < Pictures::Task::MaxRunning + 1; ++i) {
            auto *window = new PictureWindow;
            window->decodeTimeLimitMs = 300;
            window->decoder = stuckOn(stuck.gate);
            window->showBytes(pngOf(filled(10, 10, Qt::red)), QStringLiteral("gopher://127.0.0.1/stuck.png"));
            windows.append(window);
        }
        for (const QPointer<PictureWindow> &window : std::as_const(windows)) {
            QTRY_VERIFY_WITH_TIMEOUT(window->message().contains(QLatin1String("took longer")), 10000);
            QVERIFY(window->image().isNull());
        }
        // This window keeps the default decoder. It can show its picture only if the stuck decodes
        // no longer count against the limit, although their threads are still there.
        PictureWindow next;
        next.setAttribute(Qt::WA_DeleteOnClose, false);
        next.showBytes(pngOf(filled(40, 30, Qt::red)), QStringLiteral("gopher://127.0.0.1/p.png"));
        QTRY_COMPARE_WITH_TIMEOUT(next.image().size(), QSize(40, 30), 10000);

        // Closing windows with stuck decodes waits for none of them.
        for (const QPointer<PictureWindow> &window : std::as_const(windows))
            window->close();
        QTRY_VERIFY(std::all_of(windows.cbegin(), windows.cend(), [](const auto &window) { return window.isNull(); }));
        // The windows are gone but their threads are not, which shows that closing did not wait
        // for them.
        QVERIFY(Pictures::Task::runningThreads() >= windows.size());
        stuck.gate->release();
        // Waits for the threads to end, so that the next test does not start with leftovers in the
        // count.
        QTRY_COMPARE(Pictures::Task::runningThreads(), 0);
    }

    // Painting and everything else on Qt's global pool go on while every
    // window's decode is stuck.
    void stuckDecodesLeaveTheGlobalPool()
    {
        Releaser stuck;
        QList<PictureWindow *> windows;
        // One more than the global pool can run at once: with 8 threads, 9 windows. If decodes ran
        // there, they would fill the pool and the small task below would not start.
        const int count = QThreadPool::globalInstance()->maxThreadCount() + 1;
        for (int i = 0; i < count; ++i) {
            auto *window = new PictureWindow;
            window->decoder = stuckOn(stuck.gate);
            window->showBytes(pngOf(filled(10, 10, Qt::red)), QStringLiteral("gopher://127.0.0.1/stuck.png"));
            windows.append(window);
        }
        QTest::qWait(100);
        // Atomic because a pool thread writes it while this thread polls it.
        std::atomic<bool> ran = false;
        QThreadPool::globalInstance()->start([&ran] { ran = true; });
        QTRY_VERIFY_WITH_TIMEOUT(ran, 5000);
        // The windows are deleted while the gate is still closed. A destructor that waited for its
        // decode would hang here, since the gate opens only on the next line.
        qDeleteAll(windows);
        stuck.gate->release();
        QTRY_COMPARE(Pictures::Task::runningThreads(), 0);
        QVERIFY(QThreadPool::globalInstance()->waitForDone(5000));
    }

    void failuresInADecodeStayInIt_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("out of memory") << 0 << "not enough memory";
        QTest::newRow("standard exception") << 1 << "failed";
        QTest::newRow("anything else") << 2 << "failed";
    }
    void failuresInADecodeStayInIt()
    {
        QFETCH(int, kind);
        QFETCH(QString, message);
        PictureWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        // The return type is spelled out because the lambda only throws and would otherwise be
        // deduced to return void. The int thrown last does not derive from std::exception, so only
        // a catch-all handler stops it.
        window.decoder = [kind](const QByteArray &) -> Pictures::Decoded {
            if (kind == 0)
                throw std::bad_alloc();
            if (kind == 1)
                throw std::runtime_error("broken");
            throw 42;
        };
        QSignalSpy ready(&window, &PictureWindow::ready);
        // The bytes are a valid PNG, so the failure can come only from the decoder.
        window.showBytes(pngOf(filled(10, 10, Qt::red)), QStringLiteral("gopher://127.0.0.1/p.png"));
        QVERIFY(ready.wait(10000));
        QVERIFY(window.image().isNull());
        QVERIFY2(window.message().contains(message), qPrintable(window.message()));
    }

    // Quitting never waits for a decode, stuck or hostile.
    void quittingWhileDecoding()
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(QuitChildVariable), fifo);
        child.setProcessEnvironment(environment);
        // The child is this same program. The offscreen platform lets it open its windows without
        // a display.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-platform"), QStringLiteral("offscreen")});
        QVERIFY(child.waitForStarted());
        const bool ended = child.waitForFinished(20000);
        // A hung child is killed and waited for before the check below can return, so no process
        // is left behind.
        if (!ended) {
            child.kill();
            child.waitForFinished();
        }
        QVERIFY2(ended, "the program did not end after quitting");
        // A crash while quitting would also end the child in time, so the kind of exit and the
        // code are checked too.
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }

    // A large picture fits the window at once after a resize, and its smooth
    // copy for the new size follows.
    void largePictureFollowsResizes()
    {
        // One-pixel stripes: stretched they stay black and white, smoothly
        // scaled down they blend to grey.
        QImage stripes(1600, 1200, QImage::Format_RGB32);
        for (int x = 0; x < stripes.width(); ++x) {
            const QRgb colour = x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
            for (int y = 0; y < stripes.height(); ++y)
                stripes.setPixel(x, y, colour);
        }
        // 1600 x 1200 is 1920000 pixels. The test has a point only while this is above the
        // threshold; raising the constant past it fails here and not in a confusing place later.
        QVERIFY(qint64(stripes.width()) * stripes.height() > PictureWindow::ScaleAsideAbovePixels);
        PictureWindow window;
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        window.resize(500, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.showBytes(pngOf(stripes), QStringLiteral("gopher://127.0.0.1/stripes.png"));
        QTRY_COMPARE_WITH_TIMEOUT(window.image().size(), QSize(1600, 1200), 10000);
        // The picture is taken to be the last label found among the window's children, so adding a
        // label after it would break this lookup.
        auto *view = window.findChildren<QLabel *>().last();
        auto *viewport = window.findChild<QScrollArea *>()->viewport();
        // Fitting means staying inside the viewport and touching it in at least one direction. In
        // a room of 280 x 480 this picture would be 280 x 210, which passes; 200 x 150 would be
        // too small.
        const auto fits = [&] {
            const QSize shown = view->pixmap().size();
            const QSize room = viewport->size();
            return shown.width() <= room.width() && shown.height() <= room.height()
                && (shown.width() == room.width() || shown.height() == room.height());
        };
        // One pixel from the middle is enough: plain stretching leaves it at grey value 0 or 255,
        // while blending equal black and white stripes gives about 128, well inside 41 to 214.
        const auto smooth = [&] {
            const QImage shown = view->pixmap().toImage();
            const QRgb middle = shown.pixel(shown.width() / 2, shown.height() / 2);
            return qGray(middle) > 40 && qGray(middle) < 215;
        };
        // The tall size makes the width the limit and the wide size the height, so both directions
        // are tried.
        for (const QSize size : {QSize(300, 500), QSize(700, 300)}) {
            window.resize(size);
            QTRY_COMPARE(window.size(), size);
            // Checked without waiting: the picture must fit as soon as the resize has arrived.
            // Smoothness may come later, which is why the next check polls for both.
            QVERIFY(fits());
            QTRY_VERIFY_WITH_TIMEOUT(fits() && smooth(), 10000);
        }
    }

private:
    // Opening for writing without blocking fails when no one has the FIFO open for reading, and
    // then there is nothing to do. If a reader is blocked, the open wakes it and the close gives
    // it the end of file.
    void releaseFifo()
    {
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0)
            ::close(fd);
    }

    QTemporaryDir dir;
    QString fifo;
    QString localPng;
};

// Written out in place of QTEST_MAIN because the role must be chosen before any test runs. The
// application object comes first, since the child role opens windows too.
int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    if (qEnvironmentVariableIsSet(QuitChildVariable))
        return quitWhileDecoding(qEnvironmentVariable(QuitChildVariable));
    PicturesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_pictures.moc"
