/*
 * Builds the message texts of the failure exceptions and turns the outcome of an exchange into the
 * number an export returns. An ExecResult hands its type to the base class as m_code and keeps its
 * message a second time in `message`, because toReturnCode compares that text. The constructor and
 * toString of ArgException both take the name of the type from typeText.
 */
#include "blecom/src/results.h"

#include <cstdio>

namespace corvane::com {

namespace {

std::string codeMessage(int code) {
    char s[48];
    std::snprintf(s, sizeof s, "ComLibException (%d", code);
    return std::string(s) + ")";
}

// Type 3 with the name count and code 0 gives IllegalValue "count"; code 5 adds " (5)" behind it.
std::string argMessage(int type, const std::string& name, int code) {
    std::string m = ArgException::typeText(type) + " \"" + name + "\"";
    if (code != 0) m += " (" + std::to_string(code) + ")";
    return m;
}

}  // namespace

ComLibException::ComLibException(int code) : std::runtime_error(codeMessage(code)), m_code(code) {}

ComLibException::ComLibException(int code, const std::string& message)
    : std::runtime_error(message), m_code(code) {}

std::string ComLibException::toString() const {
    return "ComLibException m_code=" + std::to_string(m_code) + " m_subcode=" + std::to_string(m_subcode);
}

// The base class is built first and copies msg, so moving msg into `message` afterwards leaves
// what() intact.
ExecResult::ExecResult(int t, std::string msg, int code1, int code2)
    : ComLibException(t, msg), type(t), message(std::move(msg)) {
    if (code1 != 0) codes.push_back(code1);
    if (code2 != 0) codes.push_back(code2);
}

int ExecResult::toReturnCode() const {
    switch (type) {
    case Success: return SUCCESS;
    case Disconnected: return DISCONNECTED;
    case PreExecuteError: return PREEXECUTE_ERR;
    case Timeout: return TIMEOUT;
    case Cancel: return CANCEL;
    // The status counts only together with the exact text SCMD_NO_ACK: code 0x15 then gives NAK
    // (-215). Another message, an empty list or an unlisted status ends as COMMUNICATION_ERR
    // (-211).
    case CommunicationError:
        // A refusal carries the logger's status as its first code.
        if (message == "SCMD_NO_ACK" && !codes.empty()) {
            switch (codes.front()) {
            case 0x09: return RECORDING;
            case 0x0F: return NOT_AVAILABLE;
            case 0x15: return NAK;
            default: break;
            }
        }
        return COMMUNICATION_ERR;
    case ResponseTimeout: return RESPONSE_TIMEOUT;
    case ConnectionError: return CONNECTION_ERR;
    case AuthError: return AUTH_ERR;
    case Busy: return BUSY;
    default: return LOGIC_ERR;
    }
}

ArgException::ArgException(int type, std::string name, int code)
    : ComLibException(code, argMessage(type, name, code)), m_type(type), m_name(std::move(name)) {}

std::string ArgException::typeText(int type) {
    static const char* const kTexts[] = {"NotFound", "NotNeed", "IllegalType", "IllegalValue", "IllegalSettings",
                                         "Logic"};
    // Types 0 to 5 index the table; 6 or -1 falls through to the text that carries the number.
    if (type >= 0 && type < int(std::size(kTexts))) return kTexts[type];
    char s[32];
    std::snprintf(s, sizeof s, "Unkown(%d)", type);
    return s;
}

std::string ArgException::toString() const {
    return "ArgException m_type=" + typeText(m_type) + " m_name=" + m_name + " m_code=" + std::to_string(m_code);
}

ArgException::Maker ArgException::IllegalValueFunctor(std::string name, int code) {
    // The callable owns its copy of the name, so it can run after the caller's string is gone, and
    // more than once.
    return [name = std::move(name), code] { return ArgException(IllegalValue, name, code); };
}

ArgException::Maker ArgException::NotFoundFunctor(std::string name, int code) {
    return [name = std::move(name), code] { return ArgException(NotFound, name, code); };
}

}  // namespace corvane::com
