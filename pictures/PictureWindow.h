#pragma once

#include "gopher/GopherAddress.h"
#include "pictures/PictureDecoder.h"

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

class Download;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;

namespace Pictures {
class Task;
}

// Shows one picture: fetched on its own connection, decoded on a picture
// thread under a time limit, scaled to fit the window or at its actual size,
// saved on request. Closing the window abandons its decode; nothing waits.
class PictureWindow : public QWidget {
    Q_OBJECT

public:
    // Pictures above this size are not fetched into memory.
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    explicit PictureWindow(QWidget *parent = nullptr);
    ~PictureWindow() override;

    // Larger pictures are scaled to fit on a picture thread, so that a
    // resize never waits for it; the window meanwhile shows its last scaled
    // copy stretched to the new size.
    static constexpr qint64 ScaleAsideAbovePixels = 1024 * 1024;

    int silenceTimeoutMs = 30000;
    // A decode that runs longer is given up with a message.
    int decodeTimeLimitMs = 20000;
    // Turns the bytes into a picture, on a picture thread; tests replace it.
    std::function<Pictures::Decoded(const QByteArray &)> decoder = [](const QByteArray &data) {
        return Pictures::decode(data);
    };

    // Fetches and shows the picture at the address.
    void load(const QString &host, std::int64_t port, const QString &selector,
              Gopher::Scheme scheme = Gopher::Scheme::Gopher);
    // Shows picture bytes already at hand.
    void showBytes(const QByteArray &bytes, const QString &address);

    QImage image() const { return picture; }
    QString message() const;
    bool fitsWindow() const { return fit; }
    void setFitsWindow(bool on);

signals:
    // The picture is decoded (or refused, see message()).
    void ready();
    // Save As... with the bytes as received and a suggested file name.
    void saveRequested(const QByteArray &bytes, const QString &suggestedName);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void decode();
    void showImage(const QImage &image, const QString &error);
    void updateView();
    void scaleAside();

    QString address;
    QString suggestedName;
    QByteArray bytes;
    QImage picture;
    QImage scaled;  // the last copy made to fit the window (large pictures)
    QPointer<Pictures::Task> decoding;
    QPointer<Pictures::Task> scaling;
    QTimer *scaleLater = nullptr;
    bool fit = true;
    QPointer<Download> fetch;
    QLabel *status = nullptr;
    QLabel *view = nullptr;
    QScrollArea *scroll = nullptr;
    QPushButton *fitButton = nullptr;
    QPushButton *saveButton = nullptr;
};
