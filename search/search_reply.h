// The result documents of one search, built as text and sent through the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace logpi {

struct PluginState;

struct SearchReply {
    SearchReply(const PluginState& owner, uint32_t destinationId);

    const PluginState& state;
    uint32_t destination;
    std::string text;
};

void BeginDocument(SearchReply& reply);
void AddEntry(SearchReply& reply, const std::string& moduleName, int32_t level, int32_t time,
              std::string_view text);
// Closes, sends and begins the next document; true when the requester accepted it.
bool SendDocument(SearchReply& reply);

}  // namespace logpi
