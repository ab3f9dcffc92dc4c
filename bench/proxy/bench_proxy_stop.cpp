// Two costs of the proxy that its tests check only as behaviour:
//  (a) stop: how long setActive(false) takes with CONNECTIONS (1, 100, 1,000) client connections
//      open, each holding half a request head; median and longest of ROUNDS (5) stops;
//  (b) the descriptor limit: the proxy's CPU time (user + system, this process) over 1 s while
//      30 clients wait to be accepted and no descriptor is left, and how many of them got their
//      503 within 2.5 s; then the time until every client of a burst of 50 has its answer.
// `bench_proxy_stop [ROUNDS]`. Plain POSIX sockets; the proxy runs in this process.
#include "proxy/DescriptorLimit.h"
#include "proxy/ProxyServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using quorvel::testing::clientsWaitingForTheirAnswer;
using quorvel::testing::connectTo;
using quorvel::testing::NearDescriptorLimit;

namespace {

double cpuSeconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval &t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

std::uint16_t start(quorvel::ProxyServer &server)
{
    server.clearBindings();
    server.addBinding("127.0.0.1", 0);
    server.setActive(true);
    return server.boundPort();
}

void stopWithOpenConnections(int connections, int rounds)
{
    std::vector<double> ms;
    for (int round = 0; round < rounds; ++round) {
        quorvel::ProxyServer server;
        const std::uint16_t port = start(server);
        std::vector<int> fds;
        for (int i = 0; i < connections; ++i) {
            const int fd = connectTo(port);
            if (fd >= 0) {
                constexpr std::string_view half = "GET http://127.0.0.1";
                ::send(fd, half.data(), half.size(), MSG_NOSIGNAL);
                fds.push_back(fd);
            }
        }
        std::this_thread::sleep_for(200ms); // the proxy accepts them and reads the half heads
        const auto before = std::chrono::steady_clock::now();
        server.setActive(false);
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
                .count());
        for (int fd : fds)
            ::close(fd);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("stop with %d open connections: median %.1f ms, longest %.1f ms (%d stops)\n",
                connections, ms[ms.size() / 2], ms.back(), rounds);
}

void atTheDescriptorLimit()
{
    quorvel::ProxyServer server;
    server.setWorkerThreads(1);
    const std::uint16_t port = start(server);
    NearDescriptorLimit limit;
    constexpr int Clients = 30;
    const pid_t child = clientsWaitingForTheirAnswer(port, Clients, limit.saved(), 2500ms);
    std::this_thread::sleep_for(300ms); // the clients connect
    const double before = cpuSeconds();
    std::this_thread::sleep_for(1s); // the span measured
    const double cpu = cpuSeconds() - before;
    int status = 0;
    ::waitpid(child, &status, 0);
    std::printf("at the descriptor limit, %d clients waiting: CPU %.3f s over 1 s, %d answered "
                "503 within 2.5 s\n",
                Clients, cpu, WIFEXITED(status) ? WEXITSTATUS(status) : -1);

    // Then a burst past the limit: the time from its connecting until the last client has its
    // answer (the process waiting for them ends as soon as all are answered).
    constexpr int BurstClients = 50;
    const auto begin = std::chrono::steady_clock::now();
    // No origin listens there: a client whose connection could be taken gets a 502 at once.
    const std::string request = "GET http://127.0.0.1:1/ HTTP/1.0\r\n\r\n";
    const pid_t burst =
        clientsWaitingForTheirAnswer(port, BurstClients, limit.saved(), 10s, request);
    while (::waitpid(burst, &status, WNOHANG) == 0)
        std::this_thread::sleep_for(1ms);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    limit.restore();
    std::printf("at the descriptor limit, a burst of %d clients: %d answered, the last after "
                "%.0f ms\n",
                BurstClients, WIFEXITED(status) ? WEXITSTATUS(status) : -1, ms);
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (int connections : {1, 100, 1000})
        stopWithOpenConnections(connections, rounds);
    atTheDescriptorLimit();
    return 0;
}
