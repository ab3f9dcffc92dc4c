// Holds many idle client connections on a proxy and watches the proxy meanwhile:
// `idle_clients PROXY_PORT PROXY_PID URL COUNT [HOLD_SECONDS]`.
// Each connection sends one request for URL through the proxy, reads its answer and then stays
// open and silent, as a browser's idle pool does. While all are held it measures the proxy's CPU
// time over HOLD_SECONDS (3), then sends 20 new requests on new connections and counts their
// answers by status, then prints the proxy's resident and peak memory. Plain POSIX sockets.
#include "platform/LoopbackOrigin.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using quorvel::testing::connectTo;

namespace {

// Sends the request and reads one answer (head and a Content-Length body, or until the close);
// returns its status code, 0 when none came within the timeout.
int exchange(int fd, const std::string &request, int timeoutMs = 5000)
{
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
        return 0;
    std::string got;
    char buf[4096];
    std::size_t need = std::string::npos;
    while (got.size() < need) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            break;
        got.append(buf, std::size_t(n));
        const std::size_t end = got.find("\r\n\r\n");
        if (end != std::string::npos && need == std::string::npos) {
            const std::size_t cl = got.find("Content-Length: ");
            need = cl != std::string::npos && cl < end
                       ? end + 4 + std::strtoul(got.c_str() + cl + 16, nullptr, 10)
                       : std::string::npos;
            if (need == std::string::npos && got.find("Connection: close") < end)
                continue; // ends with the close
        }
    }
    return got.size() > 12 && got.compare(0, 5, "HTTP/") == 0 ? std::atoi(got.c_str() + 9) : 0;
}

double cpuSeconds(long pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text; // one line
    std::getline(stat, text);
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::atof(field.c_str());
        if (i == 15)
            stime = std::atof(field.c_str());
    }
    return (utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

std::string memory(long pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line, out;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0 || line.rfind("VmHWM:", 0) == 0)
            out += line + "  ";
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 5) {
        std::fprintf(stderr, "usage: idle_clients PROXY_PORT PROXY_PID URL COUNT [HOLD_SECONDS]\n");
        return 2;
    }
    const auto port = std::uint16_t(std::atoi(argv[1]));
    const long pid = std::atol(argv[2]);
    const std::string url = argv[3];
    const int count = std::atoi(argv[4]);
    const int hold = argc > 5 ? std::atoi(argv[5]) : 3;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);

    const std::string request = "GET " + url + " HTTP/1.1\r\nHost: bench\r\n\r\n";
    std::vector<int> held;
    std::map<int, int> firstAnswers;
    const auto began = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(port);
        if (fd < 0) {
            ++firstAnswers[-1];
            continue;
        }
        const int status = exchange(fd, request);
        ++firstAnswers[status];
        if (status == 200)
            held.push_back(fd);
        else
            ::close(fd);
    }
    const double openSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("connections: %d asked in %.1f s, %zu held idle; first answers:", count,
                openSeconds, held.size());
    for (const auto &[status, n] : firstAnswers)
        std::printf(" %s %d", status < 0 ? "no-connect" : std::to_string(status).c_str(), n);
    std::printf("\n");

    const double cpuBefore = cpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::seconds(hold));
    const double cpuAfter = cpuSeconds(pid);
    std::printf("proxy CPU while they are held: %.3f s in %d s\n", cpuAfter - cpuBefore, hold);

    std::map<int, int> newAnswers;
    for (int i = 0; i < 20; ++i) {
        const int fd = connectTo(port);
        ++newAnswers[fd < 0 ? -1 : exchange(fd, request)];
        if (fd >= 0)
            ::close(fd);
    }
    std::printf("20 new requests meanwhile:");
    for (const auto &[status, n] : newAnswers)
        std::printf(" %s %d", status < 0 ? "no-connect" : std::to_string(status).c_str(), n);
    std::printf("\nproxy memory: %s\n", memory(pid).c_str());
    for (int fd : held)
        ::close(fd);
    return 0;
}
