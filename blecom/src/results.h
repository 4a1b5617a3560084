/*
 * Carries a failure as a typed exception from the place that finds it up to the integer an export
 * returns. ComLibException is the common base, so a handler for it catches both ExecResult, the
 * outcome of an exchange, and ArgException, which names an argument. An ExecResult also travels as
 * a plain return value: ok() tells success from failure, and toReturnCode() gives the matching
 * BleComResult.
 */
#pragma once
// Result codes of the exports and the exceptions that carry failures to them.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::com {

// Failures are negative, which leaves values above 0 free for exports that return a count.
enum BleComResult : int {
    SUCCESS = 0,
    DISABLED = -200,
    PERIPHERAL_NOT_FOUND = -201,
    DISCONNECTED = -202,
    CANCEL = -203,
    ARGUMENT_ERR = -204,
    NOT_SUPPORTED = -205,
    LOGIC_ERR = -209,
    CONNECTION_ERR = -210,
    COMMUNICATION_ERR = -211,
    AUTH_ERR = -212,
    BUSY = -213,
    NOT_AVAILABLE = -214,
    NAK = -215,
    RECORDING = -216,
    BUFARIA_ERR = -220,
    DATA_ERR = -221,
    IDLE_STATUS = -222,
    PREEXECUTE_ERR = -223,
    RESPONSE_TIMEOUT = -224,
    TIMEOUT = -225,
    RECSTART_TIME_PASSED = -226,
};

class ComLibException : public std::runtime_error {
public:
    explicit ComLibException(int code);  // message "ComLibException (<code>)"
    ComLibException(int code, const std::string& message);
    ~ComLibException() override = default;
    virtual std::string toString() const;

    int m_code;
    // The constructors leave this at 0; toString prints it next to m_code.
    int m_subcode = 0;
};

// The number also becomes m_code of the exception. 9 has no name here, and toReturnCode turns a
// type it does not list into LOGIC_ERR.
enum ExecResultType : int {
    Success = 0,
    Disconnected = 1,
    PreExecuteError = 2,
    Timeout = 3,
    Cancel = 4,
    CommunicationError = 5,
    ResponseTimeout = 6,
    ConnectionError = 7,
    AuthError = 8,
    Busy = 10,
};

// The outcome of one exchange; thrown and returned by value.
class ExecResult : public ComLibException {
public:
    // Codes of 0 are not kept, so `codes` never holds a 0.
    ExecResult(int type, std::string message = {}, int code1 = 0, int code2 = 0);

    static ExecResult success() { return ExecResult(Success); }
    // With code 0 the list `codes` stays empty, so it must be tested before its front is read.
    static ExecResult disconnected(int code = 0) { return ExecResult(Disconnected, {}, code); }
    static ExecResult timeout() { return ExecResult(Timeout, "timeout"); }
    static ExecResult cancel() { return ExecResult(Cancel, "cancel"); }
    static ExecResult communicationError(std::string message, int code1 = 0, int code2 = 0) {
        return ExecResult(CommunicationError, std::move(message), code1, code2);
    }
    static ExecResult responseTimeout() { return ExecResult(ResponseTimeout, "responseTimeout"); }
    static ExecResult connectionError(int code) { return ExecResult(ConnectionError, {}, code); }
    static ExecResult authError(int code = 0) { return ExecResult(AuthError, {}, code); }
    static ExecResult busy() { return ExecResult(Busy); }

    bool ok() const { return type == Success; }
    int toReturnCode() const;

    int type;
    std::vector<int> codes;
    std::string message;
};

// The values index the text table in typeText, so a new type needs its text at the same position.
enum ArgExceptionType : int {
    NotFound = 0,
    NotNeed = 1,
    IllegalType = 2,
    IllegalValue = 3,
    IllegalSettings = 4,
    Logic = 5,
};

class ArgException : public ComLibException {
public:
    ArgException(int type, std::string name, int code = 0);
    std::string toString() const override;

    static std::string typeText(int type);
    using Maker = std::function<ArgException()>;
    // Returns a maker: the ArgException itself is built when the maker is called.
    static Maker IllegalValueFunctor(std::string name, int code = 0);
    static Maker NotFoundFunctor(std::string name, int code = 0);

    int m_type;
    std::string m_name;
};

}  // namespace corvane::com
