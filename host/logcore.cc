// logcore: drives liblogpi.so from a shell.
#include <cstdio>
#include <string>

#include "host/reference_core.h"

// The optional first argument replaces the default plug-in name; a library that cannot be opened
// gives exit status 1.
int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : LOGPI_DEFAULT_PLUGIN_NAME;
    std::string error;
    auto library = logpi::host::PluginLibrary::Open(path, &error);
    if (!library) {
        std::fprintf(stderr, "logcore: %s\n", error.c_str());
        return 1;
    }
    // core keeps a reference to *library, so library is declared first and destroyed last.
    logpi::host::ReferenceCore core(*library);
    core.Load();
    const ModuleDescriptor& d = core.descriptor();
    std::printf("module 0x%x, type flags 0x%x, status %d\n", d.moduleId, d.typeFlags, d.status);
    core.Unload();
    return 0;
}
