#pragma once
// One page of the embedded browser as the code above this layer sees it: an
// identifier, its current address, scripts evaluated in its main frame, events
// delivered to it, and the answers to its queries. Qt-free, so everything above
// runs headless against FakePageHost.
#include <tuple>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace qx::browser {

// A query of a page: the browser, the document that asked (a page that navigates
// starts a new document) and the page's own query number.
struct QueryKey {
    int32_t browser = 0;
    std::string document;
    int64_t id = 0;
    bool operator<(const QueryKey& o) const { return std::tie(browser, document, id) < std::tie(o.browser, o.document, o.id); }
    bool operator==(const QueryKey& o) const { return browser == o.browser && document == o.document && id == o.id; }
};

class PageHost {
public:
    virtual ~PageHost() = default;
    virtual int32_t id() const = 0;
    // The main frame's current address.
    virtual std::u16string url() const = 0;
    // Evaluated in the main frame's main world; result and exceptions dropped.
    // Any thread: the page queues it.
    virtual void runScript(const std::u16string& script) = 0;
    // An event message (a tagged JSON list) for the page's listeners. Any thread.
    virtual void sendEvent(const std::string& taggedList) = 0;
    // Answers a query, but only while the main frame still shows `address`;
    // `delivered` then runs (on the page's thread). Any thread.
    virtual void answer(const QueryKey& key, const std::u16string& address, bool success, int code,
                        const std::string& text, std::function<void()> delivered) = 0;
};

// Records everything; answers are delivered at once when the address matches.
class FakePageHost : public PageHost {
public:
    struct Answer {
        QueryKey key;
        bool success = false;
        int code = 0;
        std::string text;
    };
    explicit FakePageHost(int32_t id, std::u16string url = u"varnik://appres/test/index.html");

    int32_t id() const override { return id_; }
    std::u16string url() const override;
    void runScript(const std::u16string& script) override;
    void sendEvent(const std::string& taggedList) override;
    void answer(const QueryKey& key, const std::u16string& address, bool success, int code, const std::string& text,
                std::function<void()> delivered) override;

    void setUrl(std::u16string url);
    std::vector<std::u16string> scripts() const;
    std::vector<std::string> events() const;
    std::vector<Answer> answers() const;
    // Waits (bounded) until at least n answers arrived; false on time-out.
    bool waitAnswers(size_t n, int timeoutMs = 5000) const;

private:
    int32_t id_;
    mutable std::mutex m_;
    mutable std::condition_variable_any cv_;
    std::u16string url_;
    std::vector<std::u16string> scripts_;
    std::vector<std::string> events_;
    std::vector<Answer> answers_;
};

}  // namespace qx::browser
