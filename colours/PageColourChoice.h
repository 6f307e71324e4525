#pragma once

#include "view/PageColours.h"

#include <QObject>
#include <QString>

class QAction;
class QActionGroup;
class QMainWindow;
class QTextEdit;

// View > Page Colours: the page follows the desktop's palette (the default),
// or is Light, Dark or High contrast whatever the desktop's. The choice holds
// for later pages and the next run; the page on show is drawn in its colours
// once it is loaded again (pageColoursChanged).
class PageColourChoice : public QObject {
    Q_OBJECT

public:
    PageColourChoice(QMainWindow *window, QTextEdit *view, QObject *parent = nullptr);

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

    QTextEdit *view;
    QActionGroup *group = nullptr;
    View::PageColours current = View::PageColours::FollowDesktop;
    bool applying = false;
};
