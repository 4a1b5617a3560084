/*
 * Runs two download dialogs without a window: a FakeDialog stands for the view, and start() fills
 * the dialog before anything is read or clicked. The result list is checked through its columns
 * and rows. The output settings go through the profile, so a value written before a dialog opens
 * is what it shows, and what OK stores is read back afterwards and is the starting state of the
 * next dialog.
 */
#include <gtest/gtest.h>

#include "platform/ui/scripted_host.h"
#include "sorel/core/profile.h"
#include "sorel/recording/download_dialogs.h"

using namespace sorel::recording;
using qx::ui::FakeDialog;
using qx::ui::IDOK;

namespace {

// 3725 s is 1 hour, 2 minutes and 5 seconds. An alarm that is on but lasted 0 s still gets a text,
// while one that is off leaves an empty cell even with a duration: ch2Limit is 100 and its cell is
// "".
TEST(WarnResult, RowsShowOnlyTheEnabledAlarms) {
    DownloadSuccess a;
    a.serial = 0x00120123;
    a.name = QString::fromUtf8("倉庫");
    a.ch1Limit = 3725;
    a.ch2Limit = 100;
    a.ch1Sensor = 0;
    a.ch1LimitOn = true;
    a.ch1SensorOn = true;
    CWarnResult dlg({a});
    FakeDialog view(dlg);
    dlg.start(view);
    ASSERT_EQ(dlg.list().columns.size(), 6u);
    EXPECT_EQ(dlg.list().columns[2].title, QString::fromUtf8("Ch.1上下限値警報時間"));
    EXPECT_EQ(dlg.list().columns[2].width, 140);
    ASSERT_EQ(dlg.list().rows.size(), 1u);
    EXPECT_EQ(dlg.list().rows[0], (QStringList{QString::fromUtf8("倉庫"), "00120123",
                                               QString::fromUtf8("1時間 02分 05秒"), "",
                                               QString::fromUtf8("0時間 00分 00秒"), ""}));
    // A negative duration is shown as zero.
    EXPECT_EQ(WarnDurationText(-5), QString::fromUtf8("0時間 00分 00秒"));
}

TEST(DetailDownload, ChannelNeededForReportsAndUnsetStoresZero) {
    qx::ui::ScriptedHost host;
    qx::ui::ScopedHost scoped(host);
    int csv = -1, pdf = -1, c1 = 0, c2 = 0;
    QString title;
    ProfileReportOutput('w', csv, pdf, c1, c2, title);
    {
        CDetailDownload dlg;
        FakeDialog view(dlg);
        // The group must be declared before start(), which sets up the controls.
        view.declareRadioGroup(CDetailDownload::kNameAsk, 2);
        dlg.start(view);
        EXPECT_FALSE(view.checked(CDetailDownload::kCsv));
        EXPECT_FALSE(view.checked(CDetailDownload::kPdf));
        // The unset -1 is not 0: the title stays usable until the check is cleared.
        EXPECT_TRUE(view.isEnabled(CDetailDownload::kTitle));
        view.toggle(CDetailDownload::kPdf);
        EXPECT_TRUE(view.isEnabled(CDetailDownload::kTitle));
        view.toggle(CDetailDownload::kPdf);
        EXPECT_FALSE(view.isEnabled(CDetailDownload::kTitle));
        view.click(1);
        EXPECT_TRUE(view.ended());
    }
    ProfileReportOutput('r', csv, pdf, c1, c2, title);
    EXPECT_EQ(csv, 0);
    EXPECT_EQ(pdf, 0);
    {
        CDetailDownload dlg;
        FakeDialog view(dlg);
        view.declareRadioGroup(CDetailDownload::kNameAsk, 2);
        dlg.start(view);
        // CSV without a channel is refused: OK shows 2092 and the dialog stays open until a
        // channel is checked.
        view.toggle(CDetailDownload::kCsv);
        host.answerMessageBox(IDOK);
        view.click(1);
        EXPECT_FALSE(view.ended());
        ASSERT_EQ(host.messageBoxes().size(), 1u);
        EXPECT_EQ(host.messageBoxes()[0].request.textId, 2092);
        view.toggle(CDetailDownload::kCh2);
        view.click(1);
        EXPECT_TRUE(view.ended());
    }
    ProfileReportOutput('r', csv, pdf, c1, c2, title);
    EXPECT_EQ(csv, 1);
    EXPECT_EQ(c1, 0);
    EXPECT_EQ(c2, 1);
}

}  // namespace
