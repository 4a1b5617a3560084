// The time-zone list: offset texts, order and duplicates from fixed lists, the
// "(GMT)" entry when no list can be read, and the system database's list.
#include <QStringList>
#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "platform/time/zone_list.h"

using namespace qx::time;

namespace {

// Takes the bias in the Windows sign, so UTC+09:00 is -540. Standard and daylight biases stay 0,
// as the order does not depend on them.
ZoneRecord Zone(int bias, const char* name, const char* std = "") {
    ZoneRecord z;
    z.bias = bias;
    z.displayName = QString::fromUtf8(name);
    z.standardName = QString::fromUtf8(std);
    return z;
}

QStringList Names(const ZoneList& l) {
    QStringList out;
    for (const auto& e : l.Entries()) out << e.displayName;
    return out;
}

}  // namespace

TEST(ZoneList, OffsetTexts) {
    // The cases include quarter and half hours, and -30, where the hour is 0 and only the sign
    // tells west from east.
    const struct {
        int minutes;
        const char* text;
    } cases[] = {{540, "UTC+09:00"}, {0, "UTC+00:00"}, {-570, "UTC-09:30"}, {345, "UTC+05:45"},
                 {-210, "UTC-03:30"}, {-300, "UTC-05:00"}, {-30, "UTC-00:30"}, {840, "UTC+14:00"}};
    for (const auto& c : cases) EXPECT_EQ(OffsetText(c.minutes).toStdString(), c.text) << c.minutes;
}

TEST(ZoneList, OrderIsWestToEastThenNameBytesWithoutDuplicates) {
    // Set before loading, because Insert makes the sort keys from the display names in this code
    // page.
    qx::text::setAnsiCodePage("CP932");
    // Given out of order on purpose, so the expected order can only come from the list.
    FixedZoneProvider fixture({
        Zone(-60, "(UTC+01:00) Paris"),
        Zone(720, "(UTC-12:00) Line"),
        Zone(-540, "(UTC+09:00) 東京"),
        Zone(-60, "(UTC+01:00) Berlin"),
        Zone(-60, "(UTC+01:00) Paris", "other"),  // same Bias and name: dropped
        Zone(-120, "(UTC+01:00) Paris"),           // same name, other Bias: kept
        Zone(-540, "(UTC+09:00) Ａ"),              // CP932 82 60 sorts before 82 A0
        Zone(-540, "(UTC+09:00) あ"),              // although U+3042 < U+FF21
        Zone(-345, "(UTC+05:45) カトマンズ"),
        Zone(210, "(UTC-03:30) ニューファンドランド"),
    });
    ZoneList list;
    EXPECT_TRUE(LoadZoneList(list, fixture));
    // Biases fall from 720 through 210, -60, -120 and -345 to -540. Ten records go in and nine
    // remain, and within -60 Berlin precedes Paris by its bytes.
    const QStringList expected = {
        QString::fromUtf8("(UTC-12:00) Line"),     QString::fromUtf8("(UTC-03:30) ニューファンドランド"),
        QString::fromUtf8("(UTC+01:00) Berlin"),   QString::fromUtf8("(UTC+01:00) Paris"),
        QString::fromUtf8("(UTC+01:00) Paris"),    QString::fromUtf8("(UTC+05:45) カトマンズ"),
        QString::fromUtf8("(UTC+09:00) Ａ"),       QString::fromUtf8("(UTC+09:00) あ"),
        QString::fromUtf8("(UTC+09:00) 東京"),
    };
    EXPECT_EQ(Names(list), expected);
    // Entries 3 and 4 have the same display name, so the bias is what tells them apart.
    EXPECT_EQ(list[3].bias, -60);
    EXPECT_EQ(list[3].standardName.toStdString(), "");  // the first Paris stayed
    EXPECT_EQ(list[4].bias, -120);
}

TEST(ZoneList, NoReadableListOrAnEmptyOneGivesGmt) {
    // Runs a failed read and then a successful read of nothing; both must end the same way.
    for (bool readable : {false, true}) {
        FixedZoneProvider none({}, readable);
        ZoneList list;
        // An entry from before the load, which must be gone afterwards.
        list.Insert(Zone(0, "left over"));
        EXPECT_FALSE(LoadZoneList(list, none));
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].displayName.toStdString(), "(GMT)");
        EXPECT_EQ(list[0].bias, 0);
        EXPECT_TRUE(list[0].standardName.isEmpty());
    }
    // An unreadable list is unreadable even when it held entries.
    FixedZoneProvider broken({Zone(-540, "x")}, false);
    ZoneList list;
    EXPECT_FALSE(LoadZoneList(list, broken));
    // The record "x" was delivered together with the failure and must not reach the list.
    EXPECT_EQ(Names(list), QStringList{"(GMT)"});
}

TEST(ZoneList, TheSystemDatabase) {
    qx::text::setAnsiCodePage("CP932");
    // A summer instant, so that a standard offset wrongly including daylight saving would show up
    // in the Berlin check below.
    SystemZoneProvider system(1719792000);  // 2024-07-01 00:00 UTC
    ZoneList list;
    ASSERT_TRUE(LoadZoneList(list, system));
    // Only a lower bound, since the number of zones depends on the installed database and Qt's
    // table.
    ASSERT_GT(list.size(), 50u);
    bool tokyo = false, nepal = false;
    for (size_t i = 0; i < list.size(); ++i) {
        const ZoneRecord& e = list[i];
        if (i > 0) {
            // Biases may repeat but must not rise, which is the west-to-east order.
            EXPECT_GE(list[i - 1].bias, e.bias) << i;
        }
        // The offset in the text counts east and the bias counts west, hence the minus.
        EXPECT_TRUE(e.displayName.startsWith(QStringLiteral("(") + OffsetText(-e.bias) + QStringLiteral(") ")))
            << e.displayName.toStdString();
        EXPECT_FALSE(e.standardName.isEmpty());
        if (e.bias == -540 && e.displayName.startsWith(QStringLiteral("(UTC+09:00) "))) tokyo = true;
        // Nepal's 5 * 60 + 45 = 345 minutes checks an offset off the full hour, and a zone Qt's
        // Windows table may know only by its older name.
        if (e.bias == -345 && e.displayName.startsWith(QStringLiteral("(UTC+05:45) "))) nepal = true;
        if (e.standardName == QStringLiteral("Tokyo Standard Time")) {
            EXPECT_EQ(e.bias, -540);
        }
        if (e.standardName == QStringLiteral("W. Europe Standard Time")) {
            EXPECT_EQ(e.bias, -60);  // standard offset, even in summer
            // The shift is kept apart from the bias: -60 and -60 together make UTC+02:00 in
            // summer.
            EXPECT_EQ(e.daylightBias, -60);
        }
    }
    EXPECT_TRUE(tokyo);
    EXPECT_TRUE(nepal);
}

TEST(ZoneList, TheProviderCanBeReplaced) {
    FixedZoneProvider fixture({Zone(-540, "a")});
    {
        ScopedZoneProvider scoped(fixture);
        // Compares addresses: the very object passed in must be returned, not a copy.
        EXPECT_EQ(&zoneProvider(), &fixture);
    }
    EXPECT_NE(&zoneProvider(), &fixture);
}
