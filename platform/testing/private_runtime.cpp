// Linked into a test program, gives its process a runtime folder of its own
// (named events, locks, trace sinks), removed at the end: tests never meet the
// user's programs, nor each other when ctest runs them in parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class PrivateRuntimeDir : public ::testing::Environment {
public:
    void SetUp() override {
        char tmpl[] = "/tmp/qx-test-runtime-XXXXXX";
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
