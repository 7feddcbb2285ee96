/*
 * Makes the JSON bodies the API answers with, and finds out which log folders cannot be read.
 * SendJson and SendError both serialise through JsonText, so that one rule for bytes that are no
 * UTF-8 holds for both.
 */
#include "host/viewer/api_answers.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/reader/empty_range_hint.h"
#include "host/reader/read_only_env.h"

namespace logpi::viewer {

std::string JsonText(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string ErrorJson(const std::string& message, const std::string& parameter) {
    Json error;
    error["error"] = message;
    // The key is there without a parameter too, as null.
    error["parameter"] = parameter.empty() ? Json() : Json(parameter);
    return JsonText(error);
}

void SendJson(httplib::Response& response, int status, const Json& json) {
    response.status = status;
    response.set_content(JsonText(json), "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& message,
               const std::string& parameter) {
    response.status = status;
    response.set_content(ErrorJson(message, parameter), "application/json");
}

Json FolderErrors(const std::vector<reader::FolderSpec>& folders) {
    Json errors = Json::array();
    for (const reader::FolderSpec& folder : folders) {
        struct stat status {};
        std::string message;
        if (stat(folder.logDirectory.c_str(), &status) != 0) {
            // Only ENOENT is told as missing; a parent that may not be searched gives EACCES and
            // counts as unreadable.
            message = errno == ENOENT ? "no such folder: " + folder.logDirectory
                                      : "cannot be read: " + folder.logDirectory;
        } else if (!S_ISDIR(status.st_mode)) {
            message = "not a folder: " + folder.logDirectory;
        } else if (access(folder.logDirectory.c_str(), R_OK | X_OK) != 0) {
            // Listing a directory needs the read right, opening what is in it the search right.
            message = "cannot be read: " + folder.logDirectory;
        }
        if (message.empty()) {
            // Asked only of a folder that passed the checks above; an empty hint adds no error.
            reader::ReadOnlyEnv env;
            message = reader::MisplacedFolderHint(env, folder);
        }
        if (!message.empty())
            errors.push_back(Json{{"folder", folder.label}, {"message", message}});
    }
    return errors;
}

}  // namespace logpi::viewer
