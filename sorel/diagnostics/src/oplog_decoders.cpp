// The decoding tables of the operation log: one row per code, read by one
// lookup. Texts that differ by model family carry the family on their row.
#include <array>
#include <optional>

#include "sorel/core/resources.h"
#include "sorel/diagnostics/error_log.h"

namespace sorel::diagnostics {
namespace {

// Any fits every logger; Newer and Older are matched against the newer flag given to Find.
enum class Family : uint8_t { Any, Newer, Older };

struct CodeRow {
    uint8_t code;
    Family family;
    const char* text;
    // Holds up to two resource ids and a literal: {116, 139} shows two texts joined, while {0, 0,
    // "00-"} shows the literal without a resource.
    ActionTexts action;
};

// Wireless LAN (category 0) and wired LAN (category 8), codes below 80.
constexpr CodeRow kNetworkRows[] = {
    {0, Family::Any, "00-START", {112}},       {1, Family::Any, "01-OK", {113}},
    {2, Family::Any, "02-HALT", {136}},        {3, Family::Any, "03-CANCEL", {115}},
    {4, Family::Any, "04-TMOUT", {116}},       {5, Family::Any, "05-STBYFAIL", {136}},
    {6, Family::Any, "06-BULK", {136}},        {7, Family::Any, "07-CAN_BAT", {129}},
    {10, Family::Any, "0A-WPS_FAIL", {117}},   {20, Family::Any, "14-AP_FAIL", {118}},
    {21, Family::Any, "15-AP_TCPSY", {118}},   {30, Family::Any, "1E-NOAP", {119}},
    {31, Family::Any, "1F-DHCP", {120}},       {32, Family::Any, "20-DNS", {121}},
    {33, Family::Any, "21-WEB", {116}},        {34, Family::Any, "22-NTP", {116}},
    {35, Family::Any, "23-SETDATA", {116}},    {36, Family::Any, "24-GETDATA", {116}},
    {37, Family::Any, "25-WARN", {116}},       {38, Family::Any, "26-WSERR", {116, 139}},
    {39, Family::Any, "27-WEBBUF", {116, 139}}, {40, Family::Any, "28-SSL_ERR", {136}},
    {41, Family::Any, "29-CA_ERR", {190}},     {42, Family::Any, "2A-SENDDATA", {136}},
    {50, Family::Any, "32-GS_RST", {199}},     {51, Family::Any, "33-GS_RSTWEB", {200}},
    {52, Family::Any, "34-NTP", {212}},        {53, Family::Any, "35-ENTERPRISE", {213}},
    {64, Family::Any, "40-POWER", {126}},      {65, Family::Any, "41-LINK", {133}},
    {66, Family::Any, "42-DHCP", {134}},       {67, Family::Any, "43-DNS", {135}},
    {68, Family::Any, "44-PARM", {136}},       {69, Family::Any, "45-EXPOWER", {136}},
    {70, Family::Any, "46-TCP", {137}},        {71, Family::Any, "47-UDP", {137}},
    {72, Family::Any, "48-CONNECT", {116}},    {73, Family::Any, "49-TIMEUP", {116}},
    {74, Family::Any, "4A-W5500", {136}},
};

// Wired LAN server port (category 8, code 80 or more), by the low nibble:
// the action when the high nibble is 0xA or 0xB, and for any other.
struct PortRow {
    const char* text;
    int actionAB;
    int actionOther;
};
// The position in the table is the low nibble itself, so the order must stay and the row count
// must agree with the n > 10 test in Decode.
constexpr PortRow kServerPortRows[] = {
    {"n0-POWER", 126, 126}, {"n1-LINK", 155, 150},    {"n2-DHCP", 134, 134}, {"n3-DNS", 135, 135},
    {"n4-PARAM", 136, 136}, {"n5-EXPOWER", 149, 149}, {"n6-TCP", 137, 152},  {"n7-UDP", 137, 152},
    {"n8-CONNECT", 137, 153}, {"n9-TIMEUP", 137, 152}, {"nA-W5500", 136, 154},
};

// Events (category 2).
constexpr CodeRow kEventRows[] = {
    {0, Family::Any, "00-", {0, 0, "00-"}},     {1, Family::Any, "01-UPLOAD", {138}},
    {2, Family::Any, "02-WARNING", {122}},      {3, Family::Any, "03-AP-MODE", {123}},
    {4, Family::Any, "04-WPS", {124}},          {5, Family::Any, "05-", {}},
    {6, Family::Any, "06-FIRM_DOWNLOAD", {125}}, {7, Family::Any, "07-PSAVE-START", {140}},
    {8, Family::Any, "08-PSAVE-END", {141}},
};

// System (category 6).
constexpr CodeRow kSystemRows[] = {
    {0, Family::Any, "00-RESET", {127}},
    {1, Family::Newer, "01-BAT_LO", {192}},   {1, Family::Older, "01-BAT_LO", {129}},
    {2, Family::Any, "02-BAT_HI", {130}},
    {3, Family::Newer, "03-UNPLUG", {194}},   {3, Family::Older, "03-BAT_SLP", {131}},
    {4, Family::Newer, "04-OUTTMP", {195}},   {4, Family::Older, "04-W5500", {147}},
    {5, Family::Any, "05-ERROR", {196}},
    {0xC0, Family::Any, "C0-TEST_UPLOAD", {132}},
};

// User (category 9): only the factory reset has texts; other codes have none.
constexpr CodeRow kUserRows[] = {
    {0x4D, Family::Any, "4D-F_RESET", {160}},
};

// Indexed by category. The null at 7 makes CategoryText fall back to hex, as it does for 10 and
// above.
constexpr std::array<const char*, 10> kCategoryNames = {
    "00-W-LAN", "01-", "02-EVENT", "03-", "04-SWITCH", "05-", "06-SYSTEM", nullptr, "08-LAN", "09-USER"};

// Two upper-case digits and a dash, so 0x2C gives "2C-", the same shape as the prefixes in the
// tables.
QString Hex(uint8_t b) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const char text[] = {kDigits[b >> 4], kDigits[b & 15], '-'};
    return QString::fromLatin1(text, 3);
}

// Returns the first row that fits both code and family, or null. In kSystemRows, code 1 yields
// action 192 with newer set and 129 without. A code split by family needs a row for each, or one
// side finds nothing. The tables have static storage, so the pointer stays valid.
template <size_t N>
const CodeRow* Find(const CodeRow (&rows)[N], uint8_t code, bool newer) {
    for (const CodeRow& r : rows) {
        if (r.code != code) continue;
        if (r.family == Family::Any || (r.family == Family::Newer) == newer) return &r;
    }
    return nullptr;
}

// What a category and code decode to: the code text and the action.
struct Decoded {
    QString code;
    ActionTexts action;
};

// CodeText and ActionOf both go through here, so the name and the action of an entry come from the
// same row.
Decoded Decode(uint8_t category, uint8_t code, bool newer) {
    auto fromTable = [&](const CodeRow* row, bool hexWhenMissing) -> Decoded {
        if (row) return {QString::fromLatin1(row->text), row->action};
        // A missing row has no action. Its code text is hex where the flag is set, so event 0x1B
        // shows "1B-", but empty for the user category.
        return {hexWhenMissing ? Hex(code) : QString(), {}};
    };
    switch (category) {
    case 0:
    case 8:
        if (code < 80) return fromTable(Find(kNetworkRows, code, newer), true);
        // Codes from 80 up have a meaning for category 8 alone; for category 0 both texts stay
        // empty, without even the hex form.
        if (category == 0) return {};
        {
            const int n = code & 0x0F;
            const int h = code >> 4;
            // Nibbles 11 to 15 have no row, so this test also guards the array index: 0x5C gives
            // "5C-" and no action.
            if (n > 10) return {Hex(code), {}};
            const PortRow& r = kServerPortRows[n];
            // Code 0xA1 splits into n = 1 and h = 10 and gives "n1-LINK" with action 155; 0x51
            // gives the same name with action 150.
            return {QString::fromLatin1(r.text), {(h == 0xA || h == 0xB) ? r.actionAB : r.actionOther}};
        }
    case 2: return fromTable(Find(kEventRows, code, newer), true);
    case 6: return fromTable(Find(kSystemRows, code, newer), true);
    case 9: return fromTable(Find(kUserRows, code, newer), false);
    default: return {Hex(code), {}};
    }
}

}  // namespace

QString CategoryText(uint8_t category) {
    // The size test must come first, as category can be up to 255 and the table has ten entries.
    if (category < kCategoryNames.size() && kCategoryNames[category]) return QString::fromLatin1(kCategoryNames[category]);
    return Hex(category);
}

QString CodeText(uint8_t category, uint8_t code, bool newerFamily) { return Decode(category, code, newerFamily).code; }

ActionTexts ActionOf(uint8_t category, uint8_t code, bool newerFamily) {
    return Decode(category, code, newerFamily).action;
}

QString ActionText(uint8_t category, uint8_t code, bool newerFamily) {
    const ActionTexts a = ActionOf(category, code, newerFamily);
    // A literal wins over the ids. Below, an id of 0 means no text, so an entry without an action
    // gives an empty string.
    if (a.literal) return QString::fromLatin1(a.literal);
    QString text;
    if (a.first) text += LoadResString(a.first);
    if (a.second) text += LoadResString(a.second);
    return text;
}

// Types 0 and 1 both read as K; a value outside the list shows a dash.
QString SensorTypeText(uint8_t type) {
    switch (type) {
    case 0:
    case 1: return QStringLiteral("(K)");
    case 2: return QStringLiteral("(J)");
    case 3: return QStringLiteral("(T)");
    case 4: return QStringLiteral("(S)");
    case 5: return QStringLiteral("(R)");
    case 6: return QStringLiteral("(E)");
    default: return QStringLiteral("-");
    }
}

// This numbering goes in steps of two and overlaps the one above: type 4 is T here but S in
// SensorTypeText. The caller must therefore choose the function by model family.
QString SensorTypeTextOmvik(uint8_t type) {
    switch (type) {
    case 0: return QStringLiteral("(K)");
    case 2: return QStringLiteral("(J)");
    case 4: return QStringLiteral("(T)");
    case 6: return QStringLiteral("(S)");
    case 8: return QStringLiteral("(R)");
    case 10: return QStringLiteral("(E)");
    default: return QStringLiteral("-");
    }
}

}  // namespace sorel::diagnostics
