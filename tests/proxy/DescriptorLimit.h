// This process brought to the edge of its descriptor limit, and clients that wait there: the
// scaffolding the proxy's descriptor-limit test and its benchmark share.
#pragma once

#include "platform/LoopbackOrigin.h"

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

// Forks a child, with the usual limit, that connects `clients` to the proxy at port at once,
// each sending `request`, and waits until every one of them was answered, or `deadline` passed
// (which only ends a run that would hang); it exits with how many got the proxy's answer for
// want of descriptors: "HTTP/1.0 503" (the client's connection could not be taken) or
// "HTTP/1.0 502" (the origin's could not be opened). Returns the child's pid (the caller waits
// for it), or -1.
inline pid_t clientsWaitingForTheirAnswer(std::uint16_t port, int clients, const rlimit &usual,
                                          std::chrono::milliseconds deadline,
                                          std::string_view request = {})
{
    const pid_t child = ::fork();
    if (child != 0)
        return child;
    ::setrlimit(RLIMIT_NOFILE, &usual);
    std::vector<pollfd> waiting;
    for (int i = 0; i < clients; ++i) {
        const int fd = connectTo(port);
        if (!request.empty()) [[maybe_unused]]
            const ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        waiting.push_back({fd, POLLIN, 0});
    }
    int answered = 0;
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (!waiting.empty() && std::chrono::steady_clock::now() < until) {
        if (::poll(waiting.data(), nfds_t(waiting.size()), 100) <= 0)
            continue;
        for (std::size_t i = 0; i < waiting.size();) {
            char buf[64];
            if (waiting[i].revents == 0) {
                ++i;
                continue;
            }
            const ssize_t n = ::recv(waiting[i].fd, buf, sizeof buf, 0);
            const std::string_view status(buf, n > 12 ? 12 : 0);
            if (status == "HTTP/1.0 503" || status == "HTTP/1.0 502")
                ++answered;
            // Answered, refused or closed: this client waits no more.
            ::close(waiting[i].fd);
            waiting.erase(waiting.begin() + std::ptrdiff_t(i));
        }
    }
    ::_exit(answered);
}

} // namespace quorvel::testing
