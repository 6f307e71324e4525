#pragma once

#include "base/BuildSettings.h"
#include "history/HistoryRecorder.h"
#include "page/Page.h"
#include "update/Updater.h"

#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class BrowserWindow;

// What every window and every page of the program share: the visit history
// they record into, the updater, the home address and the limits each load
// starts with; and the windows themselves, which it owns (one for now).
// Each page the windows make records its visits here and reads the limits
// from here.
class Browser : public QObject {
    Q_OBJECT

public:
    explicit Browser(QObject *parent = nullptr);
    // Its windows go first (their pages with them), then its services.
    ~Browser() override;

    // ---- shared services ----------------------------------------------------
    // Where Home goes (the home setting changes it).
    QString homeAddress = BuildSettings::homeAddress();
    // What every load reads as it starts (tests lower them).
    int transferTimeoutMs = Page::Limits().transferTimeoutMs;
    std::int64_t pageSizeLimit = Page::Limits().pageSizeLimit;
    // The history file and its queue, for the whole program.
    HistoryRecorder historyRecorder;
    // The self-updater, with its windows over the first window.
    const std::unique_ptr<Updater> updater;

    // Records a visit of any page of any window.
    void recordVisit(const QString &address);

    // ---- windows ------------------------------------------------------------
    // A new window with its first page, its pages tied to the services.
    BrowserWindow *newWindow();
    QList<BrowserWindow *> windows() const;
    // Closes every window; their pages go before their widgets.
    void closeWindows();

signals:
    // A window was made (the first one too), its first page with it.
    void windowAdded(BrowserWindow *window);

private:
    // What every page is given as it is made.
    void attachPage(Page *page);

    std::vector<std::unique_ptr<BrowserWindow>> ownWindows;
};
