/*
 * Relays a page's event to the browsers of the published manager and hands a page's answer to the
 * native callback waiting under its identifier. A callback leaves the table under the lock before
 * it runs, so two answers for one identifier cannot both run it. SendEvalMessage goes the other
 * way, into a page.
 */
#include "report/framework/core/msg_handlers.h"

#include "report/framework/core/exceptions.h"
#include "report/framework/core/manager.h"
#include "report/framework/core/text_util.h"

namespace varnik::cef {

int32_t CallbackTable::AddCallback(Callback f) {
    std::lock_guard l(m_);
    int32_t id = next_;
    while (callbacks_.count(id) || id <= 0) id = id <= 0 ? 1 : id + 1;
    callbacks_[id] = std::move(f);
    // Moving on past the used identifier keeps it from being reused at once: after 3 has run the
    // next is 4, so a late answer for 3 does not reach a newer callback.
    next_ = id + 1;
    return id;
}

bool CallbackTable::Run(int32_t id, const MsgList& args) {
    Callback f;
    {
        std::lock_guard l(m_);
        auto it = callbacks_.find(id);
        if (it == callbacks_.end()) return false;
        f = std::move(it->second);
        callbacks_.erase(it);
    }
    // Removed first, so it runs once; called outside the lock, so it may register
    // the next callback of the same table.
    if (f) f(args);
    return true;
}

bool CallbackTable::Remove(int32_t id) {
    std::lock_guard l(m_);
    return callbacks_.erase(id) != 0;
}

size_t CallbackTable::Size() {
    std::lock_guard l(m_);
    return callbacks_.size();
}

bool BrowserMsgEvent::OnMessage(const BrowserRef&, const MsgList& list) {
    MsgList copy;
    CopyList(copy, list);
    std::string encoded = EncodeTaggedList(copy);
    if (Manager* m = GetManager())
        for (const auto& b : m->GetBrowsers()) b->sendEvent(encoded);
    return true;
}

bool BrowserMsgCallback::OnMessage(const BrowserRef&, const MsgList& list) {
    if (list.size() != 1) throw JsArgumentException(0, u"arguments");
    if (list[0].type() != MsgType::Dictionary) ThrowTypeInvalid(u"arguments");
    const MsgDict& d = list[0].GetDictionary();
    auto id = d.find(u"id");
    if (id == d.end()) ThrowNotFound(u"id");
    if (id->second.type() != MsgType::Int) ThrowTypeInvalid(u"id");
    auto args = d.find(u"args");
    if (args == d.end()) ThrowNotFound(u"args");
    if (args->second.type() != MsgType::List) ThrowTypeInvalid(u"args");
    // For {id:7, args:[true]} callback 7 gets [true]. The result is dropped, so an answer whose
    // callback is gone has no effect.
    table_->Run(id->second.GetInt(), args->second.GetList());
    return true;
}

void SendEvalMessage(const std::string& scriptUtf8, const BrowserRef& browser) {
    if (browser) browser->runScript(FromUtf8(scriptUtf8));
}

}  // namespace varnik::cef
