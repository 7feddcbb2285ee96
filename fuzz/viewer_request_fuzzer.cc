// The bytes a client sends the viewer on one connection: request lines,
// header fields, queries and bodies, through the checks of the head, the
// access rules, the routes and the answers over a small folder.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/viewer/viewer_server.h"
#include "tests/test_support.h"

namespace {

// A head of the largest size taken and a body, then some: what lies beyond is refused unread.
constexpr size_t kMaxInput = 40000;

void Check(bool holds, const char* what) {
    if (holds) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

std::string& ScratchDirectory() {
    static std::string directory;
    return directory;
}

logpi::viewer::ViewerServer& TheServer() {
    static std::unique_ptr<logpi::viewer::ViewerServer> server = [] {
        std::string& directory = ScratchDirectory();
        directory = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") +
                    "/logpi-fuzz-viewer-XXXXXX";
        Check(mkdtemp(directory.data()) != nullptr, "a scratch directory");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDirectory(), ignored);
        });
        const std::string logs = directory + "/logs/";
        Check(mkdir(logs.c_str(), 0755) == 0, "a log folder");
        logpi::testing::WriteFile(logs + "20240102.txt",
                                  "TM=08:00:00;LV=25;PI=10000;TX=eth0 up\n"
                                  "TM=09:00:00;LV=75;PI=30000;TX=<b>&amp; \xFF\n");
        logpi::testing::WriteFile(logs + "20240103.txt",
                                  "TM=10:00:00;LV=100;PI=10000;TX=carrier lost\n");
        logpi::viewer::ViewerSetup setup;
        setup.folders = {{"device", logs}, {"gone", directory + "/gone/"}};
        setup.modules = {{0x10000, "NetMgr"}};
        setup.now = [] { return int64_t{1704300000}; };
        // Small, so that the inputs also drive the cache past its ceiling.
        setup.cacheBytes = 4096;
        return std::make_unique<logpi::viewer::ViewerServer>(std::move(setup));
    }();
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string received(reinterpret_cast<const char*>(data), size);
    const std::string answer = TheServer().AnswerBytes(received);
    if (answer.empty()) return 0;
    Check(answer.rfind("HTTP/1.1 ", 0) == 0, "every answer starts with a status line");
    // No request, however it is made, is a fault of the server. (An answer
    // may quote the request, so a request that holds a status line is not judged.)
    if (received.find("HTTP/1.1 5") != std::string::npos) return 0;
    for (size_t at = 0; (at = answer.find("HTTP/1.1 5", at)) != std::string::npos; at += 10) {
        Check(answer.compare(at, 12, "HTTP/1.1 503") == 0, "no 5xx but 503");
    }
    return 0;
}
