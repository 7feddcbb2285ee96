/*
 * Loads a plug-in and looks up its entry points by name, giving back either a complete library or
 * null with a reason. The function pointers are valid only as long as the PluginLibrary lives.
 */
#include "host/core/plugin_library.h"

#include <dlfcn.h>

namespace logpi::host {
namespace {

template <typename Function>
bool Resolve(void* handle, const char* name, Function* function, std::string* error) {
    *function = reinterpret_cast<Function>(dlsym(handle, name));
    if (*function != nullptr) return true;
    *error = std::string("entry point ") + name + " is missing";
    return false;
}

}  // namespace

std::unique_ptr<PluginLibrary> PluginLibrary::Open(const std::string& path, std::string* error) {
    // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps
    // the plug-in's symbols from later loaded libraries.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        *error = "cannot load " + path + ": " + (reason != nullptr ? reason : "unknown error");
        return nullptr;
    }
    // Owns the handle from here on, so the early return below also unloads the library.
    std::unique_ptr<PluginLibrary> library(new PluginLibrary(handle));
    std::string missing;
    // Stops at the first missing name, which is the one reported.
    if (!Resolve(handle, "Load", &library->load, &missing) ||
        !Resolve(handle, "Unload", &library->unload, &missing) ||
        !Resolve(handle, "Open", &library->open, &missing) ||
        !Resolve(handle, "Close", &library->close, &missing) ||
        !Resolve(handle, "Read", &library->read, &missing) ||
        !Resolve(handle, "Write", &library->write, &missing) ||
        !Resolve(handle, "Seek", &library->seek, &missing) ||
        !Resolve(handle, "IOCTL", &library->ioctl, &missing)) {
        *error = path + ": " + missing;
        return nullptr;
    }
    return library;
}

PluginLibrary::~PluginLibrary() { dlclose(handle_); }

}  // namespace logpi::host
