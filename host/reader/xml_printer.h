// The form of result documents: the entries as the plug-in's search sends them.
#pragma once

#include <cstdio>
#include <memory>

#include "host/reader/entry_printer.h"

namespace logpi::reader {

std::unique_ptr<EntryPrinter> NewXmlPrinter(FILE* out);

}  // namespace logpi::reader
