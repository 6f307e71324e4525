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
};
