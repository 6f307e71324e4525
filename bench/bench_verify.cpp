// Time to verify a signed 100 MB bundle: in a plain folder, and on its
// image attached with squashfuse (the way the update sees it). Goal: < 1 s.
//
//   build/bench/bench_verify [MEGABYTES [COMPRESSION]]

#include "update/BundleVerification.h"
#include "update/UpdateTestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace UpdateTest;

namespace {

// Slices of a real library, so that the image compresses as a release does.
QByteArray content(qsizetype size, quint32 seed)
{
    // Read once and shared by later calls. If it comes back empty, the loop below fills the data
    // with one repeated byte instead.
    static const QByteArray library = readFile(QStringLiteral("/usr/lib/x86_64-linux-gnu/libQt6Core.so.6"));
    // The caller passes the file's number as seed, so slices differ from file to file, yet the
    // same library and size give the same bundle again.
    QRandomGenerator random(seed);
    QByteArray data;
    data.reserve(size);
    while (data.size() < size) {
        // The bound is kept at 1 or more, so a library of 64 KiB or less is read from its start.
        const qsizetype from = random.bounded(qMax<qsizetype>(1, library.size() - 65536));
        // The last slice is cut to end exactly at size: a 96 KiB file takes 65536 bytes, then
        // 32768.
        data += library.mid(from, qMin<qsizetype>(65536, size - data.size()));
        if (library.isEmpty())
            data += QByteArray(qMin<qsizetype>(65536, size - data.size()), char(seed));
    }
    return data;
}

double timeVerify(const QString &bundle, const QByteArray &key, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!BundleVerification::verify(bundle, key)) {
            std::fprintf(stderr, "verification failed\n");
            return -1;
        }
        times.push_back(timer.nsecsElapsed() / 1e9);
    }
    std::sort(times.begin(), times.end());
    // The median, so one slow run does not shift the result: of 5 runs the third fastest, of 1 run
    // that run itself.
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const qint64 megabytes = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100;
    QTemporaryDir dir;
    const Key key = makeKey(dir.path(), QStringLiteral("bench"));
    const QString src = dir.filePath(QStringLiteral("image"));
    const QString bundle = src + QStringLiteral("/Quillmere.app");

    // One big program, a few large libraries, many small files.
    const qint64 total = megabytes << 20;
    qint64 made = 0;
    int files = 0;
    // Cuts each file to what is left of the total. Only a written file counts, and its number
    // seeds the next one's content.
    auto add = [&](const QString &path, qint64 size) {
        size = std::min(size, total - made);
        if (size > 0 && writeFile(bundle + path, content(size, quint32(files)), 0644)) {
            made += size;
            ++files;
        }
    };
    // For 100 MB this makes a program of 30 MB, then ten libraries of 5 MB, which leaves 20 MB for
    // the small files.
    add(QStringLiteral("/usr/bin/quillmere"), total * 3 / 10);
    for (int i = 0; i < 10; ++i)
        add(QStringLiteral("/usr/lib/lib%1.so.6").arg(i), total / 20);
    // 20 MB in pieces of 96 KiB comes to 214 files, the last one shorter, spread over 16 folders.
    for (int i = 0; made < total; ++i)
        add(QStringLiteral("/usr/share/data/%1/item%2").arg(i % 16).arg(i), 96 << 10);
    // Written before signing, so that the bundle is complete by then. It is left out of the
    // printed count and size.
    writeFile(bundle + QStringLiteral("/AppRun"), "#!/bin/sh\n", 0755);
    if (!signBundle(bundle, key)) {
        std::fprintf(stderr, "signing failed\n");
        return 1;
    }
    std::printf("bundle: %d files, %.1f MB\n", files, made / 1048576.0);
    std::printf("verify, plain folder (warm cache): %.3f s\n", timeVerify(bundle, key.publicKey, 5));

    const QString image = dir.filePath(QStringLiteral("Quillmere-Alpha.dmg"));
    const QString mountPoint = dir.filePath(QStringLiteral("Quillmere-Alpha"));
    const QString compression = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("zstd");
    // The contents of src become the root of the image, which puts Quillmere.app directly under
    // the mount point.
    if (!runTool(QStringLiteral("mksquashfs"), {src, image, QStringLiteral("-noappend"), QStringLiteral("-no-progress"),
                                               QStringLiteral("-quiet"), QStringLiteral("-comp"), compression})
        || !QDir().mkdir(mountPoint)
        || !runTool(QStringLiteral("squashfuse"), {image, mountPoint})) {
        std::fprintf(stderr, "cannot attach the image\n");
        return 1;
    }
    std::printf("image (%s): %.1f MB\n", qPrintable(compression), QFileInfo(image).size() / 1048576.0);
    const QString mounted = mountPoint + QStringLiteral("/Quillmere.app");
    // A single run, because a second one would find data already cached by the first.
    std::printf("verify, attached image, first read: %.3f s\n", timeVerify(mounted, key.publicKey, 1));
    std::printf("verify, attached image, again: %.3f s\n", timeVerify(mounted, key.publicKey, 3));
    // Detached before dir goes out of scope, since QTemporaryDir then deletes the folder that
    // holds the mount point.
    runTool(QStringLiteral("fusermount3"), {QStringLiteral("-u"), mountPoint});
    return 0;
}
