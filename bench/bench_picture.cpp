// The picture window with a translucent picture near the size limit
// (5700 x 5700), offscreen: the longest gap between two ticks of a 2 ms timer on the main
// thread while the window is resized every 40 ms (20 times), then left
// alone for a second so that its last size is drawn smoothly; the time one
// resize and its drawing take (median and longest); and the peak resident
// memory of the process. An argument sets another side length.
#include "BenchCases.h"
#include "pictures/PictureWindow.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const int side = argc > 1 ? atoi(argv[1]) : 5700;
    QImage image(side, side, QImage::Format_ARGB32);
    for (int y = 0; y < side; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x)
            line[x] = qRgba(x * 255 / side, y * 255 / side, (x ^ y) & 0xff, 128 + (x & 127));
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG", 100);
    image = QImage();

    PictureWindow window;
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.resize(800, 600);
    window.show();
    QElapsedTimer decode;
    decode.start();
    window.showBytes(png, QStringLiteral("gopher://127.0.0.1/big.png"));
    if (!QTest::qWaitFor([&] { return !window.image().isNull(); }, 60000)) {
        std::fprintf(stderr, "not decoded: %s\n", qPrintable(window.message()));
        return 1;
    }
    const qint64 decodeMs = decode.elapsed();
    QTest::qWait(1000);

    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer ticks;
    ticks.setInterval(2);
    QObject::connect(&ticks, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
    });
    sinceTick.start();
    ticks.start();
    QList<qint64> resizes;
    for (int i = 0; i < 20; ++i) {
        QElapsedTimer one;
        one.start();
        window.resize(i % 2 ? QSize(900, 700) : QSize(700 + 10 * i, 520 + 5 * i));
        QApplication::processEvents();
        resizes.append(one.elapsed());
        QTest::qWait(40);
    }
    std::sort(resizes.begin(), resizes.end());
    QTest::qWait(1000);
    ticks.stop();
    std::printf("decode %lld ms; one resize and its drawing: median %lld ms, longest %lld ms;"
                " longest main-thread gap while resizing %lld ms; peak memory %lld MiB\n",
                decodeMs, resizes.at(resizes.size() / 2), resizes.last(), longest, Bench::peakResidentKiB() / 1024);
    return 0;
}
