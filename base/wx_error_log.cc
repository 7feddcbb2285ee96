/*
 * Passes the text through "%s", so percent signs print literally.
 */
#include "base/wx_error_log.h"

#include <wx/log.h>

namespace logpi {

void LogErrorToWx(const char* text) { wxLogError("%s", text); }

}  // namespace logpi
