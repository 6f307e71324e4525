#pragma once

#include "view/PageColours.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QActionGroup;
class QMainWindow;
class QTextEdit;

// View > Page Colours: the page follows the desktop's palette (the default),
// or is Light, Dark or High contrast whatever the desktop's. The choice holds
// for every page of the window, later pages and the next run; the page on
// show is drawn in its colours once it is loaded again (pageColoursChanged).
class PageColourChoice : public QObject {
    Q_OBJECT

public:
    // `view`, when given, is attached at once.
    PageColourChoice(QMainWindow *window, QTextEdit *view, QObject *parent = nullptr);

    // A page's view: it takes the chosen colours, now and as they change.
    void attach(QTextEdit *view);

    static const QString SettingKey;

    View::PageColours choice() const { return current; }

public slots:
    void choose(View::PageColours colours);

signals:
    // The page on show was drawn in the old colours.
    void pageColoursChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void apply();
    void applyTo(QTextEdit *view);

    QList<QPointer<QTextEdit>> views;
    QActionGroup *group = nullptr;
    View::PageColours current = View::PageColours::FollowDesktop;
    bool applying = false;
};
