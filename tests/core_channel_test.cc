/*
 * Pins the registration document to its exact bytes, spacing and version included, and to its
 * length of 108 bytes.
 */
#include "base/core_channel.h"

#include <gtest/gtest.h>

namespace logpi {
namespace {

TEST(CoreChannel, RegistrationDocumentIsExact) {
    const std::string text = RegistrationDocument();
    EXPECT_EQ(text,
              "<?xml ?><Tuka Delta=\"0\"><Modules><Module Name=\"LogPI\" ID=\"524288\" "
              "Version=\"8.2.2.108683\" /></Modules></Tuka>");
    EXPECT_EQ(text.size(), 108u);
}

}  // namespace
}  // namespace logpi
