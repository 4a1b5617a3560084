#pragma once
// The framework's expected failures. Each renders itself as a JSON text that the
// query machinery hands to the page with its code; impossible states are
// corvane::detail::SeriousError instead, which is not of this family.
#include <cstdint>
#include <string>

namespace varnik {

class Exception {
public:
    Exception() = default;
    Exception(int32_t code, std::u16string message) : code(code), message(std::move(message)) {}
    virtual ~Exception() = default;

    // Compact JSON, members in ascending byte order: code1 and code2 when not 0,
    // errTag, msg ("class " and the qualified class name when the message is empty).
    virtual std::u16string ToJson() const;
    // The fully qualified class name, as "msg" names it for an empty message.
    virtual const char* ClassName() const { return "varnik::Exception"; }

    int32_t code = 0;
    int32_t tag = 0;
    int32_t code1 = 0;
    int32_t code2 = 0;
    std::u16string message;
    std::string api;  // the page-callable function it was raised in, once relayed
};

// The name of an error tag; every tag outside 1-8 is "OTHER".
const char* ErrorTagName(int32_t tag);

namespace cef {

class AppSettingsException : public Exception {
public:
    // A key name goes with kinds 1, 2 and 3, a number with kinds 0 and 4; anything
    // else is a programming fault (SeriousError "illegal value.").
    AppSettingsException(int32_t kind, const std::u16string& key);
    AppSettingsException(int32_t kind, int32_t number);
    const char* ClassName() const override { return "varnik::cef::AppSettingsException"; }
    int32_t kind = 0;
};

class JsArgumentException : public Exception {
public:
    JsArgumentException(int32_t code, std::u16string message) : Exception(code, std::move(message)) {}
    explicit JsArgumentException(std::u16string message) : Exception(0, std::move(message)) {}
    const char* ClassName() const override { return "varnik::cef::JsArgumentException"; }
};

class JsExecuteException : public Exception {
public:
    JsExecuteException(int32_t code, std::u16string message) : Exception(code, std::move(message)) {}
    // {"api", "class":"error", code1?, code2?, message?, "type": tag name}
    std::u16string ToJson() const override;
    const char* ClassName() const override { return "varnik::cef::JsExecuteException"; }
};

// The argument error messages, "%s" filled with the argument's name.
inline constexpr const char16_t* kMsgNotFound = u"'%s' is not found.";
inline constexpr const char16_t* kMsgValueInvalid = u"'%s' value is invalid.";
inline constexpr const char16_t* kMsgTypeInvalid = u"'%s' type is invalid.";
inline constexpr const char16_t* kMsgMustBeString = u"'%s' must have type string.";
inline constexpr const char16_t* kMsgMustBeFunction = u"'%s' must have type function.";
// The format with its one "%s" replaced by the label.
std::u16string FormatLabel(const char16_t* format, const std::u16string& label);

}  // namespace cef
}  // namespace varnik
