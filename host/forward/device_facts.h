// What a reader of the device's log needs beside its day files, which the
// collector keeps beside the device's folder of its tree: the zone its
// clock times are local to, and the names it gives its modules.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/reader/module_name.h"

namespace logpi::forward {

struct DeviceFacts {
    std::string zone;                        // "Europe/Berlin"; empty: not known
    std::vector<reader::ModuleName> names;   // from the folder's modules.txt

    bool operator==(const DeviceFacts& other) const;
    bool operator!=(const DeviceFacts& other) const { return !(*this == other); }
};

// A zone's name as the tree may keep it: a name of the zone database
// ("Europe/Berlin", "UTC"), never a path.
bool IsZoneName(const std::string& zone);

// The facts of the folder whose log directory is `logDirectory`: the names
// of modules.txt beside it and the zone of the file `zone` there (as the
// reader takes them), else the zone of TZ, of /etc/timezone or of the link
// /etc/localtime. A names file that cannot be read gives no names.
DeviceFacts ReadDeviceFacts(const std::string& logDirectory);

// The message that tells the collector the facts (msgid "facts"), from
// `device`, stamped `now`.
std::string FactsMessage(const std::string& device, int64_t now, const DeviceFacts& facts);

}  // namespace logpi::forward
