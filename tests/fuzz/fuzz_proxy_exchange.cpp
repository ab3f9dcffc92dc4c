// Drives the proxy's exchange sequencer with whatever a client and an origin might send, cut
// anywhere, with clock jumps and failures between: every answer must name exactly one thing to
// wait for, last, or be empty once the connection is over.
#include "proxy/ExchangeSequencer.h"

#include <chrono>
#include <cstdint>
#include <string_view>

namespace {

using namespace quorvel::proxy;

void check(const Commands &commands, bool done)
{
    if (commands.empty()) {
        if (!done)
            __builtin_trap(); // silence while the connection goes on
        return;
    }
    for (std::size_t i = 0; i + 1 < commands.size(); ++i) {
        if (commands[i].waits())
            __builtin_trap(); // a wait before the end of an answer
    }
    if (!commands.back().waits())
        __builtin_trap(); // an answer that says nothing about what comes next
    for (const Command &c : commands) {
        if (c.kind == Command::Send && c.bytes().empty())
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view input(reinterpret_cast<const char *>(data), size);
    auto now = std::chrono::steady_clock::time_point();
    ExchangeSequencer::Settings settings;
    settings.idleTimeout = std::chrono::seconds(30);
    settings.headTimeout = std::chrono::seconds(10);
    settings.tunnelIdleTimeout = std::chrono::seconds(60);
    // Odd lengths decrypt CONNECT tunnels: TLS to both sides, origin connections kept.
    settings.decryptHttps = size % 2 == 1;
    ExchangeSequencer sequencer(settings, [&now] { return now; });
    Commands answer = sequencer.start();
    check(answer, sequencer.done());
    // Each step takes a control byte and, for bytes, a piece of the input.
    while (!input.empty() && !answer.empty()) {
        const unsigned control = static_cast<unsigned char>(input.front());
        input.remove_prefix(1);
        if (control % 8 == 0) {
            now += std::chrono::seconds(control / 8);
            Commands due = sequencer.timer();
            if (due.empty() && !sequencer.done())
                continue; // nothing was due: the last answer still holds
            answer = std::move(due);
            check(answer, sequencer.done());
            continue;
        }
        const Command next = answer.back();
        switch (next.kind) {
        case Command::Read: {
            if (control % 8 == 1) {
                answer = sequencer.closed(next.side, control & 0x80 ? "reset" : "");
                break;
            }
            const std::size_t n = std::min<std::size_t>(input.size(), 1 + control / 4);
            answer = sequencer.received(next.side, input.substr(0, n));
            input.remove_prefix(n);
            break;
        }
        case Command::Connect:
            // A kept connection may be found open (reused) or not.
            answer = sequencer.connected(control % 8 == 1 ? "refused" : "",
                                         next.reuse && (control & 0x40) != 0);
            break;
        case Command::StartTls:
            answer = sequencer.tlsStarted(control % 8 == 1 ? "certificate unknown" : "");
            break;
        case Command::EditHeaders:
            if (control & 0x80)
                sequencer.headers().remove("Connection");
            answer = sequencer.headersEdited();
            break;
        case Command::Pipe:
            answer = sequencer.piped(next.untilClose ? control : next.length,
                                     control % 8 == 1 ? "went away" : "");
            break;
        default:
            return 0; // a tunnel, or the end
        }
        check(answer, sequencer.done());
        // Once the answer is carried out, the session frees an idle connection's leftovers.
        if (control & 0x20)
            sequencer.releaseIdle();
    }
    return 0;
}
