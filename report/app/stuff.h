#pragma once
// The report program's error texts and its one exception.
#include <stdexcept>
#include <string>

// Carries one message for the user; the program shows it and ends.
class ReportException : public std::runtime_error {
public:
    explicit ReportException(const std::u16string& message);
    const std::u16string& message() const { return message_; }

private:
    std::u16string message_;
};

namespace stuff {

// "%d" of the stage, then "(%d)" of the code when it is not 0: 2(3020), 3.
std::u16string ErrorCodeText(int stage, int code);
// Throws ReportException("Error : " + ErrorCodeText(code, sub)) unless the condition holds.
void verify(bool condition, int code, int sub);

}  // namespace stuff
