#include "host/forward/entry_fields.h"

namespace logpi::forward {

EntryFields EntryFieldsOf(const FolderItem& item, const std::string& day) {
    EntryFields fields;
    fields.day = day;
    fields.hour = item.hour;
    fields.minute = item.minute;
    fields.second = item.second;
    fields.level = item.entry.level;
    fields.moduleId = item.entry.moduleId.value_or(0);
    // The plug-in's word for a module without a name.
    if (item.entry.module != "invalid") fields.moduleName = item.entry.module;
    fields.time = item.entry.time;
    fields.start = item.entry.offset;
    fields.offset = item.after.offset;
    fields.inode = item.after.inode;
    fields.version = item.after.version;
    fields.text = item.entry.text;
    return fields;
}

}  // namespace logpi::forward
