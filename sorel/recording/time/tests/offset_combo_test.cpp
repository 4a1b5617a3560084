// The offset combo box of the time dialogs over fixed zone lists: the offset
// texts, the rows found, one collapse per drop-down, the "(GMT)" fallback, the
// compact size restored exactly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/time/time.h"
#include "platform/time/zone_list.h"
#include "platform/ui/scripted_host.h"
#include "sorel/recording/time/time_dialogs.h"
#include "sorel/recording/time/time_zone_combo.h"

using namespace sorel::recording;
using qx::time::ZoneRecord;

namespace {

ZoneRecord Zone(int bias, const char* name) {
    ZoneRecord z;
    z.bias = bias;
    z.displayName = QString::fromUtf8(name);
    return z;
}

// A procedure that is only the combo box, as the dialogs use it.
class ComboOnly : public qx::ui::DialogProcedure {
public:
    ComboOnly() : qx::ui::DialogProcedure(9999) {}
    void onInit(qx::ui::DialogContext& d) override {
        combo.TakeRect(d);
        combo.LoadTimeZones();
        combo.ShowSingle(d, qx::time::OffsetText(timeDiff));
    }
    void onCommand(qx::ui::DialogContext& d, int id, qx::ui::Notify code) override {
        if (id != 1367) return;
        if (code == qx::ui::Notify::DropDown) combo.OnOffsetDropDown(d, timeDiff);
        else if (combo.OnOffsetCollapse(d, &selected)) ++collapses;
    }
    OffsetComboBox combo{1367};
    int timeDiff = 540;
    int selected = 99999;
    int collapses = 0;
};

qx::time::FixedZoneProvider Fixture() {
    return qx::time::FixedZoneProvider({
        Zone(-60, "(UTC+01:00) Paris"), Zone(720, "(UTC-12:00) Line"), Zone(-540, "(UTC+09:00) 東京"),
        Zone(-60, "(UTC+01:00) Berlin"), Zone(570, "(UTC-09:30) Marquesas"), Zone(-345, "(UTC+05:45) Kathmandu"),
        Zone(210, "(UTC-03:30) St. John's"), Zone(-60, "(UTC+01:00) Berlin"), Zone(0, "(UTC+00:00) London"),
    });
}

}  // namespace

TEST(OffsetCombo, RowsFoundAndTheirOffsets) {
    auto fixture = Fixture();
    qx::time::ScopedZoneProvider scoped(fixture);
    ComboOnly p;
    qx::ui::FakeDialog d(p);
    p.start(d);
    const auto& zones = p.combo.Zones();
    ASSERT_EQ(zones.size(), 8u);  // the second Berlin is not added
    EXPECT_EQ(p.combo.FindTimeZoneRow(-720), 0);
    EXPECT_EQ(p.combo.FindTimeZoneRow(-570), 1);
    EXPECT_EQ(p.combo.FindTimeZoneRow(60), 4);  // the first UTC+01:00 zone by name: Berlin
    EXPECT_EQ(zones[4].displayName.toStdString(), "(UTC+01:00) Berlin");
    EXPECT_EQ(p.combo.FindTimeZoneRow(1234), 0);  // no such zone
    const struct {
        int row;
        int offset;
        const char* text;
    } rows[] = {{0, -720, "UTC-12:00"}, {1, -570, "UTC-09:30"}, {2, -210, "UTC-03:30"}, {3, 0, "UTC+00:00"},
                {6, 345, "UTC+05:45"},  {7, 540, "UTC+09:00"}};
    for (const auto& r : rows) {
        d.setComboItems(1367, QStringList(int(zones.size()), QStringLiteral("x")));
        d.setComboIndex(1367, r.row);
        EXPECT_EQ(p.combo.SelectedRowOffset(d), r.offset) << r.row;
        EXPECT_EQ(p.combo.SelectedRowOffsetText(d).toStdString(), r.text) << r.row;
    }
    d.setComboIndex(1367, -1);
    EXPECT_EQ(p.combo.SelectedRowOffset(d), 0);
    EXPECT_TRUE(p.combo.SelectedRowOffsetText(d).isEmpty());
}

TEST(OffsetCombo, OneCollapsePerDropDownAndTheSizeRestored) {
    auto fixture = Fixture();
    qx::time::ScopedZoneProvider scoped(fixture);
    ComboOnly p;
    qx::ui::FakeDialog d(p);
    d.setControlRect(1367, QRect(80, 70, 130, 24));
    p.start(d);
    EXPECT_EQ(d.comboItems(1367), QStringList{"UTC+09:00"});

    d.dropDown(1367);
    EXPECT_EQ(d.comboItems(1367).size(), 8);
    EXPECT_EQ(d.comboIndex(1367), 7);  // 540's row
    EXPECT_EQ(d.controlRect(1367), QRect(80, 70, 430, 24));

    d.chooseRow(1367, 1);  // the selection change, then the close-up
    EXPECT_EQ(p.collapses, 1);
    EXPECT_EQ(p.selected, -570);
    EXPECT_EQ(d.comboItems(1367), QStringList{"UTC-09:30"});
    EXPECT_EQ(d.comboIndex(1367), 0);
    EXPECT_EQ(d.controlRect(1367), QRect(80, 70, 130, 24));

    // A notification while compact does nothing.
    d.closeUp(1367);
    EXPECT_EQ(p.collapses, 1);

    // A key move while open collapses at the first move.
    d.dropDown(1367);
    d.moveToRow(1367, 6);
    EXPECT_EQ(p.collapses, 2);
    EXPECT_EQ(p.selected, 345);
    EXPECT_EQ(d.comboItems(1367), QStringList{"UTC+05:45"});

    // Opened for a difference no zone has, closed without a choice: row 0.
    p.timeDiff = 1234;
    d.dropDown(1367);
    EXPECT_EQ(d.comboIndex(1367), 0);
    d.closeUp(1367);
    EXPECT_EQ(p.collapses, 3);
    EXPECT_EQ(p.selected, -720);
    EXPECT_EQ(d.comboItems(1367), QStringList{"UTC-12:00"});
}

TEST(OffsetCombo, GmtFallback) {
    qx::time::FixedZoneProvider none({}, false);
    qx::time::ScopedZoneProvider scoped(none);
    ComboOnly p;
    p.timeDiff = 540;
    qx::ui::FakeDialog d(p);
    p.start(d);
    d.dropDown(1367);
    EXPECT_EQ(d.comboItems(1367), QStringList{"(GMT)"});
    EXPECT_EQ(d.comboIndex(1367), 0);
    d.chooseRow(1367, 0);
    EXPECT_EQ(p.selected, 0);
    EXPECT_EQ(d.comboItems(1367), QStringList{"UTC+00:00"});
}

// The system's own list, with the zones of the dialogs' pinned cases.
TEST(OffsetCombo, PinnedZonesAgainstTheSystemList) {
    const struct {
        const char* tz;
        int offset;  // standard, minutes east
        const char* text;
    } zones[] = {{"Asia/Tokyo", 540, "UTC+09:00"},
                 {"Europe/Berlin", 60, "UTC+01:00"},
                 {"Asia/Kathmandu", 345, "UTC+05:45"},
                 {"America/St_Johns", -210, "UTC-03:30"},
                 {"Pacific/Marquesas", -570, "UTC-09:30"}};
    qx::time::SystemZoneProvider system(1719792000);
    qx::time::ScopedZoneProvider scoped(system);
    for (const auto& z : zones) {
        qx::time::ScopedTimeZone tz(z.tz);
        ComboOnly p;
        p.timeDiff = z.offset;
        qx::ui::FakeDialog d(p);
        p.start(d);
        EXPECT_EQ(d.comboItems(1367), QStringList{z.text}) << z.tz;
        d.dropDown(1367);
        const int row = d.comboIndex(1367);
        ASSERT_GE(row, 0);
        EXPECT_EQ(p.combo.Zones()[size_t(row)].bias, -z.offset) << z.tz;
        d.closeUp(1367);
        EXPECT_EQ(p.selected, z.offset) << z.tz;
        EXPECT_EQ(d.comboItems(1367), QStringList{z.text}) << z.tz;
    }
}

// The SNTP field as read from a logger: erased, unterminated, ordinary.
TEST(SntpField, ErasedUnterminatedAndOrdinary) {
    char raw[64];
    std::memset(raw, 0xFF, sizeof raw);
    EXPECT_EQ(std::string(SntpAddressOfField(raw).data()), "");
    std::memset(raw, 'a', sizeof raw);
    const auto bounded = SntpAddressOfField(raw);
    EXPECT_EQ(std::string(bounded.data()), std::string(61, 'a'));
    EXPECT_EQ(bounded[61], 0);
    std::memset(raw, 0, sizeof raw);
    std::memcpy(raw, "ntp.example.jp", 14);
    EXPECT_EQ(std::string(SntpAddressOfField(raw).data()), "ntp.example.jp");
}
