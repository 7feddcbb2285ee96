#include "host/viewer/web_files.h"

namespace logpi::viewer {

// In the source made at build time from the page's files.
extern const WebFile kWebFiles[];
extern const size_t kWebFileCount;

const WebFile* FindWebFile(std::string_view path) {
    if (path == "/") path = "/index.html";
    for (size_t i = 0; i < kWebFileCount; ++i) {
        if (kWebFiles[i].path == path) return &kWebFiles[i];
    }
    return nullptr;
}

}  // namespace logpi::viewer
