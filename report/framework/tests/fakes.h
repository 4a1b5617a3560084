/*
 * Stands in for the window thread and the browser window so that tests decide when posted work
 * runs. Post and PostAfter only store the functions, and drain and fireTimers later run them on
 * the caller's thread, while exit and close requests are merely recorded.
 */
#pragma once
// A window thread whose posted work runs when the test says so, and a browser
// window over a fake page.
#include "platform/browser/page_host.h"
#include "report/framework/core/manager.h"

#include <deque>
#include <mutex>

struct FakeWindowThread : varnik::cef::WindowThread {
    // Runs f at once on the calling thread and takes no lock, so f may post.
    void Invoke(const std::function<void()>& f) override { f(); }
    void Post(std::function<void()> f) override {
        std::lock_guard l(m);
        queue.push_back(std::move(f));
    }
    void PostExitRequest(int attempt) override {
        std::lock_guard l(m);
        exitRequests.push_back(attempt);
    }
    void PostCloseMainWindow() override {
        std::lock_guard l(m);
        ++closes;
    }
    // Timers fire only when the test says so, oldest first.
    void PostAfter(int64_t ms, std::function<void()> f) override {
        std::lock_guard l(m);
        timers.emplace_back(ms, std::move(f));
    }
    // The default count runs until no timer is left, including ones added meanwhile, and the delay
    // in ms is ignored. A count of 1 fires just the front one.
    void fireTimers(size_t n = size_t(-1)) {
        for (; n > 0; --n) {
            std::function<void()> f;
            {
                std::lock_guard l(m);
                if (timers.empty()) return;
                f = std::move(timers.front().second);
                timers.pop_front();
            }
            f();
        }
    }
    // Runs what was posted, including what that posts.
    void drain() {
        while (true) {
            std::function<void()> f;
            {
                // The lock ends with this block, before f runs, because f may call Post and the
                // mutex is not recursive.
                std::lock_guard l(m);
                if (queue.empty()) return;
                f = std::move(queue.front());
                queue.pop_front();
            }
            f();
        }
    }
    std::mutex m;
    std::deque<std::function<void()>> queue;
    std::deque<std::pair<int64_t, std::function<void()>>> timers;
    std::vector<int> exitRequests;
    int closes = 0;
};

struct FakeWindow : varnik::cef::BrowserWindow {
    explicit FakeWindow(int id) : page(std::make_shared<qx::browser::FakePageHost>(id)) {}
    varnik::cef::BrowserRef GetBrowser() override { return page; }
    std::shared_ptr<varnik::cef::CallbackTable> GetCallbackTable() override { return table; }
    std::shared_ptr<qx::browser::FakePageHost> page;
    std::shared_ptr<varnik::cef::CallbackTable> table = std::make_shared<varnik::cef::CallbackTable>();
};
