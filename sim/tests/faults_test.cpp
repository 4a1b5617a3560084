/*
 * Checks the text form of faults and the plan that hands them out. The parser tests compare each
 * parsed field with a table and require a reason for each rejected text. The plan tests add
 * faults, then call take() and takeDelay() in a set order, since each call may use up a counted
 * fault and so change what the next one returns.
 */
#include <gtest/gtest.h>

#include "sim/faults.h"

using namespace qx::sim;

// In the table -1 stands for a command, sub or param the text leaves out, and times 0 for no
// limit. "0x56/0:short=3" thus gives command 0x56, sub 0, param 3 and times 0, so an explicit sub
// 0 differs from none.
TEST(SimFaults, ParsesTheTextForm) {
    struct Case {
        const char* text;
        FaultKind kind;
        int command, sub, param, times;
        bool data;
    } cases[] = {
        {"silence", FaultKind::Silence, -1, -1, -1, 0, false},
        {"0x35:silence*1", FaultKind::Silence, 0x35, -1, -1, 1, false},
        {"0x56/0:short=3", FaultKind::Short, 0x56, 0, 3, 0, false},
        {"53:split=4*2", FaultKind::Split, 53, -1, 4, 2, false},
        {"busy*3", FaultKind::Busy, -1, -1, -1, 3, false},
        {"0x57:long=20@data", FaultKind::Long, 0x57, -1, 20, 0, true},
        {"bad-crc", FaultKind::BadCrc, -1, -1, -1, 0, false},
        {"0x58:wrong-seq", FaultKind::WrongSeq, 0x58, -1, -1, 0, false},
        {"wrong-cmd", FaultKind::WrongCmd, -1, -1, -1, 0, false},
        {"nak", FaultKind::Nak, -1, -1, -1, 0, false},
        {"refused", FaultKind::Refused, -1, -1, -1, 0, false},
        {"recording", FaultKind::Recording, -1, -1, -1, 0, false},
        {"unplug=7", FaultKind::Unplug, -1, -1, 7, 0, false},
        {"0x35:slow=150*2", FaultKind::Slow, 0x35, -1, 150, 2, false},
        {"slow", FaultKind::Slow, -1, -1, -1, 0, false},
        {"0x34:undercount=3", FaultKind::Undercount, 0x34, -1, 3, 0, false},
        {"gain=5*1", FaultKind::Gain, -1, -1, 5, 1, false},
        {"overstate", FaultKind::Overstate, -1, -1, -1, 0, false},
        {"overstate=3*2", FaultKind::Overstate, -1, -1, 3, 2, false},
    };
    for (const auto& c : cases) {
        auto f = parseFault(c.text);
        ASSERT_TRUE(f) << c.text;
        EXPECT_EQ(f->kind, c.kind) << c.text;
        EXPECT_EQ(f->command, c.command) << c.text;
        EXPECT_EQ(f->sub, c.sub) << c.text;
        EXPECT_EQ(f->param, c.param) << c.text;
        EXPECT_EQ(f->times, c.times) << c.text;
        EXPECT_EQ(f->dataPacket, c.data) << c.text;
        // The round trip compares the kind alone; the other fields are not checked after
        // toString().
        EXPECT_EQ(parseFault(toString(*f))->kind, c.kind) << "round trip of " << c.text;
    }
}

TEST(SimFaults, RejectsMalformedText) {
    // Most entries spoil one part of a valid form: 0x100 and sub 300 exceed a byte, nak takes no
    // parameter, split needs a number that is not negative, and a written count must be a number
    // above 0.
    for (const char* t : {"", "quiet", "0x100:nak", "zz:nak", "nak=3", "split=", "split=-1", "busy*0", "busy*x",
                          "nak@response", "0x35/300:nak"}) {
        std::string why;
        EXPECT_FALSE(parseFault(t, &why)) << t;
        EXPECT_FALSE(why.empty()) << t;
    }
}

TEST(SimFaults, PlanMatchesCommandAndCountsDown) {
    FaultPlan plan;
    ASSERT_TRUE(plan.add("0x35:nak*2"));
    ASSERT_TRUE(plan.add("0x6D/1:silence"));
    EXPECT_FALSE(plan.take(0x58, 0));
    EXPECT_EQ(plan.take(0x35, 0)->kind, FaultKind::Nak);
    EXPECT_EQ(plan.take(0x35, 0)->kind, FaultKind::Nak);
    EXPECT_FALSE(plan.take(0x35, 0)) << "only the first two exchanges fail";
    // Sub 0 does not match a fault bound to sub 1.
    EXPECT_FALSE(plan.take(0x6D, 0));
    EXPECT_EQ(plan.take(0x6D, 1)->kind, FaultKind::Silence);
    EXPECT_EQ(plan.take(0x6D, 1)->kind, FaultKind::Silence) << "without a count it stays";
    EXPECT_FALSE(plan.take(0x6D, 1, true)) << "data-packet faults are apart";
}

// Delays are taken by takeDelay() and other faults by take(), so one exchange can have both. The
// general slow=120 comes first in the plan and still does not keep take() from finding the nak.
TEST(SimFaults, SlowDelaysWithoutHidingAnotherFault) {
    FaultPlan plan;
    ASSERT_TRUE(plan.add("slow=120"));
    ASSERT_TRUE(plan.add("0x35:nak*1"));
    ASSERT_TRUE(plan.add("0x58:slow*1"));
    EXPECT_EQ(plan.take(0x35, 0)->kind, FaultKind::Nak) << "the delay does not take the exchange's fault";
    EXPECT_EQ(plan.takeDelay(0x35, 0), 120);
    EXPECT_EQ(plan.takeDelay(0x35, 0), 120) << "every answer";
    EXPECT_FALSE(plan.take(0x35, 0));
    // Clearing removes the general delay, which would otherwise answer for 0x57 and 0x58 as well.
    plan.clear();
    ASSERT_TRUE(plan.add("0x58:slow*1"));
    EXPECT_EQ(plan.takeDelay(0x57, 0), 0);
    EXPECT_EQ(plan.takeDelay(0x58, 0), 200) << "the default";
    EXPECT_EQ(plan.takeDelay(0x58, 0), 0) << "counted down";
}

// The count and download faults wait for the exchanges they mean something to.
TEST(SimFaults, CountFaultsAreTakenOnlyByTheirCommands) {
    // None of these faults names a command, so the kind itself limits where it applies. The calls
    // for 0x35 and 0x6D must leave the counts untouched. 0x34 then gets gain and undercount in the
    // order they were added, and overstate*2 is spent once on 0x40 and once on 0x41.
    FaultPlan plan;
    ASSERT_TRUE(plan.add("gain*1"));
    ASSERT_TRUE(plan.add("undercount*1"));
    ASSERT_TRUE(plan.add("overstate*2"));
    EXPECT_FALSE(plan.take(0x35, 0));
    EXPECT_FALSE(plan.take(0x6D, 1));
    EXPECT_EQ(plan.take(0x34, 0)->kind, FaultKind::Gain);
    EXPECT_EQ(plan.take(0x34, 0)->kind, FaultKind::Undercount);
    EXPECT_FALSE(plan.take(0x34, 0));
    EXPECT_EQ(plan.take(0x40, 0)->kind, FaultKind::Overstate);
    EXPECT_EQ(plan.take(0x41, 0)->kind, FaultKind::Overstate);
    EXPECT_FALSE(plan.take(0x41, 0));
}
