// A plug-in library loaded with dlopen, and its eight entry points.
#pragma once

#include <memory>
#include <string>

#include "logpi/logpi.h"

namespace logpi::host {

class PluginLibrary {
  public:
    // Null, with the reason in `error`, when the library does not load or
    // lacks one of the entry points.
    static std::unique_ptr<PluginLibrary> Open(const std::string& path, std::string* error);
    ~PluginLibrary();

    PluginLibrary(const PluginLibrary&) = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    LoadFunction load = nullptr;
    RecordFunction unload = nullptr;
    RecordFunction open = nullptr;
    RecordFunction close = nullptr;
    LogRequestFunction read = nullptr;
    LogRequestFunction write = nullptr;
    RecordFunction seek = nullptr;
    ControlFunction ioctl = nullptr;

  private:
    explicit PluginLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

}  // namespace logpi::host
