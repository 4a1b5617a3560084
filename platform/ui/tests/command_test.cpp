/*
 * Checks how a command number finds its handler along an ordered chain of targets, and how the
 * state of its menu item is worked out. The tests register handlers on a Chain's targets, drive
 * its router, and compare the returned flag or state with what the handlers wrote to a log or
 * counter. execute runs the first handler found, update only computes a state, and dispatch lets
 * the update handlers refuse before it runs anything.
 */
#include "platform/ui/command.h"

#include <gtest/gtest.h>

#include <string>

using namespace qx::ui;

namespace {
// The router is given the addresses of its sibling members, so handlers added to a target after
// construction are still found.
struct Chain {
    CommandTarget view, frame, app;
    CommandRouter router;
    std::string log;
    Chain() { router.setTargets({&view, &frame, &app}); }
};
}  // namespace

TEST(CommandRouting, ViewThenFrameThenApplication) {
    Chain c;
    c.view.onCommand(32796, [&] { c.log += "view "; });
    c.frame.onCommand(32796, [&] { c.log += "frame "; });
    c.frame.onCommand(57667, [&] { c.log += "help "; });
    c.app.onCommand(57664, [&] { c.log += "about "; });
    // The frame stands before the application, so its handler for 57667 ends the search and
    // "app-help" must not reach the log.
    c.app.onCommand(57667, [&] { c.log += "app-help "; });
    EXPECT_TRUE(c.router.execute(32796));
    EXPECT_TRUE(c.router.execute(57667));
    EXPECT_TRUE(c.router.execute(57664));
    EXPECT_FALSE(c.router.execute(32866));
    EXPECT_EQ(c.log, "view help about ");
    // Without a view the frame is first.
    c.router.setTargets({nullptr, &c.frame, &c.app});
    EXPECT_TRUE(c.router.execute(32796));
    EXPECT_EQ(c.log, "view help about frame ");
}

TEST(CommandRouting, RangesAndHandlersThatChangeTheTables) {
    Chain c;
    c.view.onCommandRange(32786, 32787, [&](int id) { c.log += std::to_string(id) + " "; });
    // The range was registered first and also covers 32786, so the log entry "exact " instead of
    // "32786 " shows that precedence does not follow registration order.
    c.view.onCommand(32786, [&] { c.log += "exact "; });  // an exact handler wins
    EXPECT_TRUE(c.router.execute(32786));
    EXPECT_TRUE(c.router.execute(32787));
    EXPECT_FALSE(c.router.execute(32788));
    // A handler that removes itself and replaces the chain finishes safely.
    c.frame.onCommand(1, [&] {
        // This removes the handler that is still running. Its captures are used by the next lines,
        // so the callable has to outlive its table entry until it returns.
        c.frame.removeCommand(1);
        c.router.setTargets({&c.app});
        c.log += "once ";
    });
    EXPECT_TRUE(c.router.execute(1));
    EXPECT_FALSE(c.router.execute(1));
    EXPECT_EQ(c.log, "exact 32787 once ");
}

TEST(CommandUpdate, EnableAndCheckRules) {
    Chain c;
    bool downloading = false;
    c.app.onCommand(57665, [] {});
    // Disables while a download runs and leaves the item alone otherwise.
    c.app.onUpdate(57665, [&](CommandState& s) {
        if (downloading) s.enable(false);
    });
    c.view.onCommand(32820, [] {});
    // Both numbers get a check state here, but only 32786 has a command handler, so 32787 comes
    // back checked and greyed at once.
    c.view.onUpdateRange(32786, 32787, [](CommandState& s) { s.setCheck(s.id() == 32787); });
    c.view.onCommand(32786, [] {});
    c.frame.onUpdate(32869, [](CommandState& s) { s.enable(true); });  // no command handler

    struct Case {
        int id;
        bool baseEnabled;
        bool downloadingNow;
        bool enabled;
        bool checked;
    };
    const Case cases[] = {
        {57665, true, true, false, false},   // greyed during a download
        {57665, true, false, true, false},   // and back afterwards
        {32820, false, false, false, false}, // greyed by the program stays greyed
        {32820, true, false, true, false},
        {32786, true, false, true, false},   // range update sets the check
        {32787, true, false, false, true},   // nobody carries it out: greyed
        {32869, true, false, true, false},   // the update handler enables it
        {32866, true, false, false, false},  // no handlers at all
    };
    for (const auto& k : cases) {
        // The update handler reads this variable by reference, so it has to be set before update
        // is called.
        downloading = k.downloadingNow;
        const CommandState s = c.router.update(k.id, k.baseEnabled);
        EXPECT_EQ(s.enabled(), k.enabled) << k.id;
        EXPECT_EQ(s.checked(), k.checked) << k.id;
    }
}

TEST(CommandUpdate, FirstUpdateHandlerDecidesAndMaySetText) {
    Chain c;
    c.view.onCommand(32793, [] {});
    c.view.onUpdate(32793, [](CommandState& s) { s.setText(QStringLiteral("温度単位変更...")); });
    // This would grey the item if it ran. The enabled result below shows that the search stops at
    // the view's handler, even though that one sets only the text.
    c.app.onUpdate(32793, [](CommandState& s) { s.enable(false); });
    const CommandState s = c.router.update(32793);
    EXPECT_TRUE(s.enabled());
    ASSERT_TRUE(s.text().has_value());
    EXPECT_EQ(*s.text(), QStringLiteral("温度単位変更..."));
}

TEST(CommandDispatch, RefusedWhileTheUpdateHandlerDisables) {
    Chain c;
    bool downloading = true;
    int exits = 0;
    c.app.onCommand(57665, [&] { ++exits; });
    c.app.onUpdate(57665, [&](CommandState& s) {
        if (downloading) s.enable(false);
    });
    c.view.onCommand(1696, [&] { c.log += "posted "; });  // no update handler: allowed
    EXPECT_FALSE(c.router.dispatch(57665));
    EXPECT_TRUE(c.router.execute(57665));  // execute itself does not ask
    downloading = false;
    EXPECT_TRUE(c.router.dispatch(57665));
    // One run comes from execute during the download and one from dispatch after it; the refused
    // dispatch adds none.
    EXPECT_EQ(exits, 2);
    EXPECT_TRUE(c.router.dispatch(1696));
    EXPECT_FALSE(c.router.dispatch(4242));
    EXPECT_EQ(c.log, "posted ");
}
