// The plug-in's configuration as logcore shows it.
#pragma once

#include <cstdio>

#include "host/reader/documents.h"

namespace logpi::reader {

// The configuration, one setting a line.
void PrintConfiguration(FILE* out, const Configuration& configuration);

}  // namespace logpi::reader
