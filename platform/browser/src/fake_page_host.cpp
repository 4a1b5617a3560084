/*
 * A page host without an engine: what is sent to it is kept in lists under one mutex, and readers
 * get copies. Another thread can wait until enough answers have come in.
 */
#include "platform/browser/page_host.h"

#include <chrono>

namespace qx::browser {

FakePageHost::FakePageHost(int32_t id, std::u16string url) : id_(id), url_(std::move(url)) {}

std::u16string FakePageHost::url() const {
    std::lock_guard l(m_);
    return url_;
}

void FakePageHost::setUrl(std::u16string url) {
    std::lock_guard l(m_);
    url_ = std::move(url);
}

void FakePageHost::runScript(const std::u16string& script) {
    std::lock_guard l(m_);
    scripts_.push_back(script);
    cv_.notify_all();
}

void FakePageHost::sendEvent(const std::string& taggedList) {
    std::lock_guard l(m_);
    events_.push_back(taggedList);
    cv_.notify_all();
}

void FakePageHost::answer(const QueryKey& key, const std::u16string& address, bool success, int code,
                          const std::string& text, std::function<void()> delivered) {
    {
        std::lock_guard l(m_);
        // An answer for an address the page has left is dropped: nothing is recorded and
        // `delivered` is not called.
        if (address != url_) return;
        answers_.push_back({key, success, code, text});
    }
    // The lock is released here, so the callback may call this object's methods without blocking
    // on itself.
    if (delivered) delivered();
    std::lock_guard l(m_);
    cv_.notify_all();
}

std::vector<std::u16string> FakePageHost::scripts() const {
    std::lock_guard l(m_);
    return scripts_;
}

std::vector<std::string> FakePageHost::events() const {
    std::lock_guard l(m_);
    return events_;
}

std::vector<FakePageHost::Answer> FakePageHost::answers() const {
    std::lock_guard l(m_);
    return answers_;
}

bool FakePageHost::waitAnswers(size_t n, int timeoutMs) const {
    std::unique_lock l(m_);
    // Counts the answers since construction, so n is a running total; false means the time ran out
    // first.
    return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return answers_.size() >= n; });
}

}  // namespace qx::browser
