#pragma once

// Work that goes on after whoever started it has let go of it: an engine that finishes stopping,
// a translation request that ends after its scheduler stopped, a capture task whose readers end.
// Such a coroutine holds a PendingWork for as long as it runs. Its next step may wait for a turn
// of the event loop; a quit lets the loop run until none is left, since a loop that has ended
// leaves it suspended for good, with the engines and channels it holds. Main thread only.

#include <QObject>

#include <functional>

namespace velunt {

class PendingWork {
public:
    PendingWork();
    ~PendingWork();
    PendingWork(const PendingWork&) = delete;
    PendingWork& operator=(const PendingWork&) = delete;

    // How many pieces of pending work run now.
    static int count();
    // Runs `fn` once no pending work is left: at once when none is, else on the turn of the event
    // loop after the last piece ended. Dropped when `context` is gone by then.
    static void whenNoneLeft(QObject* context, std::function<void()> fn);
};

}  // namespace velunt
