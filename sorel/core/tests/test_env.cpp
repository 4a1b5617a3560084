// Every test of a program that links this runs with a private home folder (documents and
// profile), a private runtime folder, and with the resource library beside the test program loaded.
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>

#include "sorel/core/resources.h"

namespace {

class CoreEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ::setenv("HOME", home_.path().toLocal8Bit().constData(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() + "/.config").toLocal8Bit().constData(), 1);
        // The USB library's named events and trace sink live in the runtime folder.
        const QString runtime = home_.path() + "/run";
        ASSERT_TRUE(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        ::setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, home_.path() + "/config");
        ASSERT_TRUE(LoadResourceLibraryBesideProgram()) << "Sorel.rcc beside the test program";
    }
    void TearDown() override { UnloadResourceLibrary(); }

private:
    QTemporaryDir home_;
};

[[maybe_unused]] ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new CoreEnvironment);

}  // namespace
