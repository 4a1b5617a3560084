/*
 * Checks that the profile accessors store settings in a per-user ini file and read them back, with
 * a default where nothing is stored. One accessor serves both directions: mode 'r' fills the
 * caller's variables and mode 'w' stores them. Besides the round trips, the tests read the file
 * directly through QSettings, which fixes the section and key names as well as the values.
 */
#include "sorel/core/profile.h"

#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>

#include "sorel/core/resources.h"
#include "sorel/core/utility.h"

namespace {

// Wipes the settings before and after each test, so defaults are seen on an empty file and nothing
// is left for the next test. The wipe and stored open QSettings with the same company and product
// texts as the accessors should use, but go past the accessors, so a wrong section or key shows
// even if it round-trips.
class Profile : public ::testing::Test {
protected:
    void SetUp() override { wipe(); }
    void TearDown() override { wipe(); }
    static void wipe() {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, ProfileCompany(), ProfileProduct());
        s.clear();
        s.sync();
    }
    static QVariant stored(const QString& path) {
        QSettings s(QSettings::IniFormat, QSettings::UserScope, ProfileCompany(), ProfileProduct());
        return s.value(path);
    }
};

}  // namespace

TEST_F(Profile, LivesInTheEditionsIniFile) {
    EXPECT_EQ(ProfileCompany(), LoadResString(2618));
    EXPECT_EQ(ProfileProduct(), LoadResString(57344));
    EXPECT_TRUE(ProfileFilePath().endsWith("/" + LoadResString(2618) + "/" + LoadResString(57344) + ".ini"))
        << ProfileFilePath().toStdString();
    int tab = 3;
    // The accessors take the value by reference in both modes, so even a write needs a variable.
    ProfileActiveTab('w', tab);
    EXPECT_TRUE(QFile::exists(ProfileFilePath()));
    EXPECT_EQ(stored("Settings/ActiveTab").toInt(), 3);
}

namespace {

// The values of every accessor of one value group, exchanged in one go.
struct Settings {
    int activeTab = -9, zel = -9, showData = -9, exec = -9, ondo = -9, dateForm = -9, graph = -9, naming = -9;
    int termWay = -9, rule = -9, report = -9, pdf = -9, ch1 = -9, ch2 = -9, cloud = -9, style = -9, height = -9;
    int x = -9, y = -9;
    uint16_t intvl = 9;
    QString hours = "x", title = "x";

    void exchange(char mode) {
        ProfileActiveTab(mode, activeTab);
        ProfileConnectOptions(mode, zel, showData, intvl, exec, ondo);
        ProfileDateForm(mode, dateForm);
        ProfileGraphAndNaming(mode, graph, naming);
        ProfileDownloadTerm(mode, termWay, hours);
        ProfileFilenameRule(mode, rule);
        ProfileReportOutput(mode, report, pdf, ch1, ch2, title);
        ProfileSendToCloud(mode, cloud);
        ProfileListViewStyle(mode, style);
        ProfileListHeight(mode, height);
        ProfileFramePos(mode, x, y);
    }
    // The order here is the order of the expected list in the test below; a new field has to be
    // added at the same place in both.
    std::vector<int> ints() const {
        return {activeTab, zel, showData, intvl, exec, ondo, dateForm, graph, naming, termWay,
                rule, report, pdf, ch1, ch2, cloud, style, height, x, y};
    }
};

}  // namespace

TEST_F(Profile, EveryAccessorReadsItsDefaultsAndRoundTrips) {
    Settings defaults;
    defaults.exchange('r');
    EXPECT_EQ(defaults.ints(), (std::vector<int>{0, 0, 0, 60, 1, 0, 0, 1, 1, 0, 1, -1, -1, 1, 1, 0, 0, 165, 32, 32}));
    EXPECT_EQ(defaults.hours, "1");
    EXPECT_EQ(defaults.title, "");

    Settings written;
    // Each value differs from its default, so reading a default back by mistake cannot pass as a
    // round trip.
    written.activeTab = 2, written.zel = 3, written.showData = 1, written.intvl = 300, written.exec = 0;
    written.ondo = 1, written.dateForm = 6, written.graph = 0, written.naming = 2, written.termWay = 1;
    written.hours = "48h", written.rule = 5, written.report = 1, written.pdf = 0, written.ch1 = 0;
    written.ch2 = 1, written.title = "温度 report", written.cloud = 1, written.style = 3, written.height = 220;
    written.x = -100, written.y = 700;
    written.exchange('w');
    Settings back;
    back.exchange('r');
    EXPECT_EQ(back.ints(), written.ints());
    EXPECT_EQ(back.hours, "48");  // the hours are written as atoi of the text
    EXPECT_EQ(back.title, "温度 report");

    // The sections and keys others read (the tray program reads WhenConnectExec).
    EXPECT_EQ(stored("Settings/WhenConnectExec").toInt(), 0);
    EXPECT_EQ(stored("Settings/ShowDataIntvl").toInt(), 300);
    EXPECT_EQ(stored("Settings/SendToCirrova").toInt(), 1);
    EXPECT_EQ(stored("Settings/ZELListViewStyle").toInt(), 3);
    EXPECT_EQ(stored("Settings/DownloadTermHour").toInt(), 48);
    EXPECT_EQ(stored("position/KokiListHeight").toInt(), 220);
    EXPECT_EQ(stored("position/frameY").toInt(), 700);
    EXPECT_EQ(stored("Settings/PDFtitle").toString(), "温度 report");
}

TEST_F(Profile, OtherModesDoNothing) {
    int tab = 4;
    // An unknown mode neither reads nor writes, and the mode is case-sensitive: 'R' is not 'r'.
    ProfileActiveTab('x', tab);
    EXPECT_EQ(tab, 4);
    EXPECT_FALSE(stored("Settings/ActiveTab").isValid());
    ProfileActiveTab('R', tab);
    EXPECT_EQ(tab, 4);
}

TEST_F(Profile, AValueThatIsNoNumberReadsAsTheDefault) {
    // Written as raw text, since the accessor itself can only store a number. The result has to be
    // the default 1, not the 0 that a failed conversion would give.
    ProfileWriteString("Settings", "FilenameRule", "two");
    int rule = 0;
    ProfileFilenameRule('r', rule);
    EXPECT_EQ(rule, 1);
}

TEST_F(Profile, CurrentMonitorHasOneSectionPerLogger) {
    CurrentMonitorProfile m;
    // Set to 1 so that the 60 and 20 below must come from the read.
    m.intvl = m.viewDataNum = 1;
    ProfileCurrentMonitor('r', 1, m);
    EXPECT_EQ(m.intvl, 60);
    EXPECT_EQ(m.viewDataNum, 20);
    EXPECT_EQ(m.graphOn, 0);
    EXPECT_EQ(m.chDataColor, 0);
    EXPECT_EQ(m.chBackColor, kButtonFaceColor);
    EXPECT_EQ(m.graBackColor, 0xD0D0D0);
    EXPECT_EQ(m.graChan1Color, 0xC03010);  // red 16, green 48, blue 192
    EXPECT_EQ(m.graChan2Color, 0x2010C0);  // red 192, green 16, blue 32

    CurrentMonitorProfile w{5, 100, 1, 0x112233, 0x445566, 0x778899, 0xAABBCC, 0xDDEEFF};
    ProfileCurrentMonitor('w', 1, w);
    // The section name ends in the serial as eight hex digits, which keeps the loggers apart.
    EXPECT_EQ(stored("CurrentMonitor00000001/Intvl").toInt(), 5);
    EXPECT_EQ(stored("CurrentMonitor00000001/graChan2Color").toInt(), 0xDDEEFF);
    CurrentMonitorProfile r;
    ProfileCurrentMonitor('r', 1, r);
    EXPECT_EQ(r.intvl, 5);
    EXPECT_EQ(r.viewDataNum, 100);
    EXPECT_EQ(r.graphOn, 1);
    EXPECT_EQ(r.chDataColor, 0x112233);
    EXPECT_EQ(r.chBackColor, 0x445566);
    EXPECT_EQ(r.graBackColor, 0x778899);
    EXPECT_EQ(r.graChan1Color, 0xAABBCC);
    EXPECT_EQ(r.graChan2Color, 0xDDEEFF);
    // Another logger still reads the defaults.
    CurrentMonitorProfile other;
    // This serial has no section of its own yet, so a value leaking over from logger 1 would read
    // 5 instead of 60.
    ProfileCurrentMonitor('r', 0xE03A0002, other);
    EXPECT_EQ(other.intvl, 60);
}

TEST_F(Profile, SaveFolderDefaultsToTheDataFolderAndSerial) {
    QString folder;
    ProfileSaveFolder('r', 1, folder);
    // With nothing stored, the folder is the default one plus the serial in eight hex digits.
    EXPECT_EQ(folder, GetDefaultSaveFolder() + "/00000001");
    folder = "/srv/data/ロガー1";
    ProfileSaveFolder('w', 0x1A, folder);
    EXPECT_EQ(stored("SaveFolder/0000001A").toString(), folder);
    QString back;
    ProfileSaveFolder('r', 0x1A, back);
    EXPECT_EQ(back, folder);
    // A stored folder longer than the record's 259 bytes is cut at a character.
    QString longFolder = "/" + QString(100, u'あ');  // 301 bytes in UTF-8
    ProfileSaveFolder('w', 0x1B, longFolder);
    ProfileSaveFolder('r', 0x1B, back);
    // The slash and 86 characters of three bytes are 1 + 258 = 259 bytes; an 87th would need 262.
    EXPECT_EQ(back, "/" + QString(86, u'あ'));
}

TEST_F(Profile, ColumnWidthsDefaultToTheCallersValue) {
    int width = 120;
    // Nothing is stored yet, so the width passed in comes back unchanged. The caller must
    // therefore set its default before reading.
    ProfileDeviceColumn('r', "Serial", width);
    EXPECT_EQ(width, 120);
    width = 80;
    ProfileDeviceColumn('w', "Serial", width);
    int again = 5, prop = 33, folder = 44;
    ProfileDeviceColumn('r', "Serial", again);
    // The same column name in the other two lists keeps the caller's 33 and 44, because each list
    // has its own section.
    ProfilePropColumn('r', "Serial", prop);
    ProfileFolderColumn('r', "Serial", folder);
    EXPECT_EQ(again, 80);
    EXPECT_EQ(prop, 33);
    EXPECT_EQ(folder, 44);
    prop = 7;
    ProfilePropColumn('w', "Item", prop);
    folder = 9;
    ProfileFolderColumn('w', "Folder", folder);
    EXPECT_EQ(stored("ZelColumn/Serial").toInt(), 80);
    EXPECT_EQ(stored("PropColumn/Item").toInt(), 7);
    EXPECT_EQ(stored("FolderColumn/Folder").toInt(), 9);
}
