/*
 * Sets up the viewer's API and ties its paths to the methods that answer them. The constructor
 * prepares the memory budget, the caches and the module names a filter may use. RegisterRoutes
 * then wraps a table of routes in one common handler, which takes memory, parses the query and
 * calls the route's method. Whether a store is set up picks between the folder and the store
 * methods once, at registration, whereas the labels are gathered anew for each request that needs
 * them.
 */
#include "host/viewer/viewer_api.h"

#include <httplib.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "host/reader/module_names.h"
#include "host/viewer/api_answers.h"
#include "host/viewer/entry_walk.h"
#include "host/viewer/request_reading.h"
#include "host/viewer/store_view.h"
#include "host/viewer/view_query.h"

namespace logpi::viewer {
namespace {

const std::vector<std::string> kFilterParameters = {"since", "until", "level",   "module",
                                                    "grep",  "icase", "exclude", "folder"};

// The parameters of the filters and `more`.
std::vector<std::string> FilterParametersAnd(std::initializer_list<const char*> more) {
    std::vector<std::string> names = kFilterParameters;
    names.insert(names.end(), more.begin(), more.end());
    return names;
}

}  // namespace

// Members are built in the order the class declares them, so setup_ is filled before the budget
// and the caches take their sizes from it. The counts get an eighth on top of the date cache: 64
// MiB for dates means 8 MiB more for counts.
ViewerApi::ViewerApi(ViewerSetup setup)
    : setup_(std::move(setup)),
      budget_(setup_.memoryBytes),
      cache_(setup_.cacheBytes, &budget_),
      counts_(setup_.cacheBytes / 8, &budget_) {
    if (!setup_.now) setup_.now = [] { return static_cast<int64_t>(std::time(nullptr)); };
    std::vector<reader::NamedModule> given;
    for (const reader::ModuleName& named : setup_.modules) {
        given.push_back({named.id, named.name, "--module-name"});
    }
    for (const reader::NamedModule& named :
         reader::NamesInForce({given, reader::BuiltInModuleNames()})) {
        moduleNames_.push_back(named.name);
    }
    for (const std::string& name : setup_.namesInForce) {
        // Names already listed are passed over, so this loop adds no duplicates.
        if (std::find(moduleNames_.begin(), moduleNames_.end(), name) == moduleNames_.end()) {
            moduleNames_.push_back(name);
        }
    }
}

ViewerApi::~ViewerApi() = default;

std::shared_ptr<const DateEntries> ViewerApi::ReadDateThroughCache(RequestReading& reading,
                                                          const ViewQuery& query,
                                                          const std::string& date) {
    EntryWalk walk(reading.reader, reading.filter, reading.exclusion, MatchPosition{date, 0}, &cache_,
                   FilterKey(query));
    std::shared_ptr<const DateEntries> day;
    size_t from = 0;
    std::string found;
    // The walk starts at the first match of the wanted date, but what it finds must be compared:
    // asked for 20240105, a walk that lands on 20240107 gives null here.
    if (!walk.NextDate(&day, &from, &found) || found != date) return nullptr;
    return day;
}

std::vector<std::string> ViewerApi::Labels() const {
    if (!setup_.store) return reader::LabelsOf(setup_.folders);
    std::vector<std::string> devices;
    for (const auto& [device, entries] : StoreView::DeviceCounts(*setup_.store)) {
        devices.push_back(device);
    }
    return devices;
}

void ViewerApi::RegisterRoutes(httplib::Server& server) {
    struct Route {
        const char* path;
        std::vector<std::string> parameters;
        void (ViewerApi::*send)(const ViewQuery&, httplib::Response&);
        // Waits for a work slot before it runs: false for a route that
        // reads nothing, or takes its slots itself.
        bool slotted = true;
        // Taken from the memory budget for its reading; 0 for a route that
        // reads nothing, or takes its memory itself.
        size_t bytes = kReadingBytes;
    };
    const bool store = setup_.store.has_value();
    // /api/follow has one method for both kinds of setup. It does not accept until, so
    // ParseViewQuery refuses a request with one and the range stays open at its end.
    const Route routes[] = {
        {"/api/info", {}, &ViewerApi::SendInfo, false, 0},
        {"/api/entries", FilterParametersAnd({"cursor", "limit", "format", "newest", "find"}),
         store ? &ViewerApi::SendStoreEntries : &ViewerApi::SendEntries, false,
         store ? kReadingBytes : 0},
        {"/api/histogram", FilterParametersAnd({"bucket"}),
         store ? &ViewerApi::SendStoreHistogram : &ViewerApi::SendHistogram},
        {"/api/modules", {"since", "until", "folder"},
         store ? &ViewerApi::SendStoreModules : &ViewerApi::SendModules},
        {"/api/context", FilterParametersAnd({"cursor", "entry", "find"}),
         store ? &ViewerApi::SendStoreContext : &ViewerApi::SendContext},
        {"/api/follow",
         {"since", "level", "module", "grep", "icase", "exclude", "folder", "find"},
         &ViewerApi::SendFollow, true, 0},
    };
    for (const Route& route : routes) {
        // The handler holds its own copy of the route, since the table is gone when this method
        // returns. /api/info accepts no parameters, so it is parsed with no labels and the store
        // is not asked for them.
        server.Get(route.path,
                   GuardedHandler(
                       [this, route](const httplib::Request& request, httplib::Response& response) {
                           MemoryShare share(budget_, CurrentRequest());
                           // Without the memory the request ends here, before its query is parsed
                           // or its labels are gathered. The share lasts until the route's method
                           // has returned.
                           if (!share.Add(route.bytes)) return;
                           (this->*route.send)(
                               ParseViewQuery(request.params, route.parameters,
                                              route.send == &ViewerApi::SendInfo
                                                  ? std::vector<std::string>()
                                                  : Labels(),
                                              moduleNames_, setup_.now()),
                               response);
                       },
                       route.slotted));
    }
    // One path segment, "/" included, so this cannot catch "/api/entries". It is registered
    // without the guard, and so takes neither slot nor budget.
    server.Get(R"(/[^/]*)", &ViewerApi::SendWebFile);
}

}  // namespace logpi::viewer
