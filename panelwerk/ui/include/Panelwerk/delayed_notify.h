// The delayed notification of the display controls (window, colour table): the owner is told on
// the second tick of a 200 ms timer after the last movement of a bar, that is 200 to 400 ms
// later, once per burst of movements.
#pragma once

#include <QObject>
#include <functional>

class QTimer;

class TDelayedNotify {
  public:
    static constexpr int I = 200;  // timer interval, milliseconds

    // The timer is a child of parent, stopped; its tick calls tick.
    template <class F>
    TDelayedNotify(QObject* parent, F tick) : TDelayedNotify(parent) {
        Connect(parent, std::function<void()>(tick));
    }
    explicit TDelayedNotify(QObject* parent);

    // A bar moved: extends a running delay, else starts one.
    void ChangeBar();
    // One tick: true when the owner is to be told now (the timer has then stopped).
    bool Tick();
    // Stops a running delay: true when one was running (the owner is then to be told now).
    bool Flush();
    bool Running() const;
    QTimer* Timer() const { return timer; }

    int ElapsedTime = 0;
    int LastChangeTime = 0;

  private:
    void Connect(QObject* parent, std::function<void()> tick);
    QTimer* timer;
};
