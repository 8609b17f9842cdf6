/*
 * Binds a listening socket in a temporary folder and serves it from one background thread, which
 * accepts connections and closes them again without reading or writing. The constructor binds and
 * listens before it starts the thread, so clients can connect as soon as it returns with
 * listening() true. Accepted descriptors belong to the thread alone and need no lock.
 */
#pragma once

// A Unix socket that accepts connections and never says a word (a hung sound server). Each
// connection is closed after `holdFor`, so that code that would wait for it forever fails late
// instead of hanging the test. Point PULSE_SERVER at `address()`.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace velunt::test {

class SilentSocketServer {
public:
    explicit SilentSocketServer(std::chrono::milliseconds holdFor) {
        m_path = m_dir.filePath(QStringLiteral("native"));
        m_listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray path = m_path.toLocal8Bit();
        // The zeroed structure and the length of one less than the array keep the path terminated.
        std::strncpy(address.sun_path, path.constData(), sizeof(address.sun_path) - 1);
        m_listening = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(m_listener, 16) == 0;
        m_thread = std::jthread([this, holdFor](std::stop_token stop) {
            std::vector<std::pair<int, std::chrono::steady_clock::time_point>> open;
            while (!stop.stop_requested()) {
                pollfd p{m_listener, POLLIN, 0};
                // The 50 ms limit brings the loop round without a new connection, to notice a stop
                // request and to close connections whose time is up.
                if (::poll(&p, 1, 50) > 0) {
                    const int fd = ::accept(m_listener, nullptr, nullptr);
                    if (fd >= 0) open.emplace_back(fd, std::chrono::steady_clock::now());
                }
                // With a `holdFor` of 200 ms, a connection is kept at an age of 150 ms and closed
                // on the first pass at 200 ms or later.
                std::erase_if(open, [&](const auto& c) {
                    if (std::chrono::steady_clock::now() - c.second < holdFor) return false;
                    ::close(c.first);
                    return true;
                });
            }
            for (const auto& c : open) ::close(c.first);
        });
    }
    ~SilentSocketServer() {
        // The thread is joined here because it polls the listener: the jthread's own destructor
        // would join after this body, when the descriptor is already closed.
        m_thread.request_stop();
        m_thread.join();
        ::close(m_listener);
    }
    SilentSocketServer(const SilentSocketServer&) = delete;
    SilentSocketServer& operator=(const SilentSocketServer&) = delete;

    bool listening() const { return m_listening; }
    QByteArray address() const { return "unix:" + m_path.toUtf8(); }

private:
    QTemporaryDir m_dir;
    QString m_path;
    int m_listener = -1;
    bool m_listening = false;
    std::jthread m_thread;
};

}  // namespace velunt::test
