/*
 * Measures how long the event loop is held up, as the longest gap between timer ticks since the
 * last reset.
 */
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Longest gap between two ticks of a 2 ms timer on the main thread.
class Heartbeat {
public:
    Heartbeat()
    {
        timer.setTimerType(Qt::PreciseTimer);
        timer.setInterval(2);
        QObject::connect(&timer, &QTimer::timeout, [this] { tick(); });
        clock.start();
        timer.start();
    }
    void reset()
    {
        last = clock.nsecsElapsed();
        worst = 0;
    }
    // A stall counts only once the event loop runs again and a tick arrives, so let it run before
    // reading this.
    double worstMs() const { return double(worst) / 1e6; }

private:
    void tick()
    {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    }
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0, worst = 0;
};
