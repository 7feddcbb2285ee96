// What the message of a day file's entry says, taken from the item the
// watched folder made of its line: one making for the forwarder and for
// --resend, so that an entry sent again is the same message.
#pragma once

#include <string>

#include "host/forward/syslog_message.h"
#include "host/forward/watched_folder.h"

namespace logpi::forward {

// Views into `item` and `day`, which must outlive the fields.
EntryFields EntryFieldsOf(const FolderItem& item, const std::string& day);

}  // namespace logpi::forward
