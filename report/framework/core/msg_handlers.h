#pragma once
// The browser side's two message handlers: a page's event relayed to every
// browser, and a page's answer to a native callback. SendEvalMessage has a
// script evaluated in a page.
#include "report/framework/core/query.h"

#include <functional>
#include <map>
#include <mutex>

namespace varnik::cef {

inline constexpr const char* kMsgEventR2B = "cefmsg.eventlistener.r2b";
inline constexpr const char* kMsgEventB2R = "cefmsg.eventlistener.b2r";
inline constexpr const char* kMsgExecCallbackR2B = "cefmsg.execcallback.r2b";
inline constexpr const char* kMsgEvalB2R = "cefmsg.eval.b2r";

// A window's native callbacks, by identifier.
class CallbackTable {
public:
    using Callback = std::function<void(const MsgList&)>;
    // The first identifier not in use from the next one on.
    int32_t AddCallback(Callback f);
    // Removes the callback and runs it; false when none.
    bool Run(int32_t id, const MsgList& args);
    // Drops the callback without running it; false when none.
    bool Remove(int32_t id);
    size_t Size();

private:
    std::mutex m_;
    int32_t next_ = 1;
    std::map<int32_t, Callback> callbacks_;
};

class BrowserMsgEvent : public BrowserMsgRouter::MsgHandler {
public:
    std::string GetMessageName() const override { return kMsgEventR2B; }
    bool OnMessage(const BrowserRef& browser, const MsgList& list) override;
};

class BrowserMsgCallback : public BrowserMsgRouter::MsgHandler {
public:
    explicit BrowserMsgCallback(std::shared_ptr<CallbackTable> table) : table_(std::move(table)) {}
    std::string GetMessageName() const override { return kMsgExecCallbackR2B; }
    bool OnMessage(const BrowserRef& browser, const MsgList& list) override;

private:
    std::shared_ptr<CallbackTable> table_;
};

// Any thread; nothing is answered.
void SendEvalMessage(const std::string& scriptUtf8, const BrowserRef& browser);

}  // namespace varnik::cef
