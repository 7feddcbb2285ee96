/*
 * Runs a table of address texts through ParseStoreAddress, each with a database name given apart
 * from the address. A row with an origin must parse to that origin and database. A row without one
 * must throw std::invalid_argument, and its message must contain the words in the last column.
 */
#include "host/store/store_address.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace logpi::store {
namespace {

TEST(StoreAddressText, NamesServerAndDatabaseOrSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* database;
        const char* origin;  // empty: refused, `said` in the error
        const char* want;    // the database, or what the error says
    } const cases[] = {
        {"http://127.0.0.1:8123", "", "http://127.0.0.1:8123", "logpi"},
        {"http://store.example/fleet", "", "http://store.example:8123", "fleet"},
        {"http://store.example:9000/fleet/", "other", "http://store.example:9000", "other"},
        {"https://store.example/fleet", "", "https://store.example:8443", "fleet"},
        {"store.example:8123", "", "", "no http:// or https:// address"},
        {"http://:8123", "", "", "names no host"},
        {"http://h:0", "", "", "'0' is no port"},
        {"http://h:80x", "", "", "'80x' is no port"},
        {"http://u:secret@h", "", "", "--password-file"},
        {"http://h/a;DROP", "", "", "'a;DROP' is no database name"},
        {"http://h", "1db", "", "'1db' is no database name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A database given apart wins over the path, as "other" does over "/fleet/". With neither,
        // the name is "logpi".
        if (*c.origin != '\0') {
            const StoreAddress address = ParseStoreAddress(c.text, c.database);
            EXPECT_EQ(address.origin(), c.origin);
            EXPECT_EQ(address.database, c.want);
            continue;
        }
        try {
            ParseStoreAddress(c.text, c.database);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler and fails the test.
            ADD_FAILURE() << "taken";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.want), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace logpi::store
