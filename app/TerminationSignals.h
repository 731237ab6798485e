#pragma once

#include <QObject>

#include <iterator>

#include <signal.h>

class QSocketNotifier;

namespace kelmora {

// SIGTERM and SIGINT, delivered as a Qt signal on the GUI thread. Left to
// their default action they kill the process on the spot; routed through the
// event loop, a `kill`, a session ending or Ctrl+C in the launching terminal
// ends the program as closing its window does. A handler that is running
// finishes first: the event is only seen when control is back in an event loop.
//
// One instance at a time; its destruction restores the actions it found.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals &) = delete;
    TerminationSignals &operator=(const TerminationSignals &) = delete;

signals:
    void received();

private:
    void drain();

    static constexpr int Handled[] = {SIGTERM, SIGINT};

    struct sigaction previous_[std::size(Handled)] = {};
    int readFd_ = -1;
    QSocketNotifier *notifier_ = nullptr;
};

} // namespace kelmora
