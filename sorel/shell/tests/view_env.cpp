// The view's tests run with a private home folder (documents and profile) and
// the resource library beside the test program; the runtime folder is private
// too (qx::private_runtime).
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sorel/core/resources.h"

namespace {

class ViewEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ::setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() + "/.config").toLocal8Bit().constData(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
        ASSERT_TRUE(LoadResourceLibraryBesideProgram()) << "Sorel.rcc beside the test program";
    }
    void TearDown() override { UnloadResourceLibrary(); }

private:
    QTemporaryDir home_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new ViewEnvironment);

}  // namespace
