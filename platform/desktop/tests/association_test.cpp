/*
 * Checks the steps from a MIME type to the program that opens it, first one by one and then
 * joined. The early tests pass Exec lines, desktop files in a temporary folder and environment
 * variables straight to the helper functions. The fixture tests set the answer of the
 * default-application query with xdgMime() and follow it through the desktop file. They keep two
 * outcomes apart: nullopt when the query gives no association, and an empty string when it names a
 * desktop file that cannot be found.
 */
#include "platform/desktop/association.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/desktop/testing/desktop_fixture.h"

using namespace qx::desktop;
using qx::desktop::testing::DefaultApplicationTest;
using qx::desktop::testing::writeFile;

const QString kMime = QStringLiteral("application/x-qxreport-startup");

namespace {

TEST(ExecLine, TheProgramIsTheFirstWordWithQuotingUndone) {
    // Inside quotes a space belongs to the word and backslash sequences are undone: \" gives a
    // quote, \s a space. A leading env is passed over with its NAME=value words, so "/usr/bin/env
    // A=1 viewer" gives viewer, while "env A=1" has no word left and gives an empty program.
    const struct {
        const char* exec;
        const char* program;
    } cases[] = {
        {"CorvaneGraph %f", "CorvaneGraph"},
        {"\"/opt/My Graph/CalderGraph\" %U", "/opt/My Graph/CalderGraph"},
        {"\"/opt/a \\\"b\\\"/Pendry\" %f", "/opt/a \"b\"/Pendry"},
        {"\"/opt/with\\sescape/Pendry\" %f", "/opt/with escape/Pendry"},
        {"env LANG=ja_JP.UTF-8 GDK_SCALE=2 /usr/bin/CalderGraph %f", "/usr/bin/CalderGraph"},
        {"/usr/bin/env A=1 viewer", "viewer"},
        {"   spaced   %f", "spaced"},
        {"", ""},
        {"env A=1", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ExecLineProgram(QString::fromUtf8(c.exec)), QString::fromUtf8(c.program)) << c.exec;
}

TEST(DesktopFile, FoundByIdInTheFoldersInOrderAndReadFromItsEntryGroup) {
    QTemporaryDir dir;
    const QString a = dir.path() + "/a", b = dir.path() + "/b";
    writeFile(b + "/graph.desktop",
              "[Desktop Entry]\nName=Graph\nExec=/opt/b/CalderGraph %f\n[Desktop Action New]\nExec=other\n");
    writeFile(b + "/vendor/tool.desktop", "[Desktop Entry]\nExec=/opt/vendor/Pendry %f\n");
    // The action group comes first here, so taking the first Exec line of the file would give
    // /bin/action. The blanks around the equals sign must not end up in the value.
    writeFile(a + "/late.desktop", "[Desktop Action X]\nExec=/bin/action\n[Desktop Entry]\nType=Application\nExec = /opt/late/viewer\n");
    const std::vector<QString> folders{a, b};

    EXPECT_EQ(FindDesktopFile("graph.desktop", folders), b + "/graph.desktop");
    EXPECT_EQ(DesktopFileProgram(b + "/graph.desktop"), "/opt/b/CalderGraph");
    // A dash in an id can stand for a folder separator: this id is found as tool.desktop in the
    // folder vendor.
    EXPECT_EQ(FindDesktopFile("vendor-tool.desktop", folders), b + "/vendor/tool.desktop");
    EXPECT_EQ(DesktopFileProgram(FindDesktopFile("late.desktop", folders)), "/opt/late/viewer");
    // The first folder wins.
    writeFile(a + "/graph.desktop", "[Desktop Entry]\nExec=first\n");
    EXPECT_EQ(FindDesktopFile("graph.desktop", folders), a + "/graph.desktop");
    // Ids never leave the folders.
    writeFile(dir.path() + "/outside.desktop", "[Desktop Entry]\nExec=x\n");
    // Simply appended to a folder, the first id would reach the outside.desktop just written, so
    // its empty result shows that the id itself is refused.
    for (const char* id : {"../outside.desktop", "/etc/x.desktop", ".hidden", "", "missing.desktop"})
        EXPECT_TRUE(FindDesktopFile(QString::fromLatin1(id), folders).isEmpty()) << id;
    EXPECT_TRUE(DesktopFileProgram(dir.path() + "/none.desktop").isEmpty());
}

TEST(DesktopFile, ApplicationFoldersFollowTheDataDirectories) {
    // Copied into a string, because the pointer from getenv may not survive the setenv calls
    // below.
    const std::string oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("XDG_DATA_HOME", "/h/share", 1);
    ::setenv("XDG_DATA_DIRS", "/x:/y", 1);
    EXPECT_EQ(ApplicationFolders(), (std::vector<QString>{"/h/share/applications", "/x/applications", "/y/applications"}));
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
    ::setenv("HOME", "/home/u", 1);
    EXPECT_EQ(ApplicationFolders(), (std::vector<QString>{"/home/u/.local/share/applications",
                                                          "/usr/local/share/applications", "/usr/share/applications"}));
    ::setenv("HOME", oldHome.c_str(), 1);
}


TEST_F(DefaultApplicationTest, TheAssociationNamesTheProgramOfItsDesktopFile) {
    writeFile(data_.path() + "/applications/calder.desktop", "[Desktop Entry]\nExec=\"/opt/Calder/CalderGraph\" %f\n");
    xdgMime("calder.desktop\\n");
    EXPECT_EQ(QueryDefaultApplication(kMime), QString("calder.desktop"));
    EXPECT_EQ(queried(), (QStringList{"query", "default", kMime}));
    EXPECT_EQ(DefaultApplicationProgram(kMime), QString("/opt/Calder/CalderGraph"));
}

TEST_F(DefaultApplicationTest, NoAssociationAndAnUnreadableOne) {
    xdgMime("");  // no default application
    EXPECT_EQ(DefaultApplicationProgram(kMime), std::nullopt);
    xdgMime("x.desktop\\n", 4);  // the query fails
    EXPECT_EQ(DefaultApplicationProgram(kMime), std::nullopt);
    xdgMime("gone.desktop\\n");  // names a desktop file that is not there
    // Present but empty: the association is known and only its program is not, unlike the nullopt
    // cases around it.
    EXPECT_EQ(DefaultApplicationProgram(kMime), QString());
    ::setenv("PATH", "/nonexistent", 1);  // no xdg-mime at all
    EXPECT_EQ(DefaultApplicationProgram(kMime), std::nullopt);
}

}  // namespace
