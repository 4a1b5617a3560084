#include "sorel/core/controls/control_rules.h"

#include "platform/text/text.h"

#include <gtest/gtest.h>

using namespace sorel::controls;

namespace {

uint32_t serialOfModel(int code) { return uint32_t(code) << 17 | 0x1234; }

TEST(UploadInterval, Texts) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{0, "OFF"},        {1, "1sec."},      {59, "59sec."},  {60, "1min."},  {90, "1min."},
                 {3599, "59min."},  {3600, "1h."},     {5400, "1h."},   {86400, "24h."}, {-5, "OFF"}};
    for (const auto& c : cases) EXPECT_EQ(UploadIntervalText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    EXPECT_EQ(std::size(kUploadIntervalChoices), 14u);
}

TEST(WifiSecurity, ChoicesPerModel) {
    const struct {
        int model;
        std::vector<int> codes;
    } cases[] = {
        {9, {0, 1, 2}},  {10, {0, 1, 2}}, {13, {0, 1, 2}}, {26, {0, 1, 2}}, {28, {0, 1, 2}},
        {29, {2}},       {31, {2}},       {85, {2, 3}},    {87, {2, 3}},    {11, {}},
        {84, {}},        {88, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(WifiSecurityCodesOf(c.model), c.codes) << c.model;
    EXPECT_EQ(WifiSecurityTextId(0), 2658);
    EXPECT_EQ(WifiSecurityTextId(1), 2659);
    EXPECT_EQ(WifiSecurityTextId(2), 2661);
    EXPECT_EQ(WifiSecurityTextId(3), 2662);
    EXPECT_EQ(WifiSecurityTextId(4), 0);
    EXPECT_EQ(WifiSecurityTextId(-1), 0);
}

class ByteLimit : public ::testing::Test {
protected:
    void SetUp() override { qx::text::setAnsiCodePage("CP932"); }
};

TEST_F(ByteLimit, CountsDoubleByteCharactersTwice) {
    EXPECT_EQ(AnsiBytes(QString()), 0);
    EXPECT_EQ(AnsiBytes(QStringLiteral("abc")), 3);
    EXPECT_EQ(AnsiBytes(QStringLiteral("温度")), 4);
    EXPECT_EQ(AnsiBytes(QStringLiteral("ｱｲ")), 2);    // half-width kana are single bytes
    EXPECT_EQ(AnsiBytes(QStringLiteral("a温b")), 4);
    EXPECT_EQ(AnsiBytes(QString::fromUtf8("\xF0\x9F\x98\x80")), 1);  // not in the code page: '?'
}

TEST_F(ByteLimit, InsertionFitsOnlyWhole) {
    // limit, text bytes, selected bytes, inserted bytes, fits
    const struct {
        int max, text, sel, insert;
        bool fits;
    } cases[] = {
        {16, 15, 0, 1, true},   // one single-byte character in the last byte
        {16, 15, 0, 2, false},  // a double-byte character there is refused whole
        {16, 14, 0, 2, true},
        {16, 16, 0, 1, false},  // full: nothing goes in
        {16, 16, 4, 4, true},   // a selection of 4 bytes makes room for 4
        {16, 16, 4, 5, false},
        {16, 17, 0, 0, false},  // already over the limit
        {0, 500, 0, 9, true},   // no limit
    };
    for (const auto& c : cases) {
        EXPECT_EQ(InsertFits(c.max, RemainingBytes(c.max, c.text, c.sel), c.insert), c.fits)
            << c.max << " " << c.text << " " << c.sel << " " << c.insert;
    }
}

TEST(ControlText, KeysThatAreNotText) {
    for (const QString& t : {QString(), QStringLiteral("\b"), QStringLiteral("\t"), QStringLiteral("\r"),
                             QStringLiteral("\x1b"), QStringLiteral("\x7f"), QStringLiteral("\x01")})
        EXPECT_TRUE(IsControlText(t));
    for (const QString& t : {QStringLiteral("a"), QStringLiteral(" "), QStringLiteral("温"), QStringLiteral("\ta")})
        EXPECT_FALSE(IsControlText(t));
}

TEST(DragImage, ByModel) {
    const struct {
        int model, image;
    } cases[] = {{29, 3}, {85, 3}, {30, 4}, {86, 4}, {31, 5}, {87, 5}, {13, 2}, {14, 2}, {28, 2},
                 {10, 1}, {12, 1}, {27, 1}, {9, 0},  {11, 0}, {26, 0}, {0, 0},  {127, 0}};
    for (const auto& c : cases) EXPECT_EQ(DragImageIndexOfSerial(serialOfModel(c.model)), c.image) << c.model;
    EXPECT_EQ(DragImageStartFor(0).hotspot, QPoint(6, 0));
    EXPECT_TRUE(DragImageStartFor(0).overParent);
    for (int page : {1, 4, -1}) {
        EXPECT_EQ(DragImageStartFor(page).hotspot, QPoint(14, 10));
        EXPECT_FALSE(DragImageStartFor(page).overParent);
    }
}

TEST(LinkCell, KeysAndTextRectangles) {
    EXPECT_EQ(LinkCellKey(3, 2), 302);
    EXPECT_EQ(LinkCellKey(0, 99), 99);
    EXPECT_EQ(LinkCellKey(0, 100), std::nullopt);  // would be the key of (1, 0)
    EXPECT_EQ(LinkCellKey(-1, 0), std::nullopt);
    EXPECT_EQ(LinkCellKey(2, -1), std::nullopt);

    const QRect label(100, 20, 112, 30);  // x 100..211, y 20..49
    // Narrowed by 6 at each side: 106..205 (100 wide); text 10 high centred.
    EXPECT_EQ(LinkTextRect(label, 40, 10, Qt::AlignLeft), QRect(106, 30, 40, 10));
    EXPECT_EQ(LinkTextRect(label, 40, 10, Qt::AlignRight), QRect(166, 30, 40, 10));
    EXPECT_EQ(LinkTextRect(label, 40, 10, Qt::AlignHCenter), QRect(136, 30, 40, 10));
    // Text wider or higher than the cell keeps the narrowed cell.
    EXPECT_EQ(LinkTextRect(label, 500, 90, Qt::AlignRight), QRect(106, 20, 100, 30));
}

TEST(EndOfDrag, WhereTheDraggedLoggerLands) {
    DropGeometry g;
    g.itemCount = 4;
    g.insideClient = true;
    g.hitItem = 2;
    EXPECT_EQ(EndOfDragTarget(0, QPoint(5, 5), g), 2);   // on an item: that item
    EXPECT_EQ(EndOfDragTarget(2, QPoint(5, 5), g), -1);  // its own place
    g.hitItem = -1;
    EXPECT_EQ(EndOfDragTarget(0, QPoint(5, 500), g), 3);  // empty space: the last item
    EXPECT_EQ(EndOfDragTarget(3, QPoint(5, 500), g), -1);
    g.insideClient = false;
    EXPECT_EQ(EndOfDragTarget(0, QPoint(5, 500), g), -1);  // outside the list
    g.insideClient = true;
    g.itemCount = 1;
    EXPECT_EQ(EndOfDragTarget(0, QPoint(5, 5), g), -1);  // a single logger never moves

    // Icon view: even items in the left column, odd ones in the right.
    DropGeometry icons;
    icons.itemCount = 5;
    icons.insideClient = true;
    icons.iconView = true;
    for (int i = 0; i < 5; ++i) icons.itemRects.push_back(QRect(i % 2 ? 100 : 0, (i / 2) * 50, 80, 40));
    // Between the rows of the left column: the first item whose bottom lies below.
    EXPECT_EQ(EndOfDragTarget(1, QPoint(10, 45), icons), 2);
    EXPECT_EQ(EndOfDragTarget(1, QPoint(10, 39), icons), 0);
    // Right column, below every item: the last item.
    EXPECT_EQ(EndOfDragTarget(0, QPoint(150, 400), icons), 4);
    EXPECT_EQ(EndOfDragTarget(0, QPoint(150, 45), icons), 3);
    // The border is item 0's right edge for an odd item, item 1's left edge else.
    EXPECT_EQ(EndOfDragTarget(3, QPoint(85, 30), icons), 1);  // 85 >= 80: right column
    EXPECT_EQ(EndOfDragTarget(2, QPoint(85, 30), icons), 0);  // 85 < 100: left column
}

TEST(EndOfDrag, MoveEntryKeepsEveryRecord) {
    std::vector<int> v{10, 11, 12, 13};
    EXPECT_TRUE(MoveEntry(v, 0, 3));
    EXPECT_EQ(v, (std::vector<int>{11, 12, 13, 10}));
    EXPECT_TRUE(MoveEntry(v, 3, 1));
    EXPECT_EQ(v, (std::vector<int>{11, 10, 12, 13}));
    for (auto [from, to] : {std::pair{-1, 0}, {0, 4}, {4, 0}, {2, 2}}) {
        EXPECT_FALSE(MoveEntry(v, from, to));
        EXPECT_EQ(v, (std::vector<int>{11, 10, 12, 13}));
    }
}

TEST(EndOfDrag, PointWords) {
    EXPECT_EQ(PointToLParam(QPoint(3, 5)), intptr_t(0x00050003));
    for (const QPoint& p : {QPoint(0, 0), QPoint(300, 700), QPoint(-4, -9), QPoint(32767, -32768)})
        EXPECT_EQ(LParamToPoint(PointToLParam(p)), p);
}

}  // namespace
