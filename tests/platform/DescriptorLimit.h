// This process brought to the edge of its descriptor limit, and clients that wait there: the
// scaffolding the proxy's back-off test and its benchmark share.
#pragma once

#include "LoopbackOrigin.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string_view>
#include <vector>

namespace quorvel::testing {

// While it lives, this process has room for only a few more descriptors: the gaps below the
// highest open one are filled and the soft limit is lowered to just above it.
class NearDescriptorLimit
{
public:
    NearDescriptorLimit()
    {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        int highest = 0;
        for (int fd = 0; fd < int(std::min<rlim_t>(m_saved.rlim_cur, 65536)); ++fd) {
            if (::fcntl(fd, F_GETFD) >= 0)
                highest = fd;
        }
        for (;;) {
            const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                break;
            m_fillers.push_back(fd);
            highest = std::max(highest, fd);
            if (fd >= highest)
                break;
        }
        rlimit low = m_saved;
        low.rlim_cur = rlim_t(highest) + 4;
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &low) == 0;
    }
    ~NearDescriptorLimit() { restore(); }
    NearDescriptorLimit(const NearDescriptorLimit &) = delete;
    NearDescriptorLimit &operator=(const NearDescriptorLimit &) = delete;

    bool ok() const { return m_ok; }
    const rlimit &saved() const { return m_saved; }
    void restore()
    {
        if (m_fillers.empty() && !m_ok)
            return;
        ::setrlimit(RLIMIT_NOFILE, &m_saved);
        for (int fd : m_fillers)
            ::close(fd);
        m_fillers.clear();
        m_ok = false;
    }

private:
    rlimit m_saved{};
    std::vector<int> m_fillers;
    bool m_ok = false;
};

// Forks a child, with the usual limit, whose `clients` connections wait on the proxy at port
// for `window`; the child exits with how many of them were answered "HTTP/1.0 503". Returns the
// child's pid (the caller waits for it), or -1.
inline pid_t clientsWaitingForTheirAnswer(std::uint16_t port, int clients, const rlimit &usual,
                                          std::chrono::milliseconds window)
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setrlimit(RLIMIT_NOFILE, &usual);
    std::vector<int> fds;
    fds.reserve(clients);
    for (int i = 0; i < clients; ++i)
        fds.push_back(connectTo(port));
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + window;
    std::vector<bool> done(fds.size(), false);
    while (std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            pollfd p{fds[i], POLLIN, 0};
            char buf[64];
            if (!done[i] && ::poll(&p, 1, 0) > 0 && ::recv(fds[i], buf, sizeof buf, 0) > 12 &&
                std::string_view(buf, 12) == "HTTP/1.0 503") {
                done[i] = true;
                ++answered;
            }
        }
        ::usleep(10000);
    }
    ::_exit(answered);
}

} // namespace quorvel::testing
