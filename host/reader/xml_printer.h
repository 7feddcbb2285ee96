// The form of result documents: the entries as the plug-in's search sends them.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

// Of several folders, each document's Logs element names its folder's label
// in a Folder attribute.
std::unique_ptr<EntryPrinter> NewXmlPrinter(FILE* out, std::vector<std::string> folderLabels = {});

}  // namespace logpi::reader
