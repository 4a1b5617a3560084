/*
 * Plays the message loop for TaskManager: Post hands a 16-bit identifier to a callback, the test
 * stores it, and a later Run with that identifier executes the task. No real loop is involved, so
 * the test decides when each task runs. The second test compares SystemEventScript's whole text,
 * spaces included, with a template filled from five flags and an optional monitor part.
 */
#include "report/framework/core/task_manager.h"

#include <gtest/gtest.h>

using namespace varnik::cef;

TEST(TaskManager, PostRunAndWrap) {
    TaskManager tasks;
    std::vector<uint16_t> posted;
    auto post = [&](uint16_t id) { posted.push_back(id); return true; };
    std::vector<std::string> ran;
    tasks.Post(post, [&] {
        ran.push_back("first");
        // Posting from inside a running task must not run the new one at once: it gets its own
        // identifier, posted[1], and waits for its own Run.
        tasks.Post(post, [&] { ran.push_back("second"); });
    });
    EXPECT_EQ(tasks.Pending(), 1u);
    tasks.Run(posted[0]);
    ASSERT_EQ(posted.size(), 2u);
    tasks.Run(posted[1]);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(tasks.Pending(), 0u);
    tasks.Run(500);  // unknown: nothing

    // A task that throws leaves the queue all the same.
    tasks.Post(post, [] { throw std::runtime_error("task"); });
    EXPECT_THROW(tasks.Run(posted.back()), std::runtime_error);
    EXPECT_EQ(tasks.Pending(), 0u);

    // Identifiers wrap at 16 bits; of two tasks sharing one, the older runs first.
    TaskManager wrap;
    std::vector<uint16_t> ids;
    int which = 0;
    // The first identifier is 1, so i = 65534 yields 65535 and the last round, i = 65535, wraps to
    // 0. None of these tasks is run, so all of them stay queued.
    for (int i = 0; i < 65536; ++i) wrap.Post([&](uint16_t id) { ids.push_back(id); return true; }, [] {});
    EXPECT_EQ(ids[65534], 65535);
    EXPECT_EQ(ids[65535], 0);
    // The next identifier is 1 again, now shared with the very first task, which does nothing when
    // run.
    wrap.Post([&](uint16_t id) { ids.push_back(id); return true; }, [&] { which = 2; });
    EXPECT_EQ(ids.back(), 1);
    // This runs the older, empty task, so which stays 0; the second Run(1) reaches the newer one
    // and sets it to 2.
    wrap.Run(1);
    EXPECT_EQ(which, 0);
    wrap.Run(1);
    EXPECT_EQ(which, 2);
}

TEST(SystemEventScript, Codes) {
    // The monitor part brings its own trailing comma, so an empty string leaves the object literal
    // well formed.
    auto expected = [](const char* status, const char* resumeAuto, const char* resumeSuspend, const char* suspend,
                       const char* setting, const char* monitor) {
        return std::string("(function(){  if(typeof(app.onSystemEvent) == 'function'){    app.onSystemEvent({"
                           "      name : 'powerBroadcast',      powerStatusChange : ") + status +
               ",      resumeAutomatic : " + resumeAuto + ",      resumeSuspend : " + resumeSuspend +
               ",      suspend : " + suspend + ",      powerSettingChange : " + setting + "," + monitor + "    });  }}());";
    };
    EXPECT_EQ(SystemEventScript(4), expected("false", "false", "false", "true", "false", ""));
    EXPECT_EQ(SystemEventScript(7), expected("false", "false", "true", "false", "false", ""));
    EXPECT_EQ(SystemEventScript(10), expected("true", "false", "false", "false", "false", ""));
    EXPECT_EQ(SystemEventScript(18), expected("false", "true", "false", "false", "false", ""));
    EXPECT_EQ(SystemEventScript(32787, PowerSetting{kGuidMonitorPowerOn, 1}),
              expected("false", "false", "false", "false", "true", "monitorPowerOn : true,"));
    EXPECT_EQ(SystemEventScript(32787, PowerSetting{kGuidMonitorPowerOn, 0}),
              expected("false", "false", "false", "false", "true", "monitorPowerOn : false,"));
    // A setting with another identifier still raises powerSettingChange, but adds no
    // monitorPowerOn.
    EXPECT_EQ(SystemEventScript(32787, PowerSetting{"6FE69556-704A-47A0-8F24-C28D936FDA47", 1}),
              expected("false", "false", "false", "false", "true", ""));
    EXPECT_EQ(SystemEventScript(32787), expected("false", "false", "false", "false", "true", ""));
}
