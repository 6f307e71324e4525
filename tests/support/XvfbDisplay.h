#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// A private X server for a test (no window manager, no desktop). The server
// picks a display number nobody uses and says it, once it takes clients, on
// its standard output (-displayfd): tests starting at the same moment never
// race for one number. It does not reset when its last client leaves, so a
// program that ends and one that starts after it find the same screen.
class XvfbDisplay {
public:
    bool start(const QString &screen = QStringLiteral("1280x1024x24"))
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (program.isEmpty()) {
            problem = QStringLiteral("Xvfb is not installed");
            return false;
        }
        // Nothing of it may outlive a test that dies.
        process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                QStringLiteral("0"), screen, QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                QStringLiteral("-noreset")});
        if (!process.waitForStarted(5000)) {
            problem = QStringLiteral("Xvfb did not start: ") + process.errorString();
            return false;
        }
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        while (!said.contains('\n') && process.state() == QProcess::Running && waited.elapsed() < 60000) {
            process.waitForReadyRead(100);
            said += process.readAllStandardOutput();
        }
        bool number = false;
        said.trimmed().toInt(&number);
        if (!said.contains('\n') || !number) {
            problem = QStringLiteral("Xvfb did not say its display: ")
                + QString::fromLocal8Bit(process.readAllStandardError());
            return false;
        }
        display = QStringLiteral(":") + QString::fromLatin1(said.trimmed());
        return true;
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
