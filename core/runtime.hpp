// The async run time: one shared multi-threaded pool on Boost.Asio with C++20
// coroutines, and the primitives the tasks share. One header a concept, under
// core/rt/; this one brings them all:
//
//   rt/task.hpp      Task<T>, the pool (executor), spawn, TaskHandle, block_on;
//                    how cancellation ends a wait, and the g++ 12 pitfalls
//   rt/race.hpp      first_of and first_ready: the first of two waits
//   rt/channel.hpp   bounded multi-producer channels (Sender, Receiver)
//   rt/select.hpp    select: take from the first of two channels
//   rt/watch.hpp     the watched boolean (WatchSender, WatchReceiver)
//   rt/notify.hpp    Notify: a change notification keeping one pending signal
//   rt/mutex.hpp     AsyncMutex over a value
//   rt/rwlock.hpp    AsyncRwLock, the writer-preferring readers-writer lock
//   rt/time.hpp      sleep, and ManualClock, the virtual time for tests
//   rt/blocking.hpp  run_blocking: blocking work on a pool of its own
//   rt/ready.hpp     ReadySource, what first_ready waits on, and ReadyWaiters,
//                    the readiness wait of a module outside the run time
//   rt/detail/       the wait lists every primitive is built on, and the wait
//                    on two of them at once
#pragma once

#include "core/rt/blocking.hpp"
#include "core/rt/channel.hpp"
#include "core/rt/mutex.hpp"
#include "core/rt/notify.hpp"
#include "core/rt/race.hpp"
#include "core/rt/ready.hpp"
#include "core/rt/rwlock.hpp"
#include "core/rt/select.hpp"
#include "core/rt/task.hpp"
#include "core/rt/time.hpp"
#include "core/rt/watch.hpp"
