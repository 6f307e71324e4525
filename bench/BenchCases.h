#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cstdio>
#include <functional>

namespace Bench {

// The peak resident memory of this process, in KiB; -1 when unknown.
inline qint64 peakResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// With a case name as the first argument, runs that case here; without,
// prints the header and runs this program again for every case, each in a
// process of its own (for its own peak memory). Returns the exit status.
inline int runCases(const QStringList &names, const std::function<int(const QString &)> &run, const char *header)
{
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (!args.isEmpty()) {
        if (names.contains(args.first()))
            return run(args.first());
        std::fprintf(stderr, "unknown case %s\n", qPrintable(args.first()));
        return 2;
    }
    std::printf("%s\n", header);
    std::fflush(stdout);
    int failures = 0;
    for (const QString &name : names) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {name});
        if (!child.waitForFinished(-1) || child.exitCode() != 0) {
            std::printf("%-16s failed\n", qPrintable(name));
            std::fflush(stdout);
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

} // namespace Bench
