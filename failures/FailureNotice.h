#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class Page;
class QLabel;
class QPushButton;
class QWidget;

// Says in words why a load failed: as the tooltip of the status area and on
// the empty page, with a Try Again button. The status text itself stays the
// bare "Failed... (error N)". One for each page, over its view.
class FailureNotice : public QObject {
    Q_OBJECT

public:
    // Tells of the failures of `page`, whose child it is.
    explicit FailureNotice(Page *page);

    // The sentence of the last failure; empty while no failure is on show.
    QString description() const { return shownDescription; }

    QWidget *panel = nullptr; // over the empty page
    QLabel *messageLabel = nullptr;
    QPushButton *tryAgainButton = nullptr;

signals:
    void tryAgain();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void show(const QString &description);
    void clear();
    void place();

    Page *page;
    // The page's view as a widget: the notice is told of its resizes up to
    // the end of its destruction, when it is no PageView any more.
    QPointer<QWidget> view;
    QString address;
    QString shownDescription;
};
