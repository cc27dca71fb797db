// The delayed notification of the display controls.
#include <Panelwerk/delayed_notify.h>

#include <QTimer>

TDelayedNotify::TDelayedNotify(QObject* parent) : timer(new QTimer(parent)) {
    timer->setInterval(I);
    timer->stop();
}

void TDelayedNotify::Connect(QObject* parent, std::function<void()> tick) {
    QObject::connect(timer, &QTimer::timeout, parent, std::move(tick));
}

// The first change starts the clock; later ones only move the mark Tick measures from.
void TDelayedNotify::ChangeBar() {
    if (timer->isActive()) {
        LastChangeTime = ElapsedTime;
    } else {
        ElapsedTime = 0;
        LastChangeTime = 0;
        timer->start();
    }
}

bool TDelayedNotify::Tick() {
    if (ElapsedTime >= LastChangeTime + I) {
        timer->stop();
        return true;
    }
    ElapsedTime += I;
    return false;
}

bool TDelayedNotify::Flush() {
    if (!timer->isActive()) return false;
    timer->stop();
    return true;
}

bool TDelayedNotify::Running() const {
    return timer->isActive();
}
