#pragma once

// Work on a thread that nobody joins, such as a model load that reads a large file or downloads
// one: it may still run when main() returns, and the static objects destroyed at exit would go
// from under it. Such a thread holds a DetachedWork for as long as it uses anything of the
// process; a quit that finds any left ends the process without destroying static objects (see
// VeluntApp::quitLeftWorkRunning). Any thread.

namespace velunt {

class DetachedWork {
public:
    DetachedWork();
    ~DetachedWork();
    DetachedWork(const DetachedWork&) = delete;
    DetachedWork& operator=(const DetachedWork&) = delete;

    // How many pieces of detached work run now.
    static int count();
};

}  // namespace velunt
