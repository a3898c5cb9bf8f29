// Change notification keeping at most one pending signal: a task that must
// look again when something changed waits in notified(); a signal given while
// no task waits is kept, and signals given meanwhile merge into it.
//
//     rt::Notify changed;
//     changed.notify_one();            // never waits
//     co_await changed.notified();     // at once: the stored signal

#pragma once

#include <memory>

#include "core/rt/task.hpp"

namespace tallyvane::rt {

class Notify {
public:
    Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;

    // Wakes the oldest waiting task; when none waits, stores one signal
    // (signals given while one is stored merge into it). Never waits.
    void notify_one();
    // Completes at once, consuming it, when a signal is stored; else when the
    // next signal arrives. Do not race it in first_of (a signal could be lost).
    Task<void> notified();

    struct State;

private:
    std::shared_ptr<State> st_;
};

}  // namespace tallyvane::rt
