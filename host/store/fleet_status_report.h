// What `logcore fleet status` prints of the fleet's status: per device, when
// it was last heard and each day's verdict, as text for a reader or as one
// JSON document.
#pragma once

#include <string>
#include <vector>

#include "host/store/fleet_status.h"

namespace logpi::store {

// A day's word: "complete", "behind", "gap", "unconfirmed" (entries, no
// manifest) or "silent" (nothing heard); of several files, the worst.
std::string DayState(const DeviceDay& day);

std::string FleetStatusText(const std::vector<DeviceStatus>& statuses);
std::string FleetStatusJson(const std::vector<DeviceStatus>& statuses);

}  // namespace logpi::store
