/*
 * Counts a refusal, sets errno to EROFS and returns false.
 */
#include "host/logcore/read_only_env.h"

#include <cerrno>

namespace logpi::logcore {

bool ReadOnlyEnv::Refuse() {
    ++refusals_;
    errno = EROFS;
    return false;
}

}  // namespace logpi::logcore
