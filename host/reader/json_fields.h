// The fields of an entry's JSON object, and the forms made of them beside
// the one line: some fields only, and one indented object per entry.
#pragma once

#include <string>
#include <vector>

namespace logpi::reader {

// Every field an entry's object may hold, in the order it holds them.
const std::vector<std::string>& JsonFieldNames();

// Throws a QueryError naming "output-fields", listing the fields there are,
// for a name that is none of them.
void CheckJsonFields(const std::vector<std::string>& fields);

// `object`, one entry's JSON object as EntryJson makes it, with only the
// fields of `fields` it holds (all when empty), in their order; indented,
// one field a line, with `pretty`. Without a line break at the end.
std::string ReshapedJson(const std::string& object, const std::vector<std::string>& fields,
                         bool pretty);

}  // namespace logpi::reader
