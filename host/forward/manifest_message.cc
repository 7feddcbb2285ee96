/*
 * Builds one syslog line that gives the day, file identity, name, counts and hash as
 * structured-data parameters, then repeats the name and two counts as readable text. Strings
 * inside the quotes go through AppendParamValue, while the numbers and the hex hash are appended
 * directly.
 */
#include "host/forward/manifest_message.h"

#include "host/forward/cursor.h"
#include "host/forward/syslog_message.h"

namespace logpi::forward {

std::string ManifestMessage(const std::string& device, int64_t now, const ManifestFields& fields) {
    // Facility times 8 plus severity: 16 * 8 + 6 = 134, so the line starts with <134>1.
    constexpr int kLocal0Info = 16 * 8 + 6;
    std::string message = "<" + std::to_string(kLocal0Info) + ">1 " + LocalTimestamp(now) + " " +
                          HeaderField(device, 255) + " logcore - manifest [logpimanifest@" +
                          std::to_string(kEnterpriseNumber) + " day=\"";
    AppendParamValue(&message, fields.day);
    message += "\" fid=\"";
    AppendParamValue(&message, fields.file);
    message += "\" name=\"";
    AppendParamValue(&message, fields.name);
    message += "\" entries=\"" + std::to_string(fields.entries) + "\" bytes=\"" +
               std::to_string(fields.bytes) + "\" hash=\"" + HashHex(fields.hash) +
               "\" skipped=\"" + std::to_string(fields.skipped) + "\"] day file ";
    message.append(fields.name.data(), fields.name.size());
    message += ": " + std::to_string(fields.entries) + " entries in its first " +
               std::to_string(fields.bytes) + " bytes";
    return message;
}

}  // namespace logpi::forward
