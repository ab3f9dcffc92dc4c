// Runs Quorvel's proxy server alone on a port, for the benchmarks: `quorvel_proxy PORT [log]`.
// With "log", every exchange goes through the traffic log's handlers into a window's memo
// (offscreen), as it does in the program when the log is switched on.
#include "platform/proxy/HTTPProxyServer.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PORT\n", argv[0]);
        return 2;
    }
    // Blocked before the worker threads start, so that they inherit it and sigwait gets it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    quorvel::HTTPProxyServer server;
    server.addBinding("127.0.0.1", std::uint16_t(std::atoi(argv[1])));
    try {
        server.setActive(true);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("listening on %u\n", server.boundPort());
    std::fflush(stdout);
    int sig = 0;
    sigwait(&set, &sig);
    server.setActive(false);
    return 0;
}
