/*
 * Takes the first line of a file as the password, one trailing carriage return removed; an empty
 * file yields an empty password rather than an error.
 */
#include "host/store/password_file.h"

#include <fstream>

#include "host/reader/command_error.h"

namespace logpi::store {

std::string ReadPasswordFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw reader::CommandError(2, "--password-file: cannot read " + path);
    std::string password;
    std::getline(file, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace logpi::store
