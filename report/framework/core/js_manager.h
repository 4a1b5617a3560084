#pragma once
// The page side of the bridge is JavaScript injected before any page script; this
// manager holds the program's native and query functions and writes that script:
// the page object `app`, the five native functions (their error texts rendered
// here), `app.jsQuery`, the query transport and one stub per query function.
#include <map>
#include <memory>
#include <string>

namespace varnik {
class Exception;
}

namespace varnik::cef {

class JsQueryFunction;

// A native function of `app`: its script name (where its stub goes) and its
// native name (the function the stub calls with the caller's `arguments`).
class JsNativeFunction {
public:
    JsNativeFunction(std::string nativeName, std::string scriptName)
        : nativeName(std::move(nativeName)), scriptName(std::move(scriptName)) {}
    virtual ~JsNativeFunction() = default;
    // script name + " = function(){ return " + native name + "(arguments);};"
    virtual std::string GetScript() const;
    // The native function itself: "function <native name>(args){...}".
    virtual std::string GetImplementation() const = 0;

    const std::string nativeName;
    const std::string scriptName;

protected:
    // The JSON text a failing call throws into the page: the exception's JSON with
    // "api" set to this function's script name, as a JS string literal.
    std::string ErrorLiteral(const Exception& e) const;
};

class JsAddEventListener : public JsNativeFunction {
public:
    JsAddEventListener() : JsNativeFunction("JsAddEventListener", "app.addEventListener") {}
    std::string GetImplementation() const override;
};
class JsRemoveEventListener : public JsNativeFunction {
public:
    JsRemoveEventListener() : JsNativeFunction("JsRemoveEventListener", "app.removeEventListener") {}
    std::string GetImplementation() const override;
};
class JsExecEventListener : public JsNativeFunction {
public:
    JsExecEventListener() : JsNativeFunction("JsExecEventListener", "app.execEventListener") {}
    std::string GetImplementation() const override;
};
class JsSendProcessMessage : public JsNativeFunction {
public:
    JsSendProcessMessage() : JsNativeFunction("JsSendProcessMessage", "app.sendProcessMessage") {}
    std::string GetImplementation() const override;
};
class JsCreateProgressID : public JsNativeFunction {
public:
    JsCreateProgressID() : JsNativeFunction("JsCreateProgressID", "app.private.createProgressID") {}
    std::string GetImplementation() const override;
};

// The text a native function throws for a framework exception: its JSON with
// "api" set to the script name (compact, keys ascending); a text that is not JSON
// is used as it stands, JSON that is not an object unchanged.
std::u16string NativeExceptionText(const Exception& e, const std::string& scriptName);

class JsManager {
public:
    JsManager();
    virtual ~JsManager() = default;

    // A later function of the same name replaces the earlier one; null is a
    // program fault.
    void AddNativeFunction(std::shared_ptr<JsNativeFunction> f);
    void AddQueryFunction(std::shared_ptr<JsQueryFunction> f);
    // The text after the first colon of a request's first word names the
    // function; a per-query instance when the function makes one.
    std::shared_ptr<JsQueryFunction> FindQueryFunction(const std::string& name) const;

    // The whole page-side script for one browser (its id goes into progress ids).
    std::string GetBootstrapScript(int32_t browserId) const;
    std::string GetJsQueryScript() const;

    const std::map<std::string, std::shared_ptr<JsNativeFunction>>& NativeFunctions() const { return nativeFunctions_; }
    const std::map<std::string, std::shared_ptr<JsQueryFunction>>& QueryFunctions() const { return queryFunctions_; }

private:
    std::map<std::string, std::shared_ptr<JsNativeFunction>> nativeFunctions_;
    std::map<std::string, std::shared_ptr<JsQueryFunction>> queryFunctions_;
};

// The name of the page-side bridge object on the channel.
inline constexpr const char* kBridgeObjectName = "qxbridge";

}  // namespace varnik::cef
