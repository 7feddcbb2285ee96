// IOCTL control messages. After every message the settings file holds exactly
// the settings in force: a change is saved, anything else leaves it alone.
#include <cstdint>
#include <string>

#include "config/configuration_exchange.h"
#include "config/settings.h"
#include "fuzz/fuzz_session.h"
#include "plugin/control_dispatch.h"
#include "tests/scoped_state.h"

namespace {

using logpi::fuzz::Check;

constexpr size_t kMaxText = 1 << 20;
// The module directory only grows; a fresh state now and then keeps it small.
constexpr int kInputsPerSession = 4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxText) return 0;
    logpi::fuzz::Session& session = logpi::fuzz::TheSession(false);
    static int inputs = 0;
    if (++inputs % kInputsPerSession == 0) session.Restart(false);
    session.documents.clear();

    const std::string text(reinterpret_cast<const char*>(data), size);
    ControlRequest request{};
    request.size = sizeof request;
    request.version = 1;
    request.kind = LOGPI_CONTROL_XML;
    request.length = static_cast<uint32_t>(text.size());
    request.text = text.data();
    CallResult result = logpi::fuzz::FreshResult();
    const int32_t status = logpi::testing::CallControl(session.state(), &request, &result);

    Check(status == 0 && result.statusB == 0 && result.statusC == 0,
          "a control message reports 0 at offsets 12 and 16");
    Check(result.statusA == 0x5A5A5A5A, "IOCTL leaves offset 8 alone");
    Check(session.documents.size() <= 1, "at most one broadcast per message");
    const std::string file = logpi::testing::ReadFile(session.directory() + "/logpi.xml");
    Check(file == logpi::SettingsDocument(session.state().settings),
          "logpi.xml holds the settings in force");
    if (!session.documents.empty()) {
        Check(session.documents.back() == logpi::ConfigurationDocument(session.state().settings),
              "the broadcast carries the settings in force");
    }
    return 0;
}
