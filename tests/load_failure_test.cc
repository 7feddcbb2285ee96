// Load when the plug-in state cannot be allocated. The test binary holds the
// plug-in's objects, so a replaced operator new reaches Load's allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "logpi/logpi.h"
#include "plugin/plugin_state.h"
#include "tests/test_support.h"

namespace {
bool failAllocations = false;
}

void* operator new(std::size_t size) {
    if (failAllocations) throw std::bad_alloc();
    if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
    throw std::bad_alloc();
}
// Every form that the replaced deletes may free, std::stable_sort's buffer among them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace logpi {
namespace {

TEST(LoadFailure, OnlyTheStatusIsWrittenAndLoadReturnsZero) {
    testing::ScratchDirectory scratch;
    ModuleDescriptor descriptor;
    std::memset(&descriptor, 0x5A, sizeof descriptor);
    ModuleDescriptor before = descriptor;
    CoreRecord core{};

    failAllocations = true;
    const int32_t returned = Load(&core, &descriptor);
    failAllocations = false;

    EXPECT_EQ(returned, 0);
    EXPECT_EQ(descriptor.status, -7);
    before.status = descriptor.status;
    EXPECT_EQ(std::memcmp(&before, &descriptor, sizeof descriptor), 0);
    EXPECT_EQ(CurrentState(), nullptr);
    EXPECT_FALSE(testing::FileExists("logpi.xml"));
}

}  // namespace
}  // namespace logpi
