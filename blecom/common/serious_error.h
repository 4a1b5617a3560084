#pragma once
// The suite's exception for states that must not occur: it names the source
// position that found the state, so a report from the field points at the code.
#include <stdexcept>
#include <string>

namespace corvane::detail {

class SeriousError : public std::runtime_error {
public:
    SeriousError(std::string file, int line, std::string message);

    // "serious error:<file>(<line>)", then a blank and the message when there is
    // one. The formatted prefix is at most 1023 characters.
    static std::string makeMessage(const std::string& file, int line, const std::string& message);

    std::string file;
    int line;
    std::string message;
};

}  // namespace corvane::detail

// Throws a SeriousError that names the current source position.
#define QX_THROW_SERIOUS(msg) throw ::corvane::detail::SeriousError(__FILE__, __LINE__, (msg))
