#include "downloads/DownloadsWindow.h"

#include "downloads/Download.h"
#include "gopher/ShownText.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

namespace {

QString megabytes(qint64 bytes)
{
    return QString::asprintf("%.2f MB", double(bytes) / 1024.0 / 1024.0);
}

} // namespace

DownloadsWindow::DownloadsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Downloads"));
    setObjectName(QStringLiteral("DownloadsWindow"));
    resize(520, 300);

    auto *outer = new QVBoxLayout(this);
    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    auto *content = new QWidget;
    content->setAccessibleName(QStringLiteral("Downloads"));
    rows = new QVBoxLayout(content);
    rows->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    auto *clear = new QPushButton(QStringLiteral("Clear Finished"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(close);
    outer->addLayout(buttons);
    connect(clear, &QPushButton::clicked, this, &DownloadsWindow::clearFinished);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);

    // Rows are redrawn a few times a second, not per chunk received.
    ticker.setInterval(250);
    connect(&ticker, &QTimer::timeout, this, &DownloadsWindow::refresh);
}

QString DownloadsWindow::describe(const Download *download)
{
    switch (download->state()) {
    case Download::State::Running:
        return QStringLiteral("%1, %2/s").arg(megabytes(download->bytesReceived()),
                                              megabytes(qint64(download->rate())));
    case Download::State::Finished:
        return QStringLiteral("Finished, %1").arg(megabytes(download->bytesReceived()));
    case Download::State::Cancelled:
        return QStringLiteral("Cancelled");
    case Download::State::Failed:
        return QStringLiteral("Failed: %1").arg(download->errorString());
    }
    return QString();
}

void DownloadsWindow::add(Download *download)
{
    Row row;
    row.widget = new QWidget;
    auto *layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(4, 2, 4, 2);
    auto *texts = new QVBoxLayout;
    // Names and addresses come from servers: plain text only.
    auto *name = new QLabel(Gopher::shownText(QFileInfo(download->destination()).fileName()));
    name->setObjectName(QStringLiteral("downloadName"));
    name->setTextFormat(Qt::PlainText);
    name->setToolTip(Gopher::shownToolTip(QStringLiteral("%1\nfrom %2").arg(download->destination(), download->address())));
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    row.status = new QLabel(Gopher::shownText(describe(download)));
    row.status->setObjectName(QStringLiteral("downloadStatus"));
    row.status->setTextFormat(Qt::PlainText);
    texts->addWidget(name);
    texts->addWidget(row.status);
    // A screen reader reads a row by its file, its state and size.
    row.widget->setAccessibleName(name->text());
    row.widget->setAccessibleDescription(row.status->text());
    layout->addLayout(texts, 1);
    row.cancel = new QPushButton(QStringLiteral("Cancel"));
    row.cancel->setEnabled(download->isRunning());
    layout->addWidget(row.cancel);
    auto *open = new QPushButton(QStringLiteral("Show Folder"));
    layout->addWidget(open);
    connect(row.cancel, &QPushButton::clicked, download, &Download::cancel);
    connect(open, &QPushButton::clicked, download, [download] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(download->destination()).absolutePath()));
    });
    connect(download, &Download::finished, this, [this] { refresh(); });
    connect(download, &QObject::destroyed, this, [this, download] {
        const Row gone = rowOf.take(download);
        delete gone.widget;
    });
    rows->insertWidget(rows->count() - 1, row.widget);
    rowOf.insert(download, row);
    if (!ticker.isActive())
        ticker.start();
}

QString DownloadsWindow::statusOf(Download *download) const
{
    const auto it = rowOf.constFind(download);
    return it == rowOf.cend() ? QString() : it->status->text();
}

void DownloadsWindow::refresh()
{
    bool running = false;
    for (auto it = rowOf.cbegin(); it != rowOf.cend(); ++it) {
        it->status->setText(Gopher::shownText(describe(it.key())));
        it->widget->setAccessibleDescription(it->status->text());
        it->cancel->setEnabled(it.key()->isRunning());
        running = running || it.key()->isRunning();
    }
    if (!running)
        ticker.stop();
}

void DownloadsWindow::clearFinished()
{
    for (auto it = rowOf.begin(); it != rowOf.end();) {
        if (it.key()->isRunning()) {
            ++it;
            continue;
        }
        delete it->widget;
        it = rowOf.erase(it);
    }
}
