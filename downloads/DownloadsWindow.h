#pragma once

#include <QTimer>
#include <QVector>
#include <QWidget>

class Download;
class DownloadsModel;
class QPushButton;
class QTreeView;

// The list of running and finished downloads: a row for each, with its
// file's name and its state (bytes and rate, or the outcome), which a
// screen reader reads as the row's cells. Cancel stops the selected
// download while it runs, Show Folder (or Return) opens its folder.
class DownloadsWindow : public QWidget {
    Q_OBJECT

public:
    explicit DownloadsWindow(QWidget *parent = nullptr);

    void add(Download *download);
    // The status text of a download's row ("3.20 MB, 1.10 MB/s", "Finished, ...").
    QString statusOf(Download *download) const;
    // Figures as the rows show them.
    static QString describe(const Download *download);
    // What a screen reader is told as a download ends: "a.bin: Finished, 2.00 MB".
    static QString endText(const Download *download);

    QTreeView *list() const { return view; }

private:
    void refresh();
    void clearFinished();
    void updateButtons();
    Download *selected() const;

    DownloadsModel *model = nullptr;
    QTreeView *view = nullptr;
    QPushButton *cancel = nullptr;
    QPushButton *showFolder = nullptr;
    QTimer ticker;
};
