/*
 * Shows one picture in a window of its own, from bytes it fetches or is handed. Both ways meet in
 * decode(), which works on a picture thread and passes its outcome to showImage(); that keeps the
 * full-size picture, and updateView() draws it from there, at actual size or scaled down to the
 * viewport. Large pictures get a rough copy at once and a smooth one from scaleAside(), after a
 * timer. The widgets and members are used on the main thread only: the threads work on captured
 * copies and hand back results through shared pointers.
 */
#include "pictures/PictureWindow.h"

#include "downloads/Download.h"
#include "gopher/GopherAddress.h"
#include "gopher/GopherItem.h"
#include "gopher/ShownText.h"
#include "pictures/PictureDecoder.h"
#include "pictures/PictureTask.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <memory>

PictureWindow::PictureWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PictureWindow"));
    Pictures::setAllocationLimit();
    // Closing destroys the window, and with it its child tasks: a decode or scaling still running
    // is abandoned and its result dropped.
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
    // Plain text, so that nothing in an error message is taken for markup.
    status->setTextFormat(Qt::PlainText);
    bar->addWidget(fitButton);
    bar->addWidget(saveButton);
    bar->addWidget(status, 1);
    layout->addLayout(bar);
    scroll = new QScrollArea;
    scroll->setAlignment(Qt::AlignCenter);
    view = new QLabel;
    view->setObjectName(QStringLiteral("picture"));
    view->setAccessibleName(QStringLiteral("Picture"));
    view->setAlignment(Qt::AlignCenter);
    scroll->setWidget(view);
    scroll->setWidgetResizable(true);
    layout->addWidget(scroll, 1);

    // A resize shows the last copy stretched at once; the smooth one follows
    // when the size has settled.
    scaleLater = new QTimer(this);
    // Each start() begins the 100 ms again, so a drag of the window's edge leads to one smooth
    // scaling after it pauses, not one per step.
    scaleLater->setSingleShot(true);
    scaleLater->setInterval(100);
    connect(scaleLater, &QTimer::timeout, this, &PictureWindow::scaleAside);

    connect(fitButton, &QPushButton::clicked, this, [this] { setFitsWindow(!fit); });
    // Keyboard: Escape closes, Ctrl+S saves, 1 toggles actual size.
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
    // Goes through the button's click(), which does nothing while the button is disabled: no
    // saving before there are bytes.
    connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, saveButton, &QPushButton::click);
    connect(new QShortcut(QKeySequence(Qt::Key_1), this), &QShortcut::activated, fitButton, &QPushButton::click);
    // Saves the bytes as they arrived, not the decoded picture.
    connect(saveButton, &QPushButton::clicked, this, [this] { emit saveRequested(bytes, suggestedName); });
}

PictureWindow::~PictureWindow() = default;

QString PictureWindow::message() const
{
    return status->text();
}

void PictureWindow::load(const QString &host, std::int64_t port, const QString &selector, Gopher::Scheme scheme)
{
    // Fetched over TLS when the item is (Download reads the scheme).
    address = Gopher::buildAddress({host, port, selector, scheme});
    suggestedName = Items::safeFileName(selector, QStringLiteral("picture"));
    view->setAccessibleName(suggestedName);
    setWindowTitle(Gopher::shownText(address));
    status->setText(QStringLiteral("Loading..."));
    auto *download = Download::toMemory(address, MaxBytes, this);
    download->silenceTimeoutMs = silenceTimeoutMs;
    fetch = download;
    connect(download, &Download::progress, this, [this](qint64 received) {
        // Counted in units of 1024 * 1024: 1572864 bytes show as "1.50 MB".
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

// The same path as load() once its bytes are in, without the fetch; `from` only gives the title
// and the suggested name.
void PictureWindow::showBytes(const QByteArray &data, const QString &from)
{
    address = from;
    suggestedName = Items::safeFileName(Gopher::parseAddress(from).selector, QStringLiteral("picture"));
    view->setAccessibleName(suggestedName);
    setWindowTitle(Gopher::shownText(address));
    bytes = data;
    decode();
}

void PictureWindow::decode()
{
    status->setText(QStringLiteral("Decoding..."));
    // Enabled before the outcome is known: bytes that turn out not to decode can still be saved.
    saveButton->setEnabled(!bytes.isEmpty());
    // Deleting a task drops its result, so an earlier decode cannot report over this one. A
    // scaling under way is of the previous picture and goes too.
    delete decoding;
    delete scaling;
    // On a picture thread: a large or hostile picture must not freeze the
    // windows, and one that takes too long is given up.
    auto result = std::make_shared<Pictures::Decoded>();
    // Shared, because an abandoned thread runs on after the task, or this window, is gone and
    // still needs somewhere to write. For the same reason the work captures copies and not `this`.
    Pictures::Task::Work work = [result, decode = decoder, data = bytes] {
        *result = decode(data);
        // Drawn as it is, so stretching it for a resize costs no conversion.
        QImage &image = result->image;
        if (!image.isNull())
            image.convertTo(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    };
    // The limit counts from when the task gets its slot, not from the time it waits behind other
    // tasks.
    decoding = new Pictures::Task(std::move(work), decodeTimeLimitMs, this);
    // Also reached when the decoder refuses the bytes: the image is then null and the error says
    // why. failed() is for work that threw, ran out of time or got no thread.
    connect(decoding, &Pictures::Task::done, this, [this, result] {
        // Deleted later, since the task is still emitting the signal that runs this.
        decoding->deleteLater();
        showImage(result->image, result->error);
    });
    connect(decoding, &Pictures::Task::failed, this, [this](const QString &why) {
        decoding->deleteLater();
        showImage(QImage(), QStringLiteral("The picture could not be decoded: %1.").arg(why));
    });
    decoding->start();
}

// Takes a picture or, with a null image, the reason there is none; ready() follows either way.
void PictureWindow::showImage(const QImage &image, const QString &error)
{
    picture = image;
    // The scaled copy belongs to the picture before; left here, updateView() would stretch it in
    // place of the new one.
    scaled = QImage();
    if (image.isNull()) {
        status->setText(Gopher::shownText(error));
        view->clear();
    } else {
        status->setText(QStringLiteral("%1 x %2 pixels").arg(image.width()).arg(image.height()));
        view->setAccessibleDescription(status->text());
        fitButton->setEnabled(true);
    }
    updateView();
    emit ready();
}

void PictureWindow::setFitsWindow(bool on)
{
    fit = on;
    // The button names what a click will do, not the present mode.
    fitButton->setText(fit ? QStringLiteral("Actual Size") : QStringLiteral("Fit to Window"));
    scroll->setWidgetResizable(fit);
    updateView();
}

void PictureWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // At actual size the pixmap does not depend on the window's size, so there is nothing to
    // redraw.
    if (fit)
        updateView();
}

void PictureWindow::updateView()
{
    if (picture.isNull())
        return;
    if (!fit) {
        // A smooth copy arriving now would be for the fitted view, so both the pending and the
        // running scaling are called off.
        scaleLater->stop();
        delete scaling;
        view->setPixmap(QPixmap::fromImage(picture));
        // The scroll area no longer sizes the label in this mode; it must take the picture's size
        // for the scroll bars to cover all of it.
        view->adjustSize();
        return;
    }
    const QSize room = scroll->viewport()->size();
    // Scaled down to fit, never up.
    if (picture.width() <= room.width() && picture.height() <= room.height()) {
        view->setPixmap(QPixmap::fromImage(picture));
        return;
    }
    // Multiplied in 64 bits, as 50000 x 50000 would overflow an int. The aspect ratio is kept:
    // 2000 x 1000 in a room of 800 x 600 becomes 800 x 400.
    if (qint64(picture.width()) * picture.height() <= ScaleAsideAbovePixels) {
        view->setPixmap(QPixmap::fromImage(picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
        return;
    }
    // Large: stretch the last copy to the new size now (its cost is that of
    // the window, not of the picture), and scale smoothly aside. The first
    // copy is a quick one from the picture itself, made once.
    if (scaled.isNull())
        scaled = picture.scaled(room, Qt::KeepAspectRatio, Qt::FastTransformation);
    view->setPixmap(QPixmap::fromImage(scaled.scaled(room, Qt::KeepAspectRatio, Qt::FastTransformation)));
    scaleLater->start();
}

void PictureWindow::scaleAside()
{
    const QSize room = scroll->viewport()->size();
    if (picture.isNull() || !fit || room.isEmpty())
        return;
    // One scaling at a time: a size asked for meanwhile follows when it ends,
    // so that resizing never piles up threads.
    if (scaling)
        return;
    auto result = std::make_shared<QImage>();
    Pictures::Task::Work work = [result, source = picture, room] {
        *result = source.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    };
    // No time limit: until the result comes, the stretched copy stays on show.
    scaling = new Pictures::Task(std::move(work), 0, this);
    connect(scaling, &Pictures::Task::done, this, [this, result, room] {
        scaling->deleteLater();
        // Cleared before updateView() can run, since scaleAside() starts nothing while this is
        // set.
        scaling = nullptr;
        if (!fit || result->isNull())
            return;
        // The window was resized during the scaling: this copy has the wrong size, and
        // updateView() starts over for the present one.
        if (room != scroll->viewport()->size()) {
            updateView();
            return;
        }
        // Kept as the source that the next resize stretches, in place of the rough first copy.
        scaled = *result;
        view->setPixmap(QPixmap::fromImage(scaled));
    });
    connect(scaling, &Pictures::Task::failed, this, [this] {
        scaling->deleteLater();
        scaling = nullptr;
    });
    scaling->start();
}
