// The built library itself: exactly its exports leave it.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

namespace {

// The exported functions, in the order the library grows them.
const std::set<std::string> kExports = {
    "QxSorelCom_IsConnect",
    "QxSorelCom_GetConctMachInfo",
};

std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
    return out;
}

}  // namespace

TEST(Library, ExportsExactlyItsFunctions) {
    std::string listing = run(std::string("nm -D --defined-only '") + QX_SORELCOM_PATH + "'");
    ASSERT_FALSE(listing.empty());
    std::set<std::string> names;
    std::istringstream in(listing);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        names.insert(c.empty() ? b : c);  // "address type name"
    }
    EXPECT_EQ(names, kExports) << listing;
}
