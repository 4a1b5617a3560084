#pragma once
// The recorded-data file as the report program reads it: the element tree of the
// ".hvz" file mapped onto plain records, every needed element and every number
// checked, the first failed check thrown as a FileLibException with its code.
// Structure and number syntax only: versions, serial agreement and model names
// are not compared.
#include "platform/xml/xml_reader.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::file {

class FileLibException : public std::runtime_error {
public:
    explicit FileLibException(int code);
    int code() const { return code_; }

private:
    int code_;
};

namespace hvz126 {

// Read codes.
enum : int {
    kNotFile = 3400, kNoVersion = 3401,
    kBaseName = 3410, kBaseNoSerial = 3411, kBaseSerial = 3412, kBaseNoModel = 3413, kBaseNoLoggerName = 3414,
    kGroupName = 3420, kGroupNoName = 3421,
    kChName = 3430,
    kChNoSerial = 3431, kChSerial = 3432, kChNoModel = 3433, kChNoName = 3434,
    kChNoNum = 3435, kChNum = 3436, kChNoTimeDiff = 3437, kChTimeDiff = 3438,
    kChNoStdBias = 3439, kChStdBias = 3440, kChNoDstBias = 3441, kChDstBias = 3442,
    kChNoTimeZone = 3443, kChNoType = 3444, kChType = 3445, kChNoUnixTime = 3446, kChUnixTime = 3447,
    kChNoDataId = 3448, kChDataId = 3449, kChNoInterval = 3450, kChInterval = 3451,
    kChNoCount = 3452, kChCount = 3453, kChNoData = 3454, kChData = 3455,
    kChNoUpperLimit = 3456, kChUpperLimit = 3457, kChNoLowerLimit = 3458, kChLowerLimit = 3459,
    kChNoScaleExpr = 3460, kChNoRecordProp = 3461, kChRecordProp = 3462,
};

// The latest first or last reading time a channel may name: 9999-12-31
// 23:59:59 UTC. The writer stores 64-bit times; anything later (a negative
// time written as 20 digits too) is refused with kChUnixTime.
inline constexpr uint64_t kLatestUnixTime = 253402300799ull;

struct HvzBase {
    uint32_t serial = 0;
    std::u16string model;
    std::u16string name;
};

struct HvzGroup {
    std::u16string name;
};

struct HvzCh {
    uint32_t serial = 0;
    std::u16string model;
    std::u16string tag;
    std::u16string name;
    int32_t num = 0;
    int32_t time_diff = 0;
    int32_t std_bias = 0;
    int32_t dst_bias = 0;
    std::u16string time_zone;
    int32_t type = 0;
    uint64_t unix_time = 0;
    uint32_t data_id = 0;
    uint32_t interval = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;  // 16-bit little-endian samples
    std::optional<uint16_t> upper_limit;
    std::optional<uint16_t> lower_limit;
    std::u16string scale_expr;
    std::vector<uint8_t> record_prop;
};

class IHvzFile {
public:
    virtual ~IHvzFile() = default;
    virtual uint32_t GetSerial() const = 0;
    virtual int GetModelCode() const = 0;
    virtual bool IsEmpty() const = 0;
};

class HvzFile : public IHvzFile {
public:
    std::u16string version;
    bool sample = false;
    std::shared_ptr<std::u16string> name;
    std::shared_ptr<std::u16string> author;
    std::shared_ptr<HvzBase> base;
    std::shared_ptr<HvzGroup> group;
    std::vector<HvzCh> channels;

    // The first channel's serial; 0 without channels.
    uint32_t GetSerial() const override;
    // The first channel's model name in the older model map; 0 when unknown or
    // without channels.
    int GetModelCode() const override;
    // True for a sample file, or when every channel (of none) has no reading.
    bool IsEmpty() const override;

    static std::shared_ptr<HvzFile> Read(const XmlElement& root);
};

// Throws FileLibException(code) unless the condition holds.
void Verify(bool condition, int code);

// Text converters: success, and the value through `out` (unchanged on failure).
// Signed forms: one optional '+' or '-', then ASCII decimal digits only.
bool IsDecimalDigits(std::u16string_view text);
bool ParseInt32(std::u16string_view text, int32_t& out);
bool ParseUInt16(std::u16string_view text, uint16_t& out);
bool ParseUInt32(std::u16string_view text, uint32_t& out);
bool ParseUInt64(std::u16string_view text, uint64_t& out);
// Hexadecimal digits only, non-empty; more than 32 bits saturate at 0xFFFFFFFF.
bool ParseHexSerial(std::u16string_view text, uint32_t& out);
// Standard Base64; line breaks inside are skipped.
bool DecodeBase64(std::u16string_view text, std::vector<uint8_t>& out);

// The older model-name map of the report program: blecom/common's map with the
// rows of a former edition (some rows missing, some alternate names missing or
// exchanged, one model under another name). Each row gives its name and its
// alternate name; a later row wins for the same name.
struct OlderModelRow {
    int code;
    std::u16string name;
    std::u16string alias;  // empty: none
};
const std::vector<OlderModelRow>& OlderModelRows();
// The code of a model name in that map; 0 when not found.
int OlderModelCode(std::u16string_view name);

}  // namespace hvz126
}  // namespace corvane::file
