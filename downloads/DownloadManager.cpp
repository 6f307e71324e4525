#include "downloads/DownloadManager.h"

#include "downloads/Download.h"
#include "downloads/DownloadsWindow.h"
#include "gopher/GopherAddress.h"
#include "items/GopherItem.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QTcpSocket>

DownloadManager::DownloadManager(QWidget *mainWindow, QObject *parent)
    : QObject(parent), mainWindow(mainWindow)
{
    downloadFolder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (downloadFolder.isEmpty())
        downloadFolder = QDir::homePath();
    chooseFile = [this](const QString &suggested, std::function<void(const QString &)> done) {
        askForFile(suggested, std::move(done));
    };
}

DownloadManager::~DownloadManager()
{
    // Running downloads go with their temporary files.
    qDeleteAll(all);
    delete list;
}

void DownloadManager::askForFile(const QString &suggested, std::function<void(const QString &)> done)
{
    // Window-modal and asynchronous: pages and downloads go on meanwhile.
    auto *dialog = new QFileDialog(mainWindow, QStringLiteral("Save As"), suggested);
    dialog->setObjectName(QStringLiteral("SaveItemDialog"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->selectFile(suggested);
    connect(dialog, &QFileDialog::finished, this, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        done(result == QDialog::Accepted && !files.isEmpty() ? files.first() : QString());
    });
    dialog->open();
}

QString DownloadManager::freePathFor(const QString &name) const
{
    const QDir folder(downloadFolder);
    QString candidate = folder.filePath(name);
    if (!QFileInfo::exists(candidate))
        return candidate;
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    for (int n = 2;; ++n) {
        candidate = folder.filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension));
        if (!QFileInfo::exists(candidate))
            return candidate;
    }
}

void DownloadManager::save(const QString &host, std::int64_t port, const QString &selector)
{
    QDir().mkpath(downloadFolder);
    const QString suggested = QDir(downloadFolder).filePath(Items::safeFileName(selector));
    chooseFile(suggested, [this, host, port, selector](const QString &path) {
        if (path.isEmpty())
            return;
        saveTo(host, port, selector, path);
        showWindow();
    });
}

Download *DownloadManager::saveTo(const QString &host, std::int64_t port, const QString &selector,
                                  const QString &path)
{
    auto *download = track(Download::toFile(Gopher::buildURLForHost(host, port, selector), path, this));
    download->start(host, port, selector);
    return download;
}

void DownloadManager::saveBytes(const QByteArray &bytes, const QString &suggestedName)
{
    QDir().mkpath(downloadFolder);
    chooseFile(QDir(downloadFolder).filePath(suggestedName), [this, bytes](const QString &path) {
        if (path.isEmpty())
            return;
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
            emit message(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    });
}

void DownloadManager::adoptTransfer(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address)
{
    if (!socket)
        return;
    QDir().mkpath(downloadFolder);
    const Gopher::Address parsed = Gopher::parseAddress(address);
    auto *download = track(Download::toFile(address, freePathFor(Items::safeFileName(parsed.selector)), this));
    download->adopt(socket, receivedSoFar);
    showWindow();
}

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

void DownloadManager::showWindow()
{
    window()->show();
    window()->raise();
}
