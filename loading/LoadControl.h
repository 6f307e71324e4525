#pragma once

#include <QObject>
#include <QString>

#include <optional>

class AppDelegate;
class QAction;
class QPushButton;

// Reload (F5, Ctrl+R) loads the current page again, a search with its query;
// Stop (Escape, the toolbar's Stop button) ends a running load at once.
class LoadControl : public QObject {
    Q_OBJECT

public:
    explicit LoadControl(AppDelegate *delegate);

    bool isLoading() const { return loading; }

    // The status text of a stopped load.
    static QString stoppedText() { return QStringLiteral("Stopped."); }

    QAction *reloadAction = nullptr;
    QAction *stopAction = nullptr;
    QPushButton *stopButton = nullptr;

public slots:
    // Loads the address of the last load again (also after a failure or a
    // stop). It is not a Go: the back/forward list stays as it is.
    void reload();
    void stop();

signals:
    void stopped();

private:
    void setLoading(bool on);

    AppDelegate *d;
    bool loading = false;
    QString address;
    std::optional<QString> searchQuery;
};
