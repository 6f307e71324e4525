#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QAction;
class QMainWindow;
class QTextEdit;

// View > Wrap Long Lines: long lines of a page wrap at word boundaries at the
// view's width (the default), or run on to be scrolled sideways, for art wider
// than the window. The choice holds for every page of the window, later
// pages and the next run.
class LineWrap : public QObject {
    Q_OBJECT

public:
    // `view`, when given, is attached at once.
    LineWrap(QMainWindow *window, QTextEdit *view, QObject *parent = nullptr);

    // A page's view: it wraps as chosen, now and as the choice changes.
    void attach(QTextEdit *view);

    QAction *action = nullptr;

    static const QString SettingKey;

public slots:
    void setWraps(bool on);

private:
    QList<QPointer<QTextEdit>> views;
};
