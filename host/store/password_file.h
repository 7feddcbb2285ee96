// The store user's password, kept in a file of its own (never on the
// command line, where any process may read it): its first line.
#pragma once

#include <string>

namespace logpi::store {

// Without a line's ending "\r". Throws reader::CommandError (2) naming
// --password-file when it cannot be read.
std::string ReadPasswordFile(const std::string& path);

}  // namespace logpi::store
