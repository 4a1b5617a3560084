// Each test process gets a runtime folder of its own (busy event, trace sink),
// so tests never meet the user's programs or each other; removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeDir : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-usbcom-test-XXXXXX";
        char* d = ::mkdtemp(tmpl);
        ASSERT_NE(d, nullptr);
        dir_ = d;
        ::setenv("XDG_RUNTIME_DIR", d, 1);
    }
    void TearDown() override {
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

private:
    std::string dir_;
};

[[maybe_unused]] ::testing::Environment* const g_privateRuntimeDir =
    ::testing::AddGlobalTestEnvironment(new PrivateRuntimeDir);

}  // namespace
