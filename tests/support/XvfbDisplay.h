#pragma once

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// A private X server for a test (no window manager, no desktop), on a display
// number nobody uses; it says it is ready by the socket it makes.
class XvfbDisplay {
public:
    bool start(const QString &screen = QStringLiteral("1280x1024x24"))
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            problem = QStringLiteral("Xvfb is not installed");
            return false;
        }
        for (int attempt = 0; attempt < 20; ++attempt) {
            const int number = 40 + int((::getpid() + attempt * 7) % 400);
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number))
                || QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)))
                continue;
            // Nothing of it may outlive a test that dies.
            process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
            process.start(program, {QStringLiteral(":%1").arg(number), QStringLiteral("-screen"), QStringLiteral("0"),
                                    screen, QStringLiteral("-nolisten"), QStringLiteral("tcp")});
            if (!process.waitForStarted(5000))
                continue;
            const QString socket = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
            for (int i = 0; i < 400 && process.state() == QProcess::Running; ++i) {
                // The socket of another server of that number would not do.
                if (QFile::exists(socket) && !process.waitForFinished(100)) {
                    display = QStringLiteral(":%1").arg(number);
                    return true;
                }
                process.waitForFinished(50);
            }
            process.kill();
            process.waitForFinished(2000);
        }
        problem = QStringLiteral("Xvfb did not start: ") + QString::fromLocal8Bit(process.readAllStandardError());
        return false;
    }

    ~XvfbDisplay()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(3000)) {
                process.kill();
                process.waitForFinished(2000);
            }
        }
    }

    QString display; // ":N" once started
    QString problem;

private:
    QProcess process;
};
