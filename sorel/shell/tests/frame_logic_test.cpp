/*
 * Checks the main frame's decisions without opening a window: help topic lookup, permission to
 * close, the position to save and restore, and the class name and title. The fixture loads the
 * resource library around each test, and message boxes go to a scripted host. The download flag,
 * desktop size provider and profile are shared state, so what a test changes there can reach the
 * next one.
 */
#include "sorel/shell/frame_logic.h"

#include <gtest/gtest.h>

#include "platform/ui/help.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/app_state.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"
#include "sorel/shell/app.h"
#include "sorel/shell/edition.h"

using namespace qx::ui;
using namespace sorel::shell;

namespace {

class Frame : public ::testing::Test {
protected:
    // A failed load is fatal here, so the test body is then skipped.
    void SetUp() override { ASSERT_TRUE(LoadResourceLibraryBesideProgram()); }
    void TearDown() override {
        UnloadResourceLibrary();
        // Runs even when an assertion ended the test early, so a download flag left on cannot make
        // a later test refuse to close.
        SetDownloadInProgress(false);
    }
};

TEST_F(Frame, HelpContextsGoToTheirTopics) {
    struct Case {
        uint32_t context;
        uint32_t map;
    };
    // A context is a base plus an ID, and the base counts: resource 94 has a topic, while command
    // 94 gives 0, as does the bare number 32771.
    const Case cases[] = {
        {kHelpCommand + 32771, 7884820}, {kHelpCommand + 32774, 6574100}, {kHelpCommand + 32781, 6574100},
        {kHelpResource + 94, 6574100},   {kHelpResource + 139, 6574100},  {kHelpResource + 141, 6574100},
        {kHelpCommand + 32775, 2641940}, {kHelpResource + 93, 2641940},   {kHelpCommand + 32777, 1331220},
        {kHelpResource + 136, 1331220},  {kHelpCommand + 32780, 675860},  {kHelpCommand + 57669, 675860},
        {kHelpCommand + 40004, 675860},  {kHelpResource + 128, 675860},   {kHelpResource + 138, 675860},
        {kHelpResource + 202, 675860},   {kHelpCommand + 32820, 1372180}, {kHelpResource + 198, 1372180},
        {kHelpCommand + 32822, 5263380}, {kHelpResource + 325, 5263380},  {kHelpCommand + 32835, 3993620},
        {kHelpCommand + 32840, 3952660}, {kHelpResource + 98, 3952660},   {kHelpResource + 221, 3952660},
        {kHelpCommand + 32848, 1986580}, {kHelpResource + 324, 4608020},
        // Unlisted dialogs and commands, and numbers listed only in the other space.
        {kHelpResource + 101, 0},        {kHelpCommand + 32796, 0},       {kHelpCommand + 94, 0},
        {kHelpResource + 32771, 0},      {kHelpCommand + 324, 0},         {0, 0},
        {32771, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(HelpMapNumber(c.context), c.map) << std::hex << c.context;
}

TEST_F(Frame, ClosingIsRefusedWhileADownloadRuns) {
    ScriptedHost host;
    ScopedHost scoped(host);
    SetDownloadInProgress(true);
    host.answerMessageBox(IDOK);
    EXPECT_FALSE(ConfirmFrameClose());
    ASSERT_EQ(host.messageBoxes().size(), 1u);
    EXPECT_EQ(host.messageBoxes()[0].request.textId, kTextCannotCloseDownloading);
    EXPECT_EQ(host.messageBoxes()[0].request.text, QStringLiteral("データ吸い上げ中のため、終了できません。"));
    EXPECT_EQ(host.messageBoxes()[0].request.flags, MB_ICONINFORMATION);

    SetDownloadInProgress(false);
    EXPECT_TRUE(ConfirmFrameClose());
    // Still one box: the allowed close asked nothing.
    EXPECT_EQ(host.messageBoxes().size(), 1u);
}

TEST_F(Frame, AClosingWindowIsPulledBackInsideTheScreen) {
    const QSize screen(1920, 1080);
    struct Case {
        QRect window;
        QPoint saved;
    };
    // An overhanging edge is moved back to the screen's edge, each axis by itself: 1700 + 600
    // passes 1920, so x becomes 1920 - 600 = 1320, and 900 + 500 passes 1080, so y becomes 580.
    // The low window keeps x = 1700 although its right edge is at 2300.
    const Case cases[] = {
        {QRect(1700, 40, 600, 500), QPoint(1320, 40)},   // past the right edge
        {QRect(100, 900, 600, 500), QPoint(100, 580)},   // past the bottom
        {QRect(1800, 1000, 300, 200), QPoint(1620, 880)},
        {QRect(-50, -20, 600, 500), QPoint(-50, -20)},   // left of and above: kept
        {QRect(1700, 1050, 600, 100), QPoint(1700, 1050)},  // 100 pixels high or less: kept
        {QRect(32, 32, 880, 650), QPoint(32, 32)},
    };
    for (const Case& c : cases) EXPECT_EQ(FramePositionToSave(c.window, screen), c.saved) << c.window.x();
}

TEST_F(Frame, OpensWhereItWasSavedKeptOnTheDesktop) {
    SetDesktopSizeProvider([] { return QSize(1920, 1080); });
    int x = -1, y = -1;
    ProfileFramePos('r', x, y);
    EXPECT_EQ(RestoreFramePosition(), QPoint(x, y));  // the defaults, on the desktop
    SaveFramePosition(QPoint(200, 300));
    EXPECT_EQ(RestoreFramePosition(), QPoint(200, 300));
    SaveFramePosition(QPoint(-5, 40));
    // Only the bad coordinate is replaced by 16; y stays 40.
    EXPECT_EQ(RestoreFramePosition(), QPoint(16, 40));
    SaveFramePosition(QPoint(1900, 1060));
    // The point is on the desktop but only 20 pixels from its right and bottom edges, and both
    // coordinates are replaced.
    EXPECT_EQ(RestoreFramePosition(), QPoint(16, 16));
    ProfileFramePos('r', x, y);
    EXPECT_EQ(QPoint(x, y), QPoint(1900, 1060));  // the saved value itself is not rewritten
    // The provider outlives the test, so the fixed size is taken out again.
    SetDesktopSizeProvider({});
}

TEST_F(Frame, NamesFromTheLibrary) {
    EXPECT_EQ(FrameWindowClassName(), QStringLiteral("Sorel_Module"));
    EXPECT_EQ(FrameTitle(), QString::fromUtf8(kApplicationName));
    // TearDown unloads once more, so UnloadResourceLibrary must accept a call with nothing loaded.
    // The title must not depend on the library.
    UnloadResourceLibrary();
    EXPECT_EQ(FrameTitle(), QString::fromUtf8(kApplicationName));
}

}  // namespace
