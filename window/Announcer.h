#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// What happens, said to a screen reader without taking the focus: a
// finished load ("Loaded Top menu, 6 links"), a failure in its words, find's
// count. Each announcement is an accessible notification object that shows
// itself with the text as its name, which a screen reader speaks (Orca says
// "notification Loaded Top menu, 6 links"); an alert would not be spoken,
// and a status label is only read on request. Nothing of it is drawn.
class Announcer : public QObject {
    Q_OBJECT

public:
    // The notification object lives in `area` (the status area): a screen
    // reader finds it where the status is.
    explicit Announcer(QWidget *area);

    // Says `text` now; the same text again is said again.
    void announce(const QString &text);

    // The notification object, for tests.
    QWidget *notice() const { return note; }

private:
    QPointer<QWidget> note;
};
