#pragma once
// Values that cross between pages and native code: the process-message value
// tree (null, boolean, 32-bit integer, double, UTF-16 string, binary,
// dictionary, list) and the JSON values of query arguments. Pages send message
// values as tagged JSON (see DecodeTaggedList); argument checks of the message
// handlers throw JsArgumentException with the messages below.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace varnik::cef {

// The element type codes as the message library reports them.
enum class MsgType : int { Invalid = 0, Null = 1, Bool = 2, Int = 3, Double = 4, String = 5, Binary = 6, Dictionary = 7, List = 8 };

class MsgValue;
using MsgList = std::vector<MsgValue>;
using MsgDict = std::map<std::u16string, MsgValue>;

class MsgValue {
public:
    MsgValue() = default;  // null
    static MsgValue Bool(bool b);
    static MsgValue Int(int32_t i);
    static MsgValue Double(double d);
    static MsgValue String(std::u16string s);
    static MsgValue Binary(std::vector<uint8_t> b);
    static MsgValue Dictionary(MsgDict d);
    static MsgValue List(MsgList l);

    MsgType type() const { return type_; }
    bool GetBool() const { return b_; }
    int32_t GetInt() const { return i_; }
    double GetDouble() const { return d_; }
    const std::u16string& GetString() const { return s_; }
    const std::vector<uint8_t>& GetBinary() const { return bin_; }
    const MsgDict& GetDictionary() const { return *dict_; }
    const MsgList& GetList() const { return *list_; }

    bool operator==(const MsgValue& o) const;

private:
    MsgType type_ = MsgType::Null;
    bool b_ = false;
    int32_t i_ = 0;
    double d_ = 0;
    std::u16string s_;
    std::vector<uint8_t> bin_;
    std::shared_ptr<MsgDict> dict_;
    std::shared_ptr<MsgList> list_;
};

// Conversions stop at this depth and store null there.
inline constexpr int kMaxValueDepth = 64;

// Tagged JSON, as the page side writes it: ["n"], ["b",true], ["i",5],
// ["d",2.5], ["s","text"], ["x",[0,255]], ["o",[["key",value],...]],
// ["l",[value,...]]. A message list is a JSON array of tagged values. Malformed
// input throws JsArgumentException (code -1).
MsgList DecodeTaggedList(const std::string& json);
MsgValue DecodeTagged(const nlohmann::json& j, int depth = 0);
std::string EncodeTaggedList(const MsgList& list);
nlohmann::json EncodeTagged(const MsgValue& v, int depth = 0);

// Sizes target to source and copies every element by its type.
void CopyList(MsgList& target, const MsgList& source);

// A JSON number without fraction, or a string of decimal digits with an optional
// leading minus, within int64; otherwise false and out is not written.
bool ValueToInt64(const nlohmann::json& value, int64_t& out);

[[noreturn]] void ThrowNotFound(const std::u16string& label);
[[noreturn]] void ThrowTypeInvalid(const std::u16string& label);
[[noreturn]] void ThrowValueInvalid(const std::u16string& label, const std::u16string& detail);

}  // namespace varnik::cef
