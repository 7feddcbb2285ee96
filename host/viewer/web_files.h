// The viewer's page: its files, built into logcore so that it serves them
// without a folder to find them in.
#pragma once

#include <cstddef>
#include <string_view>

namespace logpi::viewer {

struct WebFile {
    std::string_view path;  // as requested: "/viewer.js"
    std::string_view contentType;
    std::string_view content;
};

// The file served at `path` ("/" is the page itself), or null.
const WebFile* FindWebFile(std::string_view path);

}  // namespace logpi::viewer
