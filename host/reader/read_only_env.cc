#include "host/reader/read_only_env.h"

#include <cerrno>
#include <cstdlib>

namespace logpi::reader {
namespace {

bool RealPath(const std::string& path, std::string* resolved) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return false;
    *resolved = real;
    std::free(real);
    return !resolved->empty();
}

}  // namespace

bool ReadOnlyEnv::Refuse() {
    ++refusals_;
    errno = EROFS;
    return false;
}

std::unique_ptr<ReadableFile> ReadOnlyEnv::OpenReadableFile(const std::string& path) {
    if (confined_) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        // Whoever could swap a link between this check and the open could as
        // well write the folder's files: the check guards against links, not them.
        std::string resolvedFolder, resolvedFile;
        if (!RealPath(folder, &resolvedFolder) || !RealPath(path, &resolvedFile)) return nullptr;
        if (resolvedFolder.back() != '/') resolvedFolder += '/';
        const bool inside = resolvedFile.size() > resolvedFolder.size() &&
                            resolvedFile.compare(0, resolvedFolder.size(), resolvedFolder) == 0 &&
                            resolvedFile.find('/', resolvedFolder.size()) == std::string::npos;
        if (!inside) {
            errno = EXDEV;
            return nullptr;
        }
    }
    return EnvWrapper::OpenReadableFile(path);
}

}  // namespace logpi::reader
