#include "pictures/PictureWindow.h"

#include "downloads/Download.h"
#include "gopher/GopherAddress.h"
#include "gopher/ShownText.h"
#include "items/GopherItem.h"
#include "pictures/PictureDecoder.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QCoreApplication>
#include <QThreadPool>
#include <QVBoxLayout>

PictureWindow::PictureWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PictureWindow"));
    Pictures::setAllocationLimit();
    setAttribute(Qt::WA_DeleteOnClose);
    resize(640, 480);
    auto *layout = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    fitButton = new QPushButton(QStringLiteral("Actual Size"));
    fitButton->setObjectName(QStringLiteral("fitButton"));
    fitButton->setEnabled(false);
    saveButton = new QPushButton(QStringLiteral("Save As..."));
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setEnabled(false);
    status = new QLabel(QStringLiteral("Loading..."));
    status->setWordWrap(true);
    status->setTextFormat(Qt::PlainText);
    bar->addWidget(fitButton);
    bar->addWidget(saveButton);
    bar->addWidget(status, 1);
    layout->addLayout(bar);
    scroll = new QScrollArea;
    scroll->setAlignment(Qt::AlignCenter);
    view = new QLabel;
    view->setAlignment(Qt::AlignCenter);
    scroll->setWidget(view);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    connect(fitButton, &QPushButton::clicked, this, [this] { setFitsWindow(!fit); });
    // Keyboard: Escape closes, Ctrl+S saves, 1 toggles actual size.
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, saveButton, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_1), this), &QShortcut::activated, fitButton, &QPushButton::click);
    connect(saveButton, &QPushButton::clicked, this, [this] { emit saveRequested(bytes, suggestedName); });
}

PictureWindow::~PictureWindow() = default;

QString PictureWindow::message() const
{
    return status->text();
}

void PictureWindow::load(const QString &host, std::int64_t port, const QString &selector)
{
    address = Gopher::buildURLForHost(host, port, selector);
    suggestedName = Items::safeFileName(selector, QStringLiteral("picture"));
    setWindowTitle(Gopher::shownText(address));
    status->setText(QStringLiteral("Loading..."));
    auto *download = Download::toMemory(address, MaxBytes, this);
    download->silenceTimeoutMs = silenceTimeoutMs;
    fetch = download;
    connect(download, &Download::progress, this, [this](qint64 received) {
        status->setText(QString::asprintf("Loading... %.2f MB", double(received) / 1024.0 / 1024.0));
    });
    connect(download, &Download::finished, this, [this](Download *done) {
        if (done->state() == Download::State::Finished) {
            bytes = done->data();
            decode();
        } else if (done->state() == Download::State::Failed) {
            showImage(QImage(), QStringLiteral("The picture could not be loaded: %1").arg(done->errorString()));
        }
        done->deleteLater();
    });
    download->start(host, port, selector);
}

void PictureWindow::showBytes(const QByteArray &data, const QString &from)
{
    address = from;
    suggestedName = Items::safeFileName(Gopher::parseAddress(from).selector, QStringLiteral("picture"));
    setWindowTitle(Gopher::shownText(address));
    bytes = data;
    decode();
}

void PictureWindow::decode()
{
    status->setText(QStringLiteral("Decoding..."));
    saveButton->setEnabled(!bytes.isEmpty());
    // Off the main thread: a large or hostile picture must not freeze the
    // windows. The result comes back only while this window exists.
    QPointer<PictureWindow> self(this);
    const QByteArray data = bytes;
    QThreadPool::globalInstance()->start([self, data] {
        const Pictures::Decoded decoded = Pictures::decode(data);
        QMetaObject::invokeMethod(QCoreApplication::instance(), [self, decoded] {
            if (self)
                self->showImage(decoded.image, decoded.error);
        }, Qt::QueuedConnection);
    });
}

void PictureWindow::showImage(const QImage &image, const QString &error)
{
    picture = image;
    if (image.isNull()) {
        status->setText(Gopher::shownText(error));
        view->clear();
    } else {
        status->setText(QStringLiteral("%1 x %2 pixels").arg(image.width()).arg(image.height()));
        fitButton->setEnabled(true);
    }
    updateView();
    emit ready();
}

void PictureWindow::setFitsWindow(bool on)
{
    fit = on;
    fitButton->setText(fit ? QStringLiteral("Actual Size") : QStringLiteral("Fit to Window"));
    scroll->setWidgetResizable(fit);
    updateView();
}

void PictureWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (fit)
        updateView();
}

void PictureWindow::updateView()
{
    if (picture.isNull())
        return;
    if (!fit) {
        view->setPixmap(QPixmap::fromImage(picture));
        view->adjustSize();
        return;
    }
    const QSize room = scroll->viewport()->size();
    // Scaled down to fit, never up.
    const QImage shown = picture.width() > room.width() || picture.height() > room.height()
                             ? picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                             : picture;
    view->setPixmap(QPixmap::fromImage(shown));
}
