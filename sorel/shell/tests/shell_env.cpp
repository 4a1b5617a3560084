// Every test of these programs runs with a private home folder (documents and
// profile); the runtime folder is private too (qx::private_runtime).
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class ShellEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ::setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() + "/.config").toLocal8Bit().constData(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
    }

private:
    QTemporaryDir home_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
