/*
 * Saves items in two ways: as a Download running in the background, or as bytes at hand written at
 * once through SafeSave::Writer. The asking entry points propose a path and go on in a callback
 * when chooseFile answers; those given an open socket pick a free name unasked. New downloads pass
 * through track(), which puts them in `all` and in the downloads window before they start.
 * isHeld() reads `all` to keep two saves off one name, and ended downloads stay listed there.
 */
#include "downloads/DownloadManager.h"

#include "downloads/Download.h"
#include "downloads/DownloadsWindow.h"
#include "downloads/SafeSave.h"
#include "gopher/GopherAddress.h"
#include "gopher/GopherItem.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>

DownloadManager::DownloadManager(QWidget *mainWindow, QObject *parent)
    : QObject(parent), mainWindow(mainWindow)
{
    downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloadFolder.isEmpty())
        downloadFolder = QDir::homePath();
    chooseFile = [this](const QString &suggested, std::function<void(const QString &)> done) {
        askForFile(suggested, std::move(done));
    };
    // Once the caller has set the folder.
    QTimer::singleShot(0, this, &DownloadManager::removeLeftParts);
}

void DownloadManager::removeLeftParts()
{
    // Saves go to other folders too (Save Page As); the record names them all.
    SafeSave::removeLeftFiles();
}

// Paths are compared in absolute form: from the working folder /home/u, "a.bin" matches
// "/home/u/a.bin". An ended download holds nothing, so its name can be saved to again.
bool DownloadManager::isHeld(const QString &path) const
{
    const QString wanted = QFileInfo(path).absoluteFilePath();
    for (const Download *download : all) {
        if (download->isRunning() && !download->destination().isEmpty()
            && QFileInfo(download->destination()).absoluteFilePath() == wanted)
            return true;
    }
    return false;
}

// A file already on disk does not change the proposal; only a running download does. While "a.bin"
// is being downloaded, freePathFor() finds number 1 held and goes on to "a (2).bin".
QString DownloadManager::proposedPathFor(const QString &name) const
{
    const QString plain = QDir(downloadFolder).filePath(name);
    return isHeld(plain) ? freePathFor(name) : plain;
}

DownloadManager::~DownloadManager()
{
    // Running downloads go with their temporary files.
    qDeleteAll(all);
    // The parent widget may have deleted the window already; the QPointer is null then and this
    // does nothing.
    delete list;
}

void DownloadManager::askForFile(const QString &suggested, std::function<void(const QString &)> done)
{
    // Window-modal and asynchronous: pages and downloads go on meanwhile.
    auto *dialog = new QFileDialog(overWindow(), QStringLiteral("Save As"), suggested);
    dialog->setObjectName(QStringLiteral("SaveItemDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->selectFile(suggested);
    // The manager is the connection's context, so `done` is not called once the manager is gone.
    connect(dialog, &QFileDialog::finished, this, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}

QString DownloadManager::freePathFor(const QString &name) const
{
    const QDir folder(downloadFolder);
    for (int n = 1;; ++n) {
        const QString candidate = folder.filePath(SafeSave::numberedName(name, n));
        // exists() follows links and is false for one whose target is missing, so isSymLink() is
        // asked as well.
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink() && !isHeld(candidate))
            return candidate;
    }
}

void DownloadManager::save(const QString &host, std::int64_t port, const QString &selector, Gopher::Scheme scheme)
{
    QDir().mkpath(downloadFolder);
    const QString suggested = proposedPathFor(Items::safeFileName(selector));
    // Captured by value: the dialog answers after save() has returned, when the caller's strings
    // may be gone.
    chooseFile(suggested, [this, host, port, selector, scheme](const QString &path) {
        if (path.isEmpty())
            return;
        saveTo(host, port, selector, path, scheme);
        showWindow();
    });
}

Download *DownloadManager::saveTo(const QString &host, std::int64_t port, const QString &selector,
                                  const QString &path, Gopher::Scheme scheme)
{
    // A download of an item over TLS goes over TLS (Download reads the scheme).
    const QString address = Gopher::buildAddress({host, port, selector, scheme});
    if (isHeld(path)) {
        // Two saves to one name would lose one of the files.
        emit message(QStringLiteral("Cannot write %1: another download is saving to it").arg(path));
        return nullptr;
    }
    // Tracked before it starts, so that a finished signal sent from within start() would still be
    // passed on.
    Download *download = track(Download::toFile(address, path, this));
    download->start(host, port, selector);
    return download;
}

void DownloadManager::saveBytes(const QByteArray &bytes, const QString &suggestedName)
{
    QDir().mkpath(downloadFolder);
    chooseFile(proposedPathFor(suggestedName), [this, bytes](const QString &path) {
        if (!path.isEmpty())
            writeChosen(path, bytes);
    });
}

void DownloadManager::saveResponse(const Gopher::ResponseStore &response, const QString &suggestedName)
{
    QDir().mkpath(downloadFolder);
    chooseFile(proposedPathFor(suggestedName), [this, response](const QString &path) {
        if (path.isEmpty())
            return;
        const Gopher::ResponseStore::Mapped mapped = response.map();
        // A mapping of another size would leave an incomplete file, so nothing is written and the
        // failure is reported as lack of memory.
        if (mapped.bytes().size() != response.size()) {
            emit message(QStringLiteral("Cannot write %1: %2").arg(path, qt_error_string(ENOMEM)));
            return;
        }
        writeChosen(path, mapped.bytes());
    });
}

// Checks the name again, as the user may have typed a held one or a download may have begun while
// the dialog was open. A file being replaced stays whole until commit() renames the new one over
// it; after a failure the Writer's destructor removes the part.
void DownloadManager::writeChosen(const QString &path, QByteArrayView bytes)
{
    if (isHeld(path)) {
        emit message(QStringLiteral("Cannot write %1: another download is saving to it").arg(path));
        return;
    }
    // Written as downloads are: never through a link at the name.
    SafeSave::Writer file;
    if (!file.open(path) || !file.write(bytes.constData(), bytes.size()) || !file.commit())
        emit message(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

Download *DownloadManager::adoptTransfer(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address)
{
    return adopt(socket, receivedSoFar, address, 0);
}

Download *DownloadManager::saveOversized(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address)
{
    return adopt(socket, receivedSoFar, address, oversizeKeepFreeBytes);
}

Download *DownloadManager::adopt(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address,
                                 qint64 keepFree)
{
    if (!socket)
        return nullptr;
    QDir().mkpath(downloadFolder);
    const Gopher::Address parsed = Gopher::parseAddress(address);
    // The name is reserved as it is chosen: two unattended saves never pick
    // the same one.
    Download *download = Download::toFreeFile(address, downloadFolder, Items::safeFileName(parsed.selector),
                                              [this](const QString &path) { return isHeld(path); }, this);
    // Set before adopt() hands over the bytes received so far, so the limit is in place from the
    // first write.
    download->keepFreeBytes = keepFree;
    track(download);
    download->adopt(socket, receivedSoFar);
    showWindow();
    return download;
}

// The timeout is copied here, so a later change affects later downloads only. The row is added
// before downloadStarted goes out, so its listeners find the download in the window.
Download *DownloadManager::track(Download *download)
{
    download->silenceTimeoutMs = silenceTimeoutMs;
    all.append(download);
    connect(download, &Download::finished, this, &DownloadManager::downloadFinished);
    window()->add(download);
    emit downloadStarted(download);
    return download;
}

DownloadsWindow *DownloadManager::window()
{
    if (!list)
        list = new DownloadsWindow(mainWindow);
    return list;
}

DownloadsWindow *DownloadManager::madeWindow() const
{
    return list;
}

QWidget *DownloadManager::overWindow() const
{
    QWidget *asking = askingWindow ? askingWindow() : nullptr;
    return asking ? asking : mainWindow;
}

void DownloadManager::showWindow()
{
    // Over the window the user works in, moved there from another.
    if (QWidget *over = overWindow(); window()->parentWidget() != over) {
        // The condition has called window(), so `list` is set. setParent() hides a widget, hence
        // the show() after it, and the flags are passed along because without them the window
        // would become a child inside its new parent.
        const bool shown = list->isVisible();
        list->setParent(over, list->windowFlags());
        if (shown)
            list->show();
    }
    window()->show();
    window()->raise();
}
