#pragma once

#include "base/BuildSettings.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QWidget;

// The self-updater: the version check (at start-up and on request), the
// window that offers a newer build, and the update procedure (download,
// signature check, install, restart). It owns its windows, its settings, its
// state and its worker threads; all it needs from the program is a window to
// place its windows over and a way to end the program once the new copy runs.
class Updater : public QObject {
    Q_OBJECT

public:
    // Off: the build has no update host or no key; it never asks.
    enum class CheckOutcome { Failed, NotNewer, Newer, Off };

    // `quit` ends the program once the new copy runs.
    explicit Updater(std::function<void()> quit, QObject *parent = nullptr);
    ~Updater() override;

    // Builds the windows over `parentWindow`; they go with it or with the
    // updater, whichever goes first, and the updater is not used once they
    // are gone. Called once, before any check.
    void createWindows(QWidget *parentWindow);

    // ---- windows and their controls (named as in their descriptions) ------
    QWidget *UpdateWindow = nullptr;
    QWidget *UpdateSearchingWindow = nullptr;
    QWidget *UpdateNoNewWindow = nullptr;
    QPushButton *UpdateButton = nullptr;
    QPushButton *LaterButton = nullptr;
    QProgressBar *ProgressUpdate = nullptr;
    QProgressBar *ProgressSearchUpdate = nullptr;
    QLabel *progressLabel = nullptr;
    QLabel *ErrImage = nullptr;
    QLabel *NrmlImage = nullptr;

    // ---- settings; tests point these at temporary places -------------------
    // Where updates come from and what they must be signed with (build
    // settings). An empty host or key turns the check off: it fails at once,
    // without a request (without a key no update could ever be installed).
    QString host = BuildSettings::updateHost();
    QByteArray publicKey = BuildSettings::updatePublicKey();
    int timeoutMs = 15000; // no progress for this long fails a request
    // The longest a version check may take in all (twice the time-out): a
    // server that drips its version file, a byte before each time-out, must
    // not keep the user's question open for ever.
    int checkDeadlineMs = 30000;
    QString homeFolder;         // home folder; the image goes to its Downloads
    QString volumesFolder;      // where the image is attached
    QString volumeName = QStringLiteral("Quillmere-Alpha");
    QString applicationsFolder; // where the bundle is installed
    std::function<void()> quit;
    // The longest version file taken; a longer one is a failed check.
    static constexpr std::int64_t versionFileMaxBytes = 4096;
    // The longest update image taken, and the free space the disk keeps
    // while it is written (as for unattended downloads).
    std::int64_t imageMaxBytes = std::int64_t(512) << 20;
    std::int64_t keepFreeBytes = std::int64_t(1) << 30;

    // ---- state --------------------------------------------------------------
    QString offeredVersion; // what the last check offered; the update must be signed as it
    // A manual check waits for its answer (main thread only).
    bool updaterbasegui = false;
    // Bytes of the image written so far; the worker writes, the window reads.
    std::atomic<std::int64_t> bytesWritten{0};
    // An update runs: its window stays until it has failed or ended.
    bool running = false;

    static QString localVersion();
    static bool versionIsGreaterThan(const QString &a, const QString &b);

public slots:
    // Starts one check in the background; its outcome comes back to
    // updateCheckFinished.
    void checkForUpdates();
    // The check the user asked for: a searching window, then an answer.
    void updateCheckClicked();
    // `offeredVersion` for Newer; `reason`, in words, for Failed and Off.
    void updateCheckFinished(Updater::CheckOutcome outcome, const QString &offeredVersion = QString(),
                             const QString &reason = QString());
    void updateClicked();
    // `reason` (in words) goes into the failure text's tooltip.
    void updateFailed(const QString &reason = QString());
    // Reports of the update procedure, posted by its worker in this order.
    void updateTransferStarted(std::int64_t announcedSize);
    void updateProgressReport(std::int64_t announcedSize, double percentage, double speed);
    void updateTransferFinished();
    void updateRestart(const QString &installedCopy);

private:
    struct Job;
    void runUpdateProcedure(const Job &job);

    // The windows, for letting go of them when the updater goes first.
    QList<QPointer<QWidget>> windows;
    // Background threads of the checks and the update; going away, they stop
    // what they are waiting for and are joined before the fields they use.
    std::unique_ptr<class UpdateWorkers> workers;
};
