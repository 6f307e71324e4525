#pragma once

#include <QObject>
#include <QString>

class AppDelegate;
class QAction;

// The user's own home address: Go > Set Current Page as Home stores the page
// shown; Home and start-up then go there instead of the built-in address
// until Go > Reset Home.
class HomeSetting : public QObject {
    Q_OBJECT

public:
    // Puts a stored home address into the controller's home address at once.
    explicit HomeSetting(AppDelegate *delegate);

    // The stored address; empty when none is set.
    static QString storedHome();

    QAction *setHomeAction = nullptr;
    QAction *resetHomeAction = nullptr;

public slots:
    void setCurrentPageAsHome();
    void resetHome();

private:
    void updateActions();

    AppDelegate *d;
    const QString builtInHome;
    QString loadingAddress; // the page on its way
    QString shownAddress;   // the last page shown
};
