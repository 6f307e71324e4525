#pragma once

#include <QEventLoop>
#include <QObject>
#include <QTimer>

// Runs the event loop freely (no sleeps between passes, unlike
// QTest::qWaitFor) until the condition holds or ms have passed; checks the
// condition every pollMs.
template <typename Condition>
bool runUntil(Condition condition, int ms, int pollMs = 5)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    check.start(pollMs);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return condition();
}
