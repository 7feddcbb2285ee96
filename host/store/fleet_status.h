// Whether the store holds what each device says it holds: per device and
// day, each day file against its newest manifest (see day_completeness.h),
// and when the device was last heard. Read from the store in a few
// statements, and one more per day file whose entries reach past its
// manifest or fall short of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/store/clickhouse_client.h"
#include "host/store/day_completeness.h"

namespace logpi::store {

struct FleetStatusQuery {
    std::vector<std::string> devices;  // empty: every device the store heard
    std::string firstDay, lastDay;     // "YYYY-MM-DD", both included
};

struct StoredFile {
    std::string file;       // the day file's identity (fid)
    bool manifest = false;  // whether its device sent one
    DayManifest told;       // the newest manifest (of the most bytes)
    DayVerdict verdict;     // with a manifest
    uint64_t entries = 0;   // stored in all, each once
};

struct DeviceDay {
    std::string day;                // "YYYY-MM-DD"
    std::vector<StoredFile> files;  // empty: nothing heard of the day
};

struct DeviceStatus {
    std::string device;
    int64_t lastHeard = 0;  // the newest `received` of its entries and manifests, UTC; 0: never
    std::vector<DeviceDay> days;  // every day of the query, in order
};

// Throws reader::CommandError (1) when the store does not answer as asked.
std::vector<DeviceStatus> ReadFleetStatus(ClickHouseClient& client, const FleetStatusQuery& query);

// The days from `first` to `last` ("YYYY-MM-DD"), both included.
std::vector<std::string> DaysBetween(const std::string& first, const std::string& last);

}  // namespace logpi::store
