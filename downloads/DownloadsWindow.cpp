/*
 * Shows downloads as rows of a table model in a tree view, with buttons that act on the current
 * row. add() appends a row, makes it current and starts a timer; on each tick refresh() has the
 * rows redrawn and the buttons updated, and it stops the timer once nothing runs. The model holds
 * guarded pointers and does not own the downloads: a row goes when its download is destroyed or
 * when the user clears it, and clearing deletes no download.
 */
#include "downloads/DownloadsWindow.h"

#include "downloads/Download.h"
#include "gopher/ShownText.h"

#include <QAbstractListModel>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Divides by 1024 twice: 2097152 bytes give "2.00 MB", and 5000 bytes round down to "0.00 MB".
QString megabytes(qint64 bytes)
{
    return QString::asprintf("%.2f MB", double(bytes) / 1024.0 / 1024.0);
}

QString nameOf(const Download *download)
{
    return QFileInfo(download->destination()).fileName();
}

} // namespace

// The downloads in the order they started: the name column and the status
// column. Names and addresses come from servers: shown as plain text, with
// controls made visible.
class DownloadsModel : public QAbstractTableModel {
public:
    // Columns comes last, so its value, 2, is the number of columns.
    enum Column { Name, Status, Columns };

    using QAbstractTableModel::QAbstractTableModel;

    // Rows have no children. Without the zero for a valid parent, the tree view would find the
    // whole list again under each row.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : Columns; }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // The pointer is null between a download's destruction and the removal of its row.
        if (!index.isValid() || index.row() >= rows.size() || !rows.at(index.row()))
            return {};
        const Download *download = rows.at(index.row());
        if (index.column() == Name) {
            switch (role) {
            case Qt::DisplayRole:
            case Qt::AccessibleTextRole:
                return Gopher::shownText(nameOf(download));
            case Qt::ToolTipRole:
                return Gopher::shownToolTip(
                    QStringLiteral("%1\nfrom %2").arg(download->destination(), download->address()));
            // The name cell carries the status as well, so a screen reader can give both from one
            // cell.
            case Qt::AccessibleDescriptionRole:
                return Gopher::shownText(DownloadsWindow::describe(download));
            default:
                return {};
            }
        }
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return Gopher::shownText(DownloadsWindow::describe(download));
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        return section == Name ? QStringLiteral("Name") : QStringLiteral("Status");
    }

    // Gives null for a row out of range, -1 included, and for a destroyed download, so callers
    // need a single check.
    Download *at(int row) const { return row >= 0 && row < rows.size() ? rows.at(row).data() : nullptr; }
    int rowOf(const Download *download) const
    {
        for (int row = 0; row < rows.size(); ++row) {
            if (rows.at(row) == download)
                return row;
        }
        return -1;
    }

    void append(Download *download)
    {
        // The new row's number is the old count: with three rows, the fourth is inserted as row 3.
        // The view learns of it only through the begin and end calls around the change.
        beginInsertRows({}, int(rows.size()), int(rows.size()));
        rows.append(download);
        endInsertRows();
    }
    void remove(int row)
    {
        beginRemoveRows({}, row, row);
        rows.remove(row);
        endRemoveRows();
    }
    // The status column of every row says what it says now.
    void refresh()
    {
        // An empty list has no last row to name: the range would end at row -1.
        if (!rows.isEmpty())
            emit dataChanged(index(0, Name), index(int(rows.size()) - 1, Status));
    }

private:
    QVector<QPointer<Download>> rows;
};

DownloadsWindow::DownloadsWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Downloads"));
    setObjectName(QStringLiteral("DownloadsWindow"));
    resize(520, 300);

    auto *outer = new QVBoxLayout(this);
    model = new DownloadsModel(this);
    view = new QTreeView;
    view->setObjectName(QStringLiteral("downloadList"));
    view->setAccessibleName(QStringLiteral("Downloads"));
    view->setModel(model);
    view->setRootIsDecorated(false);
    view->setItemsExpandable(false);
    view->setUniformRowHeights(true);
    view->setAllColumnsShowFocus(true);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setTextElideMode(Qt::ElideMiddle);
    view->header()->setStretchLastSection(true);
    view->header()->resizeSection(DownloadsModel::Name, 260);
    outer->addWidget(view);

    auto *buttons = new QHBoxLayout;
    cancel = new QPushButton(QStringLiteral("Cancel"));
    showFolder = new QPushButton(QStringLiteral("Show Folder"));
    auto *clear = new QPushButton(QStringLiteral("Clear Finished"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    buttons->addWidget(cancel);
    buttons->addWidget(showFolder);
    buttons->addWidget(clear);
    buttons->addStretch(1);
    buttons->addWidget(close);
    outer->addLayout(buttons);
    // Refreshes at once, so the row and the buttons need not wait for the next tick.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (Download *download = selected())
            download->cancel();
        refresh();
    });
    connect(showFolder, &QPushButton::clicked, this, [this] {
        if (Download *download = selected())
            QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(download->destination()).absolutePath()));
    });
    // Return (or a double click) on a row opens its folder.
    connect(view, &QAbstractItemView::activated, showFolder, &QPushButton::click);
    connect(clear, &QPushButton::clicked, this, &DownloadsWindow::clearFinished);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(new QShortcut(QKeySequence::Cancel, this), &QShortcut::activated, this, &QWidget::close);
    // setModel() created this selection model, so the connection has to come after it.
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, &DownloadsWindow::updateButtons);
    updateButtons();

    // Rows are redrawn a few times a second, not per chunk received.
    ticker.setInterval(250);
    connect(&ticker, &QTimer::timeout, this, &DownloadsWindow::refresh);
}

// The text is raw, and an error string may hold anything; data() and endText() pass it through
// shownText() before it is seen. A running download with 3355443 bytes at 1153434 bytes a second
// reads "3.20 MB, 1.10 MB/s".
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

QString DownloadsWindow::endText(const Download *download)
{
    // Both values go into one arg() call, so a "%2" within a file name is not taken for a
    // placeholder.
    return Gopher::shownText(QStringLiteral("%1: %2").arg(nameOf(download), describe(download)));
}

void DownloadsWindow::add(Download *download)
{
    model->append(download);
    // The newest download is the one the buttons act on.
    view->setCurrentIndex(model->index(model->rowCount() - 1, DownloadsModel::Name));
    connect(download, &Download::finished, this, [this] { refresh(); });
    connect(download, &QObject::destroyed, this, [this] {
        // The row's pointer is null by now.
        for (int row = model->rowCount() - 1; row >= 0; --row) {
            // Going from the last row up, a removal does not shift the rows still to be looked at.
            // If the row was cleared earlier, nothing is found.
            if (!model->at(row))
                model->remove(row);
        }
        updateButtons();
    });
    updateButtons();
    if (!ticker.isActive())
        ticker.start();
}

QString DownloadsWindow::statusOf(Download *download) const
{
    const int row = model->rowOf(download);
    // Gives an empty text for a download that was never added or has been cleared from the list.
    return row < 0 ? QString() : model->index(row, DownloadsModel::Status).data().toString();
}

Download *DownloadsWindow::selected() const
{
    // With no current row the index is invalid and its row is -1, for which at() gives null.
    return model->at(view->currentIndex().row());
}

// Has to run after any change of the current row or of a download's state, as the buttons do not
// follow by themselves.
void DownloadsWindow::updateButtons()
{
    const Download *download = selected();
    cancel->setEnabled(download && download->isRunning());
    showFolder->setEnabled(download != nullptr);
}

void DownloadsWindow::refresh()
{
    bool running = false;
    for (int row = 0; row < model->rowCount(); ++row)
        running = running || (model->at(row) && model->at(row)->isRunning());
    model->refresh();
    updateButtons();
    // Stopped only after the redraw above, so the final state is shown. The next add() starts the
    // timer again.
    if (!running)
        ticker.stop();
}

void DownloadsWindow::clearFinished()
{
    // Runs backwards because removing shifts later rows: with finished, running, finished, it
    // removes row 2, keeps row 1, then removes row 0, and the running download becomes row 0.
    for (int row = model->rowCount() - 1; row >= 0; --row) {
        if (!model->at(row) || !model->at(row)->isRunning())
            model->remove(row);
    }
    updateButtons();
}
