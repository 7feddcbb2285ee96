// What logcore serve is told to show: the folders, the names of modules, and
// the clock that "now" refers to. Fixed for the server's lifetime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "host/reader/log_reader.h"
#include "host/reader/module_name.h"
#include "host/reader/problems.h"
#include "host/store/store_address.h"

namespace logpi::viewer {

// Dates kept for the pages that follow, in bytes: a day of a busy device.
inline constexpr size_t kDefaultCacheBytes = 64 << 20;

// What one answer made whole before it is sent may hold, in bytes.
inline constexpr size_t kDefaultAnswerBytes = 16 << 20;

// What every request together may hold, the caches of dates included, in
// bytes: with the server's own, well within 256 MiB.
inline constexpr size_t kDefaultMemoryBytes = 160 << 20;

struct ViewerSetup {
    std::vector<reader::FolderSpec> folders;
    // The fleet's store instead of folders: its devices stand for them.
    std::optional<store::StoreAddress> store;
    std::vector<reader::ModuleName> modules;  // named with --module-name
    // The names a module filter may use: of every folder given, also one
    // left out; empty: those of `modules` and the built-in ones.
    std::vector<std::string> namesInForce;
    std::function<int64_t()> now;             // what "now" and the open end refer to
    size_t cacheBytes = kDefaultCacheBytes;   // the date cache's ceiling
    size_t answerBytes = kDefaultAnswerBytes;  // past it, a 503 that says so
    size_t memoryBytes = kDefaultMemoryBytes;  // of all requests; past it, a 503 that says so
    // Where the problems of a download or a live stream go, which have no
    // errors to name them in; dropped when empty. Called from any thread.
    reader::ProblemSink streamProblems;
};

}  // namespace logpi::viewer
