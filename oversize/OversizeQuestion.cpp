/*
 * Takes over the connection of a response that passed the page limit and holds it until save()
 * hands it to the download manager or stop() aborts it. The held socket is the state: while it is
 * set the question is open, and the bar follows the view's visibility. After a save, `saving` ties
 * the download to the page's status text, so that saveEnded can report the outcome there.
 */
#include "oversize/OversizeQuestion.h"

#include "downloads/Download.h"
#include "downloads/DownloadManager.h"
#include "page/Page.h"
#include "view/PageView.h"

#include <QBoxLayout>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTcpSocket>

OversizeQuestion::OversizeQuestion(Page *page, DownloadManager *downloads, QObject *parent)
    : QObject(parent), page(page), downloads(downloads)
{
    question = new QFrame;
    question->setObjectName(QStringLiteral("oversizeBar"));
    question->setFrameShape(QFrame::StyledPanel);
    auto *row = new QHBoxLayout(question);
    questionText = new QLabel;
    questionText->setWordWrap(true);
    questionText->setTextFormat(Qt::PlainText);
    auto *saveButton = new QPushButton(QStringLiteral("Save as a file"));
    saveButton->setObjectName(QStringLiteral("oversizeSaveButton"));
    auto *stopButton = new QPushButton(QStringLiteral("Stop"));
    stopButton->setObjectName(QStringLiteral("oversizeStopButton"));
    row->addWidget(questionText, 1);
    row->addWidget(saveButton);
    row->addWidget(stopButton);
    connect(saveButton, &QPushButton::clicked, this, &OversizeQuestion::save);
    // stop() does not emit answered() itself, because ask() calls it too, where nobody has
    // answered anything.
    connect(stopButton, &QPushButton::clicked, this, [this] {
        stop();
        emit answered();
    });
    question->hide();
    QWidget *view = page->view();
    // Inserting at the view's own index pushes the view down: with the view at 2, the bar takes 2
    // and the view moves to 3. The view must already have a parent widget here.
    if (auto *layout = qobject_cast<QBoxLayout *>(view->parentWidget()->layout())) {
        const int at = layout->indexOf(view);
        layout->insertWidget(at < 0 ? 0 : at, question);
    } else {
        question->setParent(view->parentWidget());
    }
    view->installEventFilter(this);
}

OversizeQuestion::~OversizeQuestion()
{
    if (socket)
        socket->abort();
    // It stands in the window's layout, which outlasts the page.
    delete question.data();
}

// Only watches: returning false lets the view handle its events as usual. The bar comes back on
// Show only while a socket is held, so an answered question does not reappear.
bool OversizeQuestion::eventFilter(QObject *watched, QEvent *event)
{
    if (question && page && watched == page->view()) {
        if (event->type() == QEvent::Hide)
            question->hide();
        else if (event->type() == QEvent::Show && socket)
            question->show();
    }
    return false;
}

void OversizeQuestion::ask(QTcpSocket *connection, const QByteArray &receivedSoFar, const QString &itemAddress)
{
    // Only one transfer is held at a time; an earlier one still waiting is aborted here.
    stop();
    if (!connection)
        return;
    // Nothing reads it: Qt's own buffer fills up to its set size, then the
    // kernel's, and the server waits.
    connection->disconnect();
    // The unique_ptr becomes the owner, so a former parent must not delete the socket as well.
    connection->setParent(nullptr);
    // The default size of 0 means no limit, and Qt would go on reading the response into memory.
    connection->setReadBufferSize(64 * 1024);
    socket.reset(connection);
    soFar = receivedSoFar;
    address = itemAddress;
    saving = nullptr;
    // Whole megabytes, rounded down: 10,500,000 bytes reads as 10 MB.
    questionText->setText(QStringLiteral("This item is larger than %1 MB, too large to show as a page. "
                                         "Save it as a file in the download folder?")
                              .arg(receivedSoFar.size() / (1024 * 1024)));
    // Asked now only when the page is on show; else once it is.
    if (page && page->view() && !page->view()->isHidden())
        question->show();
    setStatusText(QStringLiteral("Paused: too large to show as a page."));
}

void OversizeQuestion::save()
{
    if (!socket)
        return;
    question->hide();
    // release() gives the socket away, so isAsking() is false from here on, and a stop() called
    // while answered() is handled has no connection to abort.
    Download *download = downloads->saveOversized(socket.release(), soFar, address);
    soFar = QByteArray();
    // The load is over; the save is a download now (Downloads window, Cancel).
    emit answered();
    if (!download)
        return;
    // Set after answered(), since a stop() called by a receiver would clear it.
    saving = download;
    setStatusText(savingText());
    connect(download, &Download::finished, this, &OversizeQuestion::saveEnded);
}

void OversizeQuestion::saveEnded(Download *download)
{
    // Only while the status still tells of this save.
    if (download != saving || !page || page->status().text != savingText())
        return;
    saving = nullptr;
    switch (download->state()) {
    case Download::State::Finished:
        setStatusText(QStringLiteral("Saved as %1").arg(download->destination()));
        break;
    case Download::State::Cancelled:
        setStatusText(QStringLiteral("Saving as a file was cancelled."));
        break;
    default:
        setStatusText(QStringLiteral("Saving as a file failed: %1").arg(download->errorString()));
        break;
    }
}

void OversizeQuestion::setStatusText(const QString &text)
{
    if (page)
        page->setStatusText(text);
}

void OversizeQuestion::stop()
{
    // A later load's status is its own.
    saving = nullptr;
    if (question)
        question->hide();
    soFar = QByteArray();
    if (socket) {
        // Released before the abort, so that isAsking() is already false if the abort leads back
        // here; deletion waits for the event loop.
        QTcpSocket *connection = socket.release();
        connection->abort();
        connection->deleteLater();
    }
}
