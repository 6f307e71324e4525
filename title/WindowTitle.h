#pragma once

#include <QObject>
#include <QString>

class AppDelegate;

// The main window's title names the page: "<address> — Quillmere".
class WindowTitle : public QObject {
    Q_OBJECT

public:
    explicit WindowTitle(AppDelegate *delegate);

    // The title for a page address; "Quillmere" alone without one. A very
    // long address is shortened in its middle.
    static QString titleFor(const QString &address);
    // The page's name in that title (the title without " — Quillmere");
    // empty without an address.
    static QString nameFor(const QString &address);
    // The name of the page the window is titled after now.
    QString pageName() const { return name; }

private:
    QString name;
};
