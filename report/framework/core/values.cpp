/*
 * Converts message values between tagged JSON text and the MsgValue tree, and reduces loose JSON
 * values to int64. Decoding goes from DecodeTaggedList into the recursive DecodeTagged, which
 * builds values through the static factories; encoding walks the same tree back through
 * EncodeTagged. Both directions count depth alike, so a tree is cut to null at the same level
 * whichever way it travels. Bad input leaves the decoder as an exception, while ValueToInt64
 * answers false and leaves the error to its caller.
 */
#include "report/framework/core/values.h"

#include "platform/json/json_read.h"
#include "report/framework/core/exceptions.h"
#include "report/framework/core/text_util.h"

#include <cmath>
#include <limits>

namespace varnik::cef {

MsgValue MsgValue::Bool(bool b) { MsgValue v; v.type_ = MsgType::Bool; v.b_ = b; return v; }
MsgValue MsgValue::Int(int32_t i) { MsgValue v; v.type_ = MsgType::Int; v.i_ = i; return v; }
MsgValue MsgValue::Double(double d) { MsgValue v; v.type_ = MsgType::Double; v.d_ = d; return v; }
MsgValue MsgValue::String(std::u16string s) { MsgValue v; v.type_ = MsgType::String; v.s_ = std::move(s); return v; }
MsgValue MsgValue::Binary(std::vector<uint8_t> b) { MsgValue v; v.type_ = MsgType::Binary; v.bin_ = std::move(b); return v; }
// The tree moves into a shared_ptr, so copying a MsgValue copies the pointer and both copies share
// one dictionary. That works because the class hands the tree out only as const; a mutating
// accessor would change the copies too. Lists are held the same way.
MsgValue MsgValue::Dictionary(MsgDict d) { MsgValue v; v.type_ = MsgType::Dictionary; v.dict_ = std::make_shared<MsgDict>(std::move(d)); return v; }
MsgValue MsgValue::List(MsgList l) { MsgValue v; v.type_ = MsgType::List; v.list_ = std::make_shared<MsgList>(std::move(l)); return v; }

// Types must match first, so Int 1 and Double 1.0 differ. Containers are compared by content
// through the pointers, recursing into this operator. A NaN double is unequal even to itself, and
// two nulls reach the default and are equal.
bool MsgValue::operator==(const MsgValue& o) const {
    if (type_ != o.type_) return false;
    switch (type_) {
    case MsgType::Bool: return b_ == o.b_;
    case MsgType::Int: return i_ == o.i_;
    case MsgType::Double: return d_ == o.d_;
    case MsgType::String: return s_ == o.s_;
    case MsgType::Binary: return bin_ == o.bin_;
    case MsgType::Dictionary: return *dict_ == *o.dict_;
    case MsgType::List: return *list_ == *o.list_;
    default: return true;
    }
}

namespace {
// Being noreturn lets DecodeTagged end in a call to this without a return value.
[[noreturn]] void malformed() { throw JsArgumentException(-1, u""); }
}  // namespace

MsgValue DecodeTagged(const nlohmann::json& j, int depth) {
    if (!j.is_array() || j.empty() || !j[0].is_string()) malformed();
    // The shape test comes first, so an element at the limit must still be a tagged array, but its
    // payload is dropped unread. With list elements starting at 1, levels 1 to 63 keep their
    // content and level 64 becomes null.
    if (depth >= kMaxValueDepth) return MsgValue();
    const std::string& tag = j[0].get_ref<const std::string&>();
    // Null is settled before the size test because it is the one tag that needs no payload.
    if (tag == "n") return MsgValue();
    if (j.size() != 2) malformed();
    const auto& v = j[1];
    if (tag == "b" && v.is_boolean()) return MsgValue::Bool(v.get<bool>());
    // A number written as 5.0 is a float to nlohmann and does not match here. The value is taken
    // as 64 bits and compared before narrowing, so 2147483648 throws instead of turning negative.
    if (tag == "i" && v.is_number_integer()) {
        int64_t i = v.get<int64_t>();
        if (i < INT32_MIN || i > INT32_MAX) malformed();
        return MsgValue::Int(int32_t(i));
    }
    // Integers are accepted too: ["d",2] gives 2.0.
    if (tag == "d" && v.is_number()) return MsgValue::Double(v.get<double>());
    if (tag == "s" && v.is_string()) return MsgValue::String(FromUtf8(v.get_ref<const std::string&>()));
    if (tag == "x" && v.is_array()) {
        std::vector<uint8_t> bytes;
        for (const auto& b : v) {
            // The parser marks non-negative integers as unsigned, so -1 and 1.0 fail the first
            // test and 256 fails the second.
            if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) malformed();
            bytes.push_back(uint8_t(b.get<uint64_t>()));
        }
        return MsgValue::Binary(std::move(bytes));
    }
    if (tag == "l" && v.is_array()) {
        MsgList list;
        for (const auto& e : v) list.push_back(DecodeTagged(e, depth + 1));
        return MsgValue::List(std::move(list));
    }
    if (tag == "o" && v.is_array()) {
        MsgDict dict;
        for (const auto& kv : v) {
            if (!kv.is_array() || kv.size() != 2 || !kv[0].is_string()) malformed();
            // A repeated key overwrites the earlier one, so the last pair wins.
            dict[FromUtf8(kv[0].get_ref<const std::string&>())] = DecodeTagged(kv[1], depth + 1);
        }
        return MsgValue::Dictionary(std::move(dict));
    }
    // Reached by an unknown tag and by a known tag whose payload has the wrong JSON type, such as
    // ["b",1].
    malformed();
}

MsgList DecodeTaggedList(const std::string& text) {
    nlohmann::json j;
    if (!qx::json::parse(text, j) || !j.is_array()) malformed();
    MsgList list;
    // The list itself counts as level 0, so its elements start at 1, as in EncodeTaggedList.
    for (const auto& e : j) list.push_back(DecodeTagged(e, 1));
    return list;
}

nlohmann::json EncodeTagged(const MsgValue& v, int depth) {
    using J = nlohmann::json;
    if (depth >= kMaxValueDepth) return J::array({"n"});
    switch (v.type()) {
    case MsgType::Bool: return J::array({"b", v.GetBool()});
    case MsgType::Int: return J::array({"i", v.GetInt()});
    case MsgType::Double:
        // JSON has no NaN or infinity; such a double travels as null.
        if (!std::isfinite(v.GetDouble())) return J::array({"n"});
        return J::array({"d", v.GetDouble()});
    case MsgType::String: return J::array({"s", ToUtf8(v.GetString())});
    case MsgType::Binary: {
        J bytes = J::array();
        for (uint8_t b : v.GetBinary()) bytes.push_back(b);
        return J::array({"x", bytes});
    }
    case MsgType::Dictionary: {
        J members = J::array();
        // Members are written as pairs in an array, not as a JSON object, which is the form
        // DecodeTagged expects. The map's key order makes the output the same for equal
        // dictionaries.
        for (const auto& [k, e] : v.GetDictionary()) members.push_back(J::array({ToUtf8(k), EncodeTagged(e, depth + 1)}));
        return J::array({"o", members});
    }
    case MsgType::List: {
        J items = J::array();
        for (const auto& e : v.GetList()) items.push_back(EncodeTagged(e, depth + 1));
        return J::array({"l", items});
    }
    default: return J::array({"n"});
    }
}

std::string EncodeTaggedList(const MsgList& list) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& e : list) j.push_back(EncodeTagged(e, 1));
    return j.dump();
}

// The target is wiped before anything is read, so the two arguments must be different lists.
// Elements that match no case stay as the null they were filled with.
void CopyList(MsgList& target, const MsgList& source) {
    target.assign(source.size(), MsgValue());
    for (size_t i = 0; i < source.size(); ++i) {
        switch (source[i].type()) {
        case MsgType::Bool: case MsgType::Int: case MsgType::Double: case MsgType::String:
        case MsgType::Binary: case MsgType::Dictionary: case MsgType::List:
            target[i] = source[i];
            break;
        default: break;
        }
    }
}

bool ValueToInt64(const nlohmann::json& value, int64_t& out) {
    // nlohmann counts unsigned numbers as integers as well, so they are excluded here and get
    // their own upper bound below.
    if (value.is_number_integer() && !value.is_number_unsigned()) {
        out = value.get<int64_t>();
        return true;
    }
    if (value.is_number_unsigned()) {
        uint64_t u = value.get<uint64_t>();
        if (u > uint64_t(std::numeric_limits<int64_t>::max())) return false;
        out = int64_t(u);
        return true;
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::fmod(d, 1.0) != 0.0) return false;
        // 2^63 itself does not fit.
        if (d >= 9223372036854775808.0 || d < -9223372036854775808.0) return false;
        out = int64_t(d);
        return true;
    }
    if (value.is_string()) {
        std::string s = value.get<std::string>();
        bool negative = false;
        if (!s.empty() && s[0] == '-') {
            negative = true;
            s.erase(0, 1);
        }
        if (s.empty()) return false;
        uint64_t v = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            // This keeps the next step from wrapping: the largest v let through is
            // 922337203685477580, and ten times that plus 9 still fits in uint64. The exact limit
            // is tested after the loop.
            if (v > (uint64_t(1) << 63) / 10) return false;
            v = v * 10 + uint64_t(c - '0');
        }
        if (v > (uint64_t(1) << 63) || (!negative && v > uint64_t(std::numeric_limits<int64_t>::max()))) return false;
        // Negating in unsigned arithmetic covers the minimum: "-9223372036854775808" gives v =
        // 2^63, 0 - v is again 2^63, and the cast yields INT64_MIN. Without the minus the same
        // digits were refused above.
        out = negative ? int64_t(0 - v) : int64_t(v);
        return true;
    }
    return false;
}

void ThrowNotFound(const std::u16string& label) { throw JsArgumentException(0, FormatLabel(kMsgNotFound, label)); }
void ThrowTypeInvalid(const std::u16string& label) { throw JsArgumentException(0, FormatLabel(kMsgTypeInvalid, label)); }
void ThrowValueInvalid(const std::u16string& label, const std::u16string& detail) {
    // The detail is appended after formatting, so it is not run through FormatLabel.
    throw JsArgumentException(0, FormatLabel(kMsgValueInvalid, label) + detail);
}

}  // namespace varnik::cef
