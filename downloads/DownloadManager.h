#pragma once

#include "gopher/GopherAddress.h"
#include "gopher/ResponseStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>

class Download;
class DownloadsWindow;
class QTcpSocket;
class QWidget;

// Saving Gopher items as files: asks where (a save dialog in the download
// folder with a safe name), runs every download on its own connection in the
// background and lists them in the downloads window.
class DownloadManager : public QObject {
    Q_OBJECT

public:
    explicit DownloadManager(QWidget *mainWindow, QObject *parent = nullptr);
    ~DownloadManager() override;

    // Where save dialogs start and where unattended downloads go: the
    // user's download folder, else the home folder.
    QString downloadFolder;
    int silenceTimeoutMs = 30000;
    // A page too large to show, saved as a file, stops before the disk would
    // have less than this free.
    qint64 oversizeKeepFreeBytes = qint64(1024) * 1024 * 1024;
    // Asks for the file to save to (starting from a suggested path) and calls
    // back with it, or with an empty text when the user cancels. The default
    // opens a save dialog on the main window; tests replace it.
    std::function<void(const QString &suggested, std::function<void(const QString &)> done)> chooseFile;

    // Asks where to save the item and downloads it there.
    void save(const QString &host, std::int64_t port, const QString &selector,
              Gopher::Scheme scheme = Gopher::Scheme::Gopher);
    // Downloads the item into `path` without asking.
    Download *saveTo(const QString &host, std::int64_t port, const QString &selector, const QString &path,
                     Gopher::Scheme scheme = Gopher::Scheme::Gopher);
    // Saves bytes already at hand (a page as received) after asking where.
    void saveBytes(const QByteArray &bytes, const QString &suggestedName);
    // The same for a page's response, mapped only while it is written.
    void saveResponse(const Gopher::ResponseStore &response, const QString &suggestedName);

    // A free name for `name` in the download folder ("name (2).ext" when
    // taken on disk or by a running download).
    QString freePathFor(const QString &name) const;
    // Whether a running download is saving to `path`.
    bool isHeld(const QString &path) const;
    // Removes the part files and empty placeholders that saves of a killed
    // program left behind, wherever they were (done once at start).
    void removeLeftParts();

    const QList<Download *> &downloads() const { return all; }
    DownloadsWindow *window();
    // The downloads window once made, else null.
    DownloadsWindow *madeWindow() const;
    // The window the user works in: save dialogs and the downloads window
    // come over it (the main window while it is unset or gives none).
    std::function<QWidget *()> askingWindow;

public slots:
    // Takes over a page load that turned out to be a file: the still-open
    // socket and what it delivered so far; the rest goes into the download
    // folder.
    Download *adoptTransfer(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address);
    // The same for a response too large to show as a page: the disk keeps
    // oversizeKeepFreeBytes free.
    Download *saveOversized(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address);
    void showWindow();

signals:
    void downloadStarted(Download *download);
    void downloadFinished(Download *download);
    // A message for the user (a file that could not be written).
    void message(const QString &text);

private:
    // Writes bytes at hand to the file chosen for them.
    void writeChosen(const QString &path, QByteArrayView bytes);
    Download *track(Download *download);
    Download *adopt(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address, qint64 keepFree);
    void askForFile(const QString &suggested, std::function<void(const QString &)> done);
    // What the save dialog proposes for `name`: a free name when a running
    // download holds it.
    QString proposedPathFor(const QString &name) const;

    QWidget *overWindow() const;

    QWidget *mainWindow;
    QList<Download *> all;
    QPointer<DownloadsWindow> list;
};
