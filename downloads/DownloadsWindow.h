#pragma once

#include <QHash>
#include <QTimer>
#include <QWidget>

class Download;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The list of running and finished downloads: name, bytes and rate or the
// outcome, and a Cancel button while a download runs.
class DownloadsWindow : public QWidget {
    Q_OBJECT

public:
    explicit DownloadsWindow(QWidget *parent = nullptr);

    void add(Download *download);
    // The status text of a download's row ("3.20 MB, 1.10 MB/s", "Finished, ...").
    QString statusOf(Download *download) const;
    // Figures as the rows show them.
    static QString describe(const Download *download);

private:
    struct Row {
        QWidget *widget = nullptr;
        QLabel *status = nullptr;
        QPushButton *cancel = nullptr;
    };
    void refresh();
    void clearFinished();

    QVBoxLayout *rows = nullptr;
    QHash<Download *, Row> rowOf;
    QTimer ticker;
};
