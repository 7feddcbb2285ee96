// The store's schema on a real ClickHouse server of the test's own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/store/store_schema.h"
#include "tests/store_server.h"
#include "tests/test_support.h"

namespace logpi {
namespace {

using testing::StoreServer;

class StoreSchema : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string missing = testing::StoreMissing();
        if (!missing.empty()) GTEST_SKIP() << missing;
        server_ = std::make_unique<StoreServer>(scratch_ / "store");
        ASSERT_TRUE(server_->Start()) << "see " << server_->root() << "/log";
    }

    testing::ScratchDirectory scratch_;
    std::unique_ptr<StoreServer> server_;
};

TEST_F(StoreSchema, AppliedTwiceKeepsOneRowAKeyAndEveryByteOfATextAsSent) {
    ASSERT_TRUE(server_->ApplySchema("fleet"));
    ASSERT_TRUE(server_->ApplySchema("fleet"));
    // TabSeparated escapes: \t, \n, \\ and \0 in a text, and a byte that is no UTF-8.
    const std::string rows =
        "gw1\t2027-01-03\t20270103.txt:1f-1\t40\t0\t2027-01-03 11:00:00\t3600\t2\t65536\tLog\t"
        "a\\tb\\\\c\\0d\xff\t2027-01-03 11:00:01\n"
        "gw1\t2027-01-03\t20270103.txt:1f-1\t80\t40\t2027-01-03 11:00:05\t3600\t4\t65536\tLog\t"
        "second\t2027-01-03 11:00:06\n";
    const std::string insert = "INSERT INTO fleet.entries FORMAT TabSeparated";
    ASSERT_EQ(server_->Query(insert, rows).status, 200);
    // The same batch again, as a retry after a lost answer sends it.
    ASSERT_EQ(server_->Query(insert, rows).status, 200);
    EXPECT_EQ(server_->Select("SELECT count() FROM fleet.entries FINAL"), "2\n");
    EXPECT_EQ(server_->Select("SELECT hex(text) FROM fleet.entries FINAL WHERE offset = 40"),
              "6109625C630064FF\n");
}

}  // namespace
}  // namespace logpi

namespace logpi::store {
namespace {

TEST(ClusterSchema, NamesTheClusterAndDatabaseGivenInEveryStatement) {
    const std::vector<std::string> statements = SchemaStatements("fleet", "north");
    ASSERT_FALSE(statements.empty());
    for (const std::string& statement : statements) {
        SCOPED_TRACE(statement);
        EXPECT_NE(statement.find("ON CLUSTER north"), std::string::npos);
        EXPECT_EQ(statement.find("logpi"), std::string::npos);
    }
    const std::string all = [&] {
        std::string text;
        for (const std::string& statement : statements) text += statement;
        return text;
    }();
    EXPECT_NE(all.find("Distributed(north, fleet, entries_local, cityHash64(device))"),
              std::string::npos);
    // Each table of one server's schema stands over the shards under its name.
    for (const std::string& statement : SchemaStatements("fleet")) {
        const size_t at = statement.find("TABLE IF NOT EXISTS fleet.");
        if (at == std::string::npos) continue;
        const std::string name = statement.substr(at + 20, statement.find(' ', at + 20) - at - 20);
        EXPECT_NE(all.find("TABLE IF NOT EXISTS " + name + " ON CLUSTER"), std::string::npos)
            << name;
    }
}

}  // namespace
}  // namespace logpi::store
