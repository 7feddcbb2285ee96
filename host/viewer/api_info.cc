// What the page learns before it asks for entries: the server's version,
// clock, folders, levels and zone; and the page's own files.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

#include "host/reader/entry_printer.h"
#include "host/reader/json_lines.h"
#include "host/reader/level_label.h"
#include "host/reader/stats.h"
#include "host/reader/time_text.h"
#include "host/viewer/answer_compression.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/store_view.h"
#include "host/viewer/view_query.h"
#include "host/viewer/viewer_api.h"
#include "host/viewer/web_files.h"

namespace logpi::viewer {
namespace {

// The zone the device's local times are in, as the page's clock can name it:
// an IANA name, or null when the process has only a rule like "CET-1CEST".
Json ZoneName() {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz != nullptr && *tz != '\0') {
        name = tz[0] == ':' ? tz + 1 : tz;
        const size_t zoneinfo = name.find("zoneinfo/");
        if (zoneinfo != std::string::npos) name = name.substr(zoneinfo + 9);
    } else {
        char target[512];
        const ssize_t length = readlink("/etc/localtime", target, sizeof target - 1);
        if (length > 0) {
            name.assign(target, static_cast<size_t>(length));
            const size_t zoneinfo = name.find("zoneinfo/");
            name = zoneinfo == std::string::npos ? std::string() : name.substr(zoneinfo + 9);
        }
    }
    const bool named = !name.empty() && name.find("..") == std::string::npos &&
                       std::all_of(name.begin(), name.end(),
                                   [](char c) {
                                       return std::isalnum(static_cast<unsigned char>(c)) ||
                                              c == '/' || c == '_' || c == '-' || c == '+';
                                   }) &&
                       (name.find('/') != std::string::npos || name == "UTC");
    return named ? Json(name) : Json();
}

}  // namespace

void ViewerApi::SendInfo(const ViewQuery&, httplib::Response& response) {
    Json info;
    info["version"] = LOGCORE_VERSION;
    info["now"] = setup_.now();
    info["folders"] = reader::LabelsOf(setup_.folders);
    Json errors = FolderErrors(setup_.folders);
    if (setup_.store) {
        // A store that does not answer is said on the page, which shows no devices then.
        Json devices = Json::array();
        try {
            for (const auto& [device, entries] : StoreView::DeviceCounts(*setup_.store)) {
                info["folders"].push_back(device);
                devices.push_back(Json{{"name", device}, {"entries", entries}});
            }
        } catch (const std::exception& error) {
            errors.push_back(Json{{"folder", setup_.store->origin()}, {"message", error.what()}});
        }
        info["devices"] = devices;
    }
    Json levels = Json::array();
    for (const reader::LevelDefinition& level : reader::NamedLevels()) {
        levels.push_back(Json{{"name", level.name}, {"value", level.value}});
    }
    info["levels"] = levels;
    Json classes = Json::array();
    for (size_t i = 0; i < reader::kLevelClasses; ++i) {
        classes.push_back(
            Json{{"name", reader::LevelClassName(i)}, {"min", reader::LevelClassMinimum(i)}});
    }
    info["level_classes"] = classes;
    // The devices' zone when every folder names the same one: their clock
    // times are then shown as the devices showed them.
    const auto& folders = setup_.folders;
    const bool oneZone = !folders.empty() && folders[0].zone != nullptr &&
                         std::all_of(folders.begin(), folders.end(), [&](const auto& folder) {
                             return folder.zone != nullptr &&
                                    folder.zone->name() == folders[0].zone->name();
                         });
    info["zone"] = oneZone ? Json(folders[0].zone->name()) : ZoneName();
    info["errors"] = errors;
    SendJson(response, 200, info);
}

void ViewerApi::SendWebFile(const httplib::Request& request, httplib::Response& response) {
    const WebFile* file = FindWebFile(request.path);
    if (file == nullptr) {
        SendError(response, 404, "no such page: " + request.path);
        return;
    }
    response.set_header("Cache-Control", "no-cache");
    response.set_content(file->content.data(), file->content.size(),
                         std::string(file->contentType));
    CompressAnswer(request, response);
}

}  // namespace logpi::viewer
