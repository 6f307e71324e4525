#pragma once

#include <QByteArray>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

class Download;
class QLabel;
class QPushButton;
class QScrollArea;

// Shows one picture: fetched on its own connection, decoded on a worker
// thread, scaled to fit the window or at its actual size, saved on request.
class PictureWindow : public QWidget {
    Q_OBJECT

public:
    // Pictures above this size are not fetched into memory.
    static constexpr qint64 MaxBytes = 64 * 1024 * 1024;

    explicit PictureWindow(QWidget *parent = nullptr);
    ~PictureWindow() override;

    int silenceTimeoutMs = 30000;

    // Fetches and shows the picture at the address.
    void load(const QString &host, std::int64_t port, const QString &selector);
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

    QString address;
    QString suggestedName;
    QByteArray bytes;
    QImage picture;
    bool fit = true;
    QPointer<Download> fetch;
    QLabel *status = nullptr;
    QLabel *view = nullptr;
    QScrollArea *scroll = nullptr;
    QPushButton *fitButton = nullptr;
    QPushButton *saveButton = nullptr;
};
