#pragma once
// What the report pages ask the program through "app.notify": the name in the
// first element of an array picks one of four handlers. The browser side (the
// query machinery, the window thread) stays behind two small interfaces, so
// the table and the handlers are the same whatever carries the query.
#include "report/app/startup_prms.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Omvik {

// A refused request: the query fails with this code and message.
class NotifyArgumentError : public std::runtime_error {
public:
    NotifyArgumentError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// The answer channel of one query.
class NotifyCallback {
public:
    virtual ~NotifyCallback() = default;
    virtual void Success(const std::u16string& json) = 0;
};

// The program's side of the window requests; each runs on the window thread
// and returns whether it reached an active view.
class ReportWindows {
public:
    virtual ~ReportWindows() = default;
    virtual bool RequestPrint() = 0;
    // The view reads the UTF-8 JSON text before the call returns.
    virtual bool ShowPageError(const std::string& json) = 0;
    // The pause before an error is shown.
    virtual void Sleep(int ms) = 0;
};

// The record of the job as one compact JSON text (UTF-8): identity, time offset
// and the first two channels. Throws NotifyArgumentError(-1, "... #1") for
// parameters of another report type and "... #2" without a record.
std::string RecordJson(const StartupPrms* prms);

using Handler = std::function<void(const nlohmann::json& args, const std::shared_ptr<NotifyCallback>& callback)>;

class JsNotify {
public:
    // `prms` gives the current startup parameters (may give null).
    JsNotify(std::function<std::shared_ptr<const StartupPrms>()> prms, ReportWindows* windows);
    // Checks the argument and runs the handler; refusals throw NotifyArgumentError.
    void DoQuery(const nlohmann::json& arg, const std::shared_ptr<NotifyCallback>& callback);

private:
    void fill();
    std::function<std::shared_ptr<const StartupPrms>()> prms_;
    ReportWindows* windows_;
    std::once_flag filled_;
    std::map<std::u16string, Handler> table_;
};

}  // namespace Omvik
