#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Download;
class DownloadManager;
class QFrame;
class Page;
class QLabel;
class QTcpSocket;

// A response too large to show as a page is paused, not saved unasked: its
// connection is held without reading (the server waits once the buffers are
// full), and a bar above the page asks whether to save it as a file or stop.
// Saving goes on as a download; Stop, or leaving the page, ends it. The bar
// is on show only with the page's view: a page in the background asks once
// it is shown.
class OversizeQuestion : public QObject {
    Q_OBJECT

public:
    // The bar goes above the page's view; what it says of the transfer is
    // the page's status text.
    OversizeQuestion(Page *page, DownloadManager *downloads, QObject *parent = nullptr);
    ~OversizeQuestion() override;

    static QString savingText() { return QStringLiteral("Saving as a file..."); }

    bool isAsking() const { return socket != nullptr; }
    QFrame *bar() const { return question; }

public slots:
    // Holds the connection (released to this) with the bytes so far, and asks.
    void ask(QTcpSocket *socket, const QByteArray &receivedSoFar, const QString &address);
    // "Save as a file": the rest goes into the download folder as a download.
    void save();
    // Ends a paused transfer (Stop, a new load, the page closing).
    void stop();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    // The user answered: the paused load is over either way.
    void answered();

private:
    void saveEnded(Download *download);
    void setStatusText(const QString &text);

    QPointer<Page> page;
    DownloadManager *downloads;
    QPointer<QFrame> question;
    QLabel *questionText = nullptr;
    std::unique_ptr<QTcpSocket> socket;
    QByteArray soFar;
    QString address;
    // The save this bar started, while its word is still the status.
    QPointer<Download> saving;
};
