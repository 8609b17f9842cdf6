#pragma once

// Work on a thread that nobody joins, such as a model load that reads a large file or downloads
// one: it may still run when main() returns, and the static objects destroyed at exit would go
// from under it. Such a thread holds a DetachedWork for as long as it uses anything of the
// process, made before the thread is (and moved into it), so that no moment of the thread's life
// goes uncounted; a quit that finds any left ends the process without destroying static objects
// (see VeluntApp::quitLeftWorkRunning). Any thread.

namespace velunt {

class DetachedWork {
public:
    DetachedWork();
    // Takes over the count of `other`, which then counts nothing.
    DetachedWork(DetachedWork&& other) noexcept;
    ~DetachedWork();
    DetachedWork(const DetachedWork&) = delete;
    DetachedWork& operator=(const DetachedWork&) = delete;
    DetachedWork& operator=(DetachedWork&&) = delete;

    // How many pieces of detached work run now.
    static int count();

private:
    bool m_counted = true;
};

}  // namespace velunt
