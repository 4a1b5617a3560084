// The graph program of the ".hvz" association, through the desktop's lookup
// (whose own cases are platform/desktop's).
#include "sorel/core/launch/launch.h"

#include <gtest/gtest.h>

#include "platform/desktop/testing/desktop_fixture.h"

using namespace sorel::launch;
using qx::desktop::testing::DefaultApplicationTest;
using qx::desktop::testing::writeFile;

namespace {

TEST_F(DefaultApplicationTest, TheAssociationNamesTheProgramOfItsDesktopFile) {
    writeFile(data_.path() + "/applications/calder.desktop", "[Desktop Entry]\nExec=\"/opt/Calder/CalderGraph\" %f\n");
    xdgMime("calder.desktop\\n");
    EXPECT_EQ(QueryDefaultApplication(kHvzMimeType), QString("calder.desktop"));
    EXPECT_EQ(queried(), (QStringList{"query", "default", kHvzMimeType}));
    EXPECT_EQ(QueryHvzProgram(), QString("/opt/Calder/CalderGraph"));
    EXPECT_EQ(GraphProgramKindOf(QueryHvzProgram()), kGraphCalder);
}

TEST_F(DefaultApplicationTest, NoAssociationAndAnUnreadableOneGoToMestra) {
    xdgMime("");  // no default application
    EXPECT_EQ(QueryHvzProgram(), std::nullopt);
    xdgMime("x.desktop\\n", 4);  // the query fails
    EXPECT_EQ(QueryHvzProgram(), std::nullopt);
    xdgMime("gone.desktop\\n");  // names a desktop file that is not there
    EXPECT_EQ(QueryHvzProgram(), QString());
    EXPECT_EQ(GraphProgramKindOf(QueryHvzProgram()), kGraphNoName);
    ::setenv("PATH", "/nonexistent", 1);  // no xdg-mime at all
    EXPECT_EQ(QueryHvzProgram(), std::nullopt);
}

}  // namespace
