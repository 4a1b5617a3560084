/*
 * Answers queries that arrive as a JSON array whose first element is the query's name. DoQuery
 * checks the array, fills the handler table on first use, and runs the matching handler, which
 * replies through the callback. Refused arguments and missing start-up parameters leave as
 * NotifyArgumentError instead. The parameters are fetched anew for each query that needs them, and
 * both their source and the windows may be absent.
 */
#include "report/app/js_notify.h"

#include "platform/text/text.h"

using json = nlohmann::json;

namespace Omvik {
namespace {

// The form must contain %s: without it find returns npos and replace throws.
std::string fill(const char* form, const std::string& what) {
    std::string s = form;
    s.replace(s.find("%s"), 2, what);
    return s;
}

std::u16string u16(const std::string& s) { return qx::text::utf8ToUtf16(s); }

}  // namespace

JsNotify::JsNotify(std::function<std::shared_ptr<const StartupPrms>()> prms, ReportWindows* windows)
    : prms_(std::move(prms)), windows_(windows) {}

void JsNotify::fill() {
    table_.clear();
    table_[u"getPrms"] = [this](const json&, const std::shared_ptr<NotifyCallback>& cb) {
        const auto prms = prms_ ? prms_() : nullptr;
        // The cast of a null pointer is null too, so missing parameters and parameters of another
        // kind both end here.
        if (!dynamic_cast<const OmvikStartupPrms*>(prms.get())) throw NotifyArgumentError(-1, "Omvik::GetPrms::notify #1");
        const json* p = FindJsonValue(prms->object(), "prms");
        if (!p || !p->is_object()) throw NotifyArgumentError(0, "Omvik::GetPrms::notify #2");
        cb->Success(u16(prms->PrmsAnswer()));
    };
    table_[u"getRecord"] = [this](const json&, const std::shared_ptr<NotifyCallback>& cb) {
        const auto prms = prms_ ? prms_() : nullptr;
        cb->Success(u16(RecordJson(prms.get())));
    };
    table_[u"onReadyPrinting"] = [this](const json&, const std::shared_ptr<NotifyCallback>& cb) {
        // Without windows the page gets the answer "false", not an error.
        const bool done = windows_ && windows_->RequestPrint();
        cb->Success(done ? u"true" : u"false");
    };
    table_[u"onError"] = [this](const json& args, const std::shared_ptr<NotifyCallback>& cb) {
        // Element 0 is the query's name, so the error object is element 1 and the array needs two
        // elements.
        if (args.size() < 2) throw NotifyArgumentError(-2, Omvik::fill("'%s' type is invalid.", "arg[1]"));
        if (!args[1].is_object()) throw NotifyArgumentError(-3, Omvik::fill("'%s' type is invalid.", "arg[1]"));
        // The object goes to the page whole, whatever its members.
        const std::string text = args[1].dump();
        if (windows_) windows_->Sleep(100);
        const bool done = windows_ && windows_->ShowPageError(text);
        cb->Success(done ? u"true" : u"false");
    };
}

void JsNotify::DoQuery(const json& arg, const std::shared_ptr<NotifyCallback>& callback) {
    if (!arg.is_array()) throw NotifyArgumentError(-1, Omvik::fill("'%s' must have type array.", "arg"));
    if (arg.empty()) throw NotifyArgumentError(-2, Omvik::fill("'%s' type is invalid.", "arg[0]"));
    if (!arg[0].is_string()) throw NotifyArgumentError(-3, Omvik::fill("'%s' type is invalid.", "arg[0]"));
    const std::string name = arg[0].get<std::string>();
    // Filled once, before any request can look; never changed afterwards.
    std::call_once(filled_, [this] { fill(); });
    const auto it = table_.find(u16(name));
    if (it == table_.end()) throw NotifyArgumentError(-4, Omvik::fill("'%s' value is invalid.", name));
    // The handler receives the whole array, name included, so its own arguments start at index 1.
    it->second(arg, callback);
}

}  // namespace Omvik
