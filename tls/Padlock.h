#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QLabel>
#include <QPointer>

class Page;
class QMainWindow;

// A padlock in the status area while the page on show came over TLS, named
// for screen readers, with the server's certificate fingerprint as its
// tooltip; hidden for any other page and while a page loads.
class Padlock : public QObject {
    Q_OBJECT

public:
    explicit Padlock(QMainWindow *window, QObject *parent = nullptr);

    QLabel *label() const { return image; }

    // The page whose state it shows (the window's current one).
    void follow(Page *page);

private:
    void showState();

    // Goes with the window, which the page may outlast.
    QPointer<QLabel> image;
    QPointer<Page> followed;
    QList<QMetaObject::Connection> followedChanges;
};
