#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

// The main window's title names the page: "<address> — Quillmere". It is told
// of the loads of the window's current page.
class WindowTitle : public QObject {
    Q_OBJECT

public:
    explicit WindowTitle(QWidget *window, QObject *parent = nullptr);

    // The title for a page address; "Quillmere" alone without one. A very
    // long address is shortened in its middle.
    static QString titleFor(const QString &address);
    // The page's name in that title (the title without " — Quillmere");
    // empty without an address.
    static QString nameFor(const QString &address);
    // What a page is called where an address would be too long, as a
    // bookmark's first title: the last part of its selector ("phlog" of
    // /docs/phlog/), else its host.
    static QString pageNameFor(const QString &address);
    // For the page the window is titled after now: its name, and the address
    // as the title shows it.
    QString pageName() const { return pageNameFor(address); }
    QString shownAddress() const { return nameFor(address); }

public slots:
    // A load of the current page has started for this address.
    void loadStarted(const QString &address);

private:
    QPointer<QWidget> window;
    QString address;
};
