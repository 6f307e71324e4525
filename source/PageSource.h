#pragma once

#include <QByteArray>
#include <QObject>
#include <QDialog>
#include <QPointer>
#include <QString>

#include <functional>

class PageBuilder;
class PageView;
class QAction;
class QMainWindow;

namespace Gopher {
class ResponseStore;
}

// View > Page Source (Ctrl+U): the response of the page on show, as it was
// received, as plain text in a window of its own: a menu's tabs and fields,
// a text as it is, a file's bytes (decoded as any page is). The page itself
// stays as it is. Only a complete page has one: while a page loads, and
// after a failure or Stop, there is nothing to show and the action is off.
class PageSource : public QObject {
    Q_OBJECT

public:
    PageSource(QMainWindow *window, QObject *parent);
    ~PageSource() override;

    QAction *action = nullptr;
    // The response of the page on show, asked for as its source is shown:
    // nothing of it is held meanwhile.
    std::function<Gopher::ResponseStore()> response;
    // The source window, once opened (tests).
    QDialog *window() const { return sourceWindow; }
    PageView *view() const { return sourceWindow ? sourceView : nullptr; }
    bool building() const;

public slots:
    // The page on show is complete: its name (its response is asked for).
    void setPage(const QString &name);
    // No complete page is on show.
    void clear();
    // Shows the source of the page on show.
    void show();

private:
    void replaceDocument(class QTextDocument *document);

    QMainWindow *mainWindow;
    QString pageName;
    // A child of the main window, which may go first.
    QPointer<QDialog> sourceWindow;
    PageView *sourceView = nullptr;
    PageBuilder *builder = nullptr;
};
