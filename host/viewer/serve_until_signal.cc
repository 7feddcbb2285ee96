// logcore serve as a process: its token, the address named
// on standard output, and the server until SIGINT or SIGTERM.
#include <malloc.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host/reader/command_error.h"
#include "host/reader/reading.h"
#include "host/viewer/access_policy.h"
#include "host/viewer/viewer_server.h"

namespace logpi::viewer {
namespace {

// A token read from a file is refused below 128 bits, counted by its length
// alone: 22 characters of the 64 a token may hold, or 32 when every one is
// a hexadecimal digit. What is taken for a token beyond that (a word, a
// repeated letter) is the file's owner's choice.
constexpr size_t kShortestToken = 22;
constexpr size_t kShortestHexToken = 32;

// The first line of `tokenFile`.
std::string TokenOf(const std::string& tokenFile) {
    std::string token;
    std::ifstream file(tokenFile);
    if (!file) throw reader::Failure("--token-file: cannot read " + tokenFile);
    std::getline(file, token);
    while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
    if (token.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"
                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ-_.~") != std::string::npos) {
        throw reader::Failure("--token-file: the token in " + tokenFile +
                              " holds more than letters, digits and -_.~");
    }
    const bool hex = token.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (token.size() < (hex ? kShortestHexToken : kShortestToken)) {
        throw reader::Failure("--token-file: the token in " + tokenFile +
                              " is too short to hold 128 bits: give 22 or more letters, digits "
                              "or -_.~, or 32 or more hexadecimal digits");
    }
    return token;
}

}  // namespace

void Serve(ViewerSetup setup, const ListenAddress& address, const ServeOptions& options) {
    // Blocked before the workers start, so that this thread alone takes them.
    reader::BlockStopSignals();
    // As many arenas as requests read at once, not one per connection's
    // thread: what a burst freed is found again by the next, and given back.
    mallopt(M_ARENA_MAX, 8);
    const bool loopback = IsLoopbackHost(address.host);
    // A token file named is honoured everywhere: on loopback it keeps out the
    // other users of the machine.
    const std::string token = !options.tokenFile.empty() ? TokenOf(options.tokenFile)
                              : loopback                 ? std::string()
                                                         : NewToken();
    ViewerServer server(std::move(setup), ServerLimits{}, token);
    const bool tls = !options.tlsCertificate.empty() || !options.tlsKey.empty();
    if (tls) {
        if (options.tlsCertificate.empty() || options.tlsKey.empty()) {
            throw reader::UsageError("--tls-cert and --tls-key go together");
        }
        server.UseTls(options.tlsCertificate, options.tlsKey);
    }
    const int port = server.Bind(address);
    const std::string host =
        address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    if (!loopback) {
        std::fprintf(stderr,
                     "logcore: note: %s is reachable from other machines; whoever has the "
                     "address with its token reads these logs\n",
                     host.c_str());
    }
    std::printf("logcore serve: listening on %s://%s:%d/%s\n", tls ? "https" : "http", host.c_str(),
                port, token.empty() ? "" : ("?token=" + token).c_str());
    std::fflush(stdout);

    std::thread worker([&] { server.Run(); });
    const sigset_t stops = reader::StopSignals();
    int received = 0;
    while (sigwait(&stops, &received) != 0) {
    }
    // Whatever runs, the server is gone soon after the signal: work that does
    // not notice its cancellation in time is ended with the process.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1800));
        std::fflush(stdout);
        std::_Exit(0);
    }).detach();
    server.Stop();
    worker.join();
}

}  // namespace logpi::viewer
