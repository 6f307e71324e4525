#pragma once

#include <QObject>
#include <QString>

#include <optional>

class QAction;
class QMainWindow;

// The user's own home address: Go > Set Current Page as Home stores the page
// shown; Home and start-up then go there instead of the built-in address
// until Go > Reset Home.
class HomeSetting : public QObject {
    Q_OBJECT

public:
    // `homeAddress` is where Home and start-up go; what it holds now is the
    // built-in address, and a stored one replaces it at once. The actions go
    // into the window's Go menu. `homeAddress` must outlive the setting.
    HomeSetting(QString &homeAddress, QMainWindow *window, QObject *parent = nullptr);
    // Another window's actions for the same home: `first`'s address and
    // built-in address (by now `homeAddress` may hold a stored one).
    HomeSetting(QString &homeAddress, const HomeSetting &first, QMainWindow *window, QObject *parent = nullptr);

    // The stored address; empty when none is set.
    static QString storedHome();

    QAction *setHomeAction = nullptr;
    QAction *resetHomeAction = nullptr;

public slots:
    void setCurrentPageAsHome();
    void resetHome();
    // A page load has started (with its query, for a search), and its page
    // is shown: only a shown page can become the home page.
    void loadStarted(const QString &address, const std::optional<QString> &searchQuery);
    void loadFinished();
    // Another page is the window's current one: the last page it showed that
    // can be a home page, and the one on its way (empty: none).
    void showPage(const QString &shown, const QString &loading);
    // The stored home may have changed (in another window).
    void updateActions();

signals:
    // Set Current Page as Home or Reset Home changed the stored home.
    void homeChanged();

private:
    void addActions(QMainWindow *window);

    QString &homeAddress;
    const QString builtInHome;
    QString loadingAddress; // the page on its way
    QString shownAddress;   // the last page shown
};
