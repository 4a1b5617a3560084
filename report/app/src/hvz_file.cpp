/*
 * Turns a parsed XML tree into an HvzFile and refuses malformed content with a FileLibException
 * whose code names the failing field. HvzFile::Read checks the root, then passes the base, group
 * and channel elements to readers that fetch required children through need and convert their text
 * with the Parse functions. The converters only return false on bad text; Verify turns that into
 * the exception, so a half-read file is never returned. Separately, a channel's model name is
 * turned into a number through a table that is derived once from modelNameTable and then kept.
 */
#include "report/app/hvz_file.h"

#include "blecom/common/model_names.h"
#include "platform/crypto/base64.h"

#include <algorithm>
#include <map>

namespace corvane::file {

FileLibException::FileLibException(int code)
    : std::runtime_error("FileLibException (" + std::to_string(code) + ")"), code_(code) {}

namespace hvz126 {
namespace {

bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool isHexDigit(char16_t c) {
    return isDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Sign and magnitude of a decimal text; the magnitude saturates above `limit`.
bool parseSigned(std::u16string_view text, bool& negative, uint64_t& magnitude, uint64_t limit) {
    // The sign is reported even when the digits turn out to be bad; magnitude is written only on
    // success.
    negative = false;
    if (!text.empty() && (text[0] == u'+' || text[0] == u'-')) {
        negative = text[0] == u'-';
        text.remove_prefix(1);
    }
    // A lone sign leaves an empty text here and fails, as do a second sign and a space.
    if (!IsDecimalDigits(text)) return false;
    uint64_t v = 0;
    for (char16_t c : text) {
        const unsigned d = unsigned(c - u'0');
        // Tested before the multiplication, so v cannot wrap even when the limit is UINT64_MAX.
        // With limit 65535 and v at 6553, a next digit 5 passes because (65535 - 5) / 10 is 6553,
        // while a 6 gives 6552 and fails. The limit must be at least 9, or limit - d would itself
        // wrap.
        if (v > (limit - d) / 10) return false;  // beyond the limit
        v = v * 10 + d;
    }
    magnitude = v;
    return true;
}

// Takes a leading plus, and a minus only in front of zero. On failure out keeps its old value,
// which lets callers keep a default.
bool parseUnsigned(std::u16string_view text, uint64_t limit, uint64_t& out) {
    bool negative;
    uint64_t m;
    if (!parseSigned(text, negative, m, limit)) return false;
    if (negative && m != 0) return false;  // -0 passes
    out = m;
    return true;
}

// Fetches a child that must exist. The caller supplies the code, so a missing element is reported
// differently from one with bad content.
const XmlElement& need(const XmlElement& e, std::u16string_view name, int code) {
    const XmlElement* c = e.child(name);
    Verify(c != nullptr, code);
    return *c;
}

uint32_t readSerial(const XmlElement& e, int missing, int bad) {
    const XmlElement& s = need(e, u"serial", missing);
    uint32_t v = 0;
    Verify(ParseHexSerial(s.text, v), bad);
    return v;
}

HvzBase readBase(const XmlElement& e) {
    Verify(e.name == u"base", kBaseName);
    HvzBase b;
    b.serial = readSerial(e, kBaseNoSerial, kBaseSerial);
    b.model = need(e, u"model", kBaseNoModel).text;
    b.name = need(e, u"name", kBaseNoLoggerName).text;
    return b;
}

HvzGroup readGroup(const XmlElement& e) {
    Verify(e.name == u"group", kGroupName);
    return HvzGroup{need(e, u"name", kGroupNoName).text};
}

void readInt(const XmlElement& e, std::u16string_view name, int missing, int bad, int32_t& out) {
    Verify(ParseInt32(need(e, name, missing).text, out), bad);
}

// Every child element read here must be present, even where its text may be empty. The fields are
// checked in a fixed order, so when several are bad the first one decides the reported code.
HvzCh readCh(const XmlElement& e) {
    Verify(e.name == u"ch", kChName);
    HvzCh c;
    c.serial = readSerial(e, kChNoSerial, kChSerial);
    c.model = need(e, u"model", kChNoModel).text;
    const XmlElement& name = need(e, u"name", kChNoName);
    c.name = name.text;
    if (const std::u16string* tag = name.attribute(u"tag")) c.tag = *tag;
    readInt(e, u"num", kChNoNum, kChNum, c.num);
    readInt(e, u"time_diff", kChNoTimeDiff, kChTimeDiff, c.time_diff);
    readInt(e, u"std_bias", kChNoStdBias, kChStdBias, c.std_bias);
    readInt(e, u"dst_bias", kChNoDstBias, kChDstBias, c.dst_bias);
    c.time_zone = need(e, u"time_zone", kChNoTimeZone).text;
    // count comes before type: the conversions below depend on it.
    Verify(ParseUInt32(need(e, u"count", kChNoCount).text, c.count), kChCount);
    // A channel without readings may leave type, unix_time and data empty. Once there are
    // readings, an empty type or unix_time reaches its parser and is refused.
    const bool hasReadings = c.count != 0;
    const XmlElement& type = need(e, u"type", kChNoType);
    if (hasReadings || !type.text.empty()) Verify(ParseInt32(type.text, c.type), kChType);
    const XmlElement& unixTime = need(e, u"unix_time", kChNoUnixTime);
    // A start time that is given is checked even when the channel has no readings.
    const bool timed = hasReadings || !unixTime.text.empty();
    if (timed) {
        Verify(ParseUInt64(unixTime.text, c.unix_time), kChUnixTime);
        Verify(c.unix_time <= kLatestUnixTime, kChUnixTime);
    }
    const XmlElement& dataId = need(e, u"data_id", kChNoDataId);
    // An empty data_id or interval is accepted even with readings and keeps the field's default.
    if (!dataId.text.empty()) Verify(ParseUInt32(dataId.text, c.data_id), kChDataId);
    const XmlElement& interval = need(e, u"interval", kChNoInterval);
    if (!interval.text.empty()) Verify(ParseUInt32(interval.text, c.interval), kChInterval);
    // Count must be non-zero here, or count - 1 would wrap. Start 1000, count 3 and interval 60
    // put the last reading at 1120. The product of two 32-bit values can nearly fill 64 bits, so
    // adding the start time needs the wider type.
    if (timed && hasReadings) {
        // The last reading's time must be one a report can show too.
        const unsigned __int128 last =
            (unsigned __int128)c.unix_time + (unsigned __int128)(c.count - 1) * c.interval;
        Verify(last <= kLatestUnixTime, kChUnixTime);
    }
    const XmlElement& data = need(e, u"data", kChNoData);
    if (hasReadings || !data.text.empty()) Verify(DecodeBase64(data.text, c.data), kChData);
    const XmlElement& upper = need(e, u"upper_limit", kChNoUpperLimit);
    // An empty text leaves the limit unset, which is not the same as a limit of 0.
    if (!upper.text.empty()) {
        uint16_t v = 0;
        Verify(ParseUInt16(upper.text, v), kChUpperLimit);
        c.upper_limit = v;
    }
    const XmlElement& lower = need(e, u"lower_limit", kChNoLowerLimit);
    if (!lower.text.empty()) {
        uint16_t v = 0;
        Verify(ParseUInt16(lower.text, v), kChLowerLimit);
        c.lower_limit = v;
    }
    const XmlElement& scale = need(e, u"scale_expr", kChNoScaleExpr);
    if (!scale.text.empty()) c.scale_expr = scale.text;
    const XmlElement& prop = need(e, u"record_prop", kChNoRecordProp);
    if (!prop.text.empty()) Verify(DecodeBase64(prop.text, c.record_prop), kChRecordProp);
    return c;
}

// The former edition's differences from blecom/common's map.
constexpr int kMissingRows[] = {31, 35, 85, 86, 87};
// These codes keep their name but lose the alias, so OlderModelCode cannot find them by it.
constexpr int kWithoutAlias[] = {29, 30, 43, 44, 64, 65, 66, 258, 270, 271, 272, 273, 274, 275};
// The rows of these two codes trade aliases; their names stay where they are.
constexpr int kExchangedAliases[2] = {78, 80};
constexpr int kRenamedCode = 34;
constexpr char16_t kRenamedName[] = u"Nimbe N3 Plus Pro";

template <size_t N>
bool in(const int (&list)[N], int code) {
    return std::find(std::begin(list), std::end(list), code) != std::end(list);
}

}  // namespace

// Callers rely on this not returning when the condition is false: need, for one, dereferences its
// pointer on the next line.
void Verify(bool condition, int code) {
    if (!condition) throw FileLibException(code);
}

// Accepts ASCII digits only, and an empty text is not a number.
bool IsDecimalDigits(std::u16string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isDigit);
}

bool ParseInt32(std::u16string_view text, int32_t& out) {
    bool negative;
    uint64_t m;
    // The limit is one above the largest int32_t so that -2147483648 can be read; the next line
    // refuses the same magnitude without a minus.
    if (!parseSigned(text, negative, m, 2147483648ull)) return false;
    if (!negative && m > 2147483647ull) return false;
    // Negated in 64 bits, because 2147483648 does not fit an int32_t before the sign is applied.
    out = negative ? int32_t(-int64_t(m)) : int32_t(m);
    return true;
}

bool ParseUInt16(std::u16string_view text, uint16_t& out) {
    uint64_t v;
    if (!parseUnsigned(text, 65535, v)) return false;
    out = uint16_t(v);
    return true;
}

bool ParseUInt32(std::u16string_view text, uint32_t& out) {
    uint64_t v;
    if (!parseUnsigned(text, 4294967295ull, v)) return false;
    out = uint32_t(v);
    return true;
}

bool ParseUInt64(std::u16string_view text, uint64_t& out) {
    return parseUnsigned(text, UINT64_MAX, out);
}

// Takes bare hexadecimal digits in either case, without sign or prefix. Leading zeros are allowed
// in any number.
bool ParseHexSerial(std::u16string_view text, uint32_t& out) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), isHexDigit)) return false;
    uint64_t v = 0;
    for (char16_t c : text) {
        // Setting bit 0x20 turns a capital into its small letter, so both B and b give 11.
        const unsigned d = isDigit(c) ? unsigned(c - u'0') : unsigned((c | 0x20) - u'a' + 10);
        v = v << 4 | d;
        // Checking after each digit keeps v within 36 bits, so the shift never loses any. The text
        // 100000000 stops here at its ninth digit; the characters after that point were already
        // checked above.
        if (v > 0xFFFFFFFFull) {
            out = 0xFFFFFFFFu;  // saturated, as a 32-bit unsigned conversion does
            return true;
        }
    }
    out = uint32_t(v);
    return true;
}

bool DecodeBase64(std::u16string_view text, std::vector<uint8_t>& out) {
    return qx::crypto::base64Decode(text, out);
}

// The first call builds the list and later calls return the same one, so the reference stays good
// while the program runs.
const std::vector<OlderModelRow>& OlderModelRows() {
    static const std::vector<OlderModelRow> rows = [] {
        std::vector<OlderModelRow> r;
        const auto& table = modelNameTable();
        for (const auto& [code, entry] : table) {
            if (in(kMissingRows, code)) continue;
            OlderModelRow row{code, entry.name, entry.alias};
            if (in(kWithoutAlias, code)) row.alias.clear();
            if (code == kRenamedCode) row.name = kRenamedName;
            r.push_back(std::move(row));
        }
        // The exchange waits until all rows exist, and is skipped if either row is absent.
        auto a = std::find_if(r.begin(), r.end(), [](const auto& x) { return x.code == kExchangedAliases[0]; });
        auto b = std::find_if(r.begin(), r.end(), [](const auto& x) { return x.code == kExchangedAliases[1]; });
        if (a != r.end() && b != r.end()) std::swap(a->alias, b->alias);
        return r;
    }();
    return rows;
}

// Names and aliases share one map, so a text that occurs twice belongs to the row entered last. An
// unknown name gives 0.
int OlderModelCode(std::u16string_view name) {
    static const std::map<std::u16string, int, std::less<>> byName = [] {
        std::map<std::u16string, int, std::less<>> m;
        for (const OlderModelRow& row : OlderModelRows()) {
            m[row.name] = row.code;
            // An empty alias gets no entry; otherwise an empty model text would find a model.
            if (!row.alias.empty()) m[row.alias] = row.code;
        }
        return m;
    }();
    const auto it = byName.find(name);
    return it == byName.end() ? 0 : it->second;
}

// The first channel speaks for the whole file, here and in GetModelCode; without channels both
// return 0.
uint32_t HvzFile::GetSerial() const { return channels.empty() ? 0 : channels.front().serial; }

int HvzFile::GetModelCode() const { return channels.empty() ? 0 : OlderModelCode(channels.front().model); }

// A sample counts as empty whatever its readings, and so does a file without channels, since
// all_of holds for an empty range.
bool HvzFile::IsEmpty() const {
    if (sample) return true;
    return std::all_of(channels.begin(), channels.end(), [](const HvzCh& c) { return c.count == 0; });
}

std::shared_ptr<HvzFile> HvzFile::Read(const XmlElement& root) {
    Verify(root.name == u"file", kNotFile);
    auto f = std::make_shared<HvzFile>();
    const std::u16string* version = root.attribute(u"version");
    Verify(version != nullptr, kNoVersion);
    f->version = *version;
    // The attribute's presence alone decides; its value is not looked at.
    f->sample = root.attribute(u"sample") != nullptr;
    // Name and author stay null when absent, which callers can tell from an attribute that is
    // present but empty.
    if (const auto* n = root.attribute(u"name")) f->name = std::make_shared<std::u16string>(*n);
    if (const auto* a = root.attribute(u"author")) f->author = std::make_shared<std::u16string>(*a);
    // Base and group may be missing, but one that is present must be complete or the whole read
    // fails.
    if (const XmlElement* b = root.child(u"base")) f->base = std::make_shared<HvzBase>(readBase(*b));
    if (const XmlElement* g = root.child(u"group")) f->group = std::make_shared<HvzGroup>(readGroup(*g));
    // Channels keep their order in the document, which GetSerial and GetModelCode depend on.
    // Children with other names are passed over.
    for (const auto& c : root.children)
        if (c->name == u"ch") f->channels.push_back(readCh(*c));
    return f;
}

}  // namespace hvz126
}  // namespace corvane::file
