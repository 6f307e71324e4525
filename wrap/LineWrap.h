#pragma once

#include <QObject>

class QAction;
class QMainWindow;
class QTextEdit;

// View > Wrap Long Lines: long lines of a page wrap at word boundaries at the
// view's width (the default), or run on to be scrolled sideways, for art wider
// than the window. The choice holds for later pages and the next run.
class LineWrap : public QObject {
    Q_OBJECT

public:
    LineWrap(QMainWindow *window, QTextEdit *view, QObject *parent = nullptr);

    QAction *action = nullptr;

    static const QString SettingKey;

public slots:
    void setWraps(bool on);

private:
    QTextEdit *view;
};
