// The USB classes of the device-settings interface against simulated loggers
// of every class on both USB roads, through the real library and transports.
// Waits run on the fake clock.
#include "sorel/core/comm/comm_usb.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "platform/sync/sync.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/scripted_host.h"
#include "sorel/core/comm/testing/comm_rig_suite.h"
#include "sorel/core/comm/tests/comm_operations.h"
#include "sorel/core/comm/tests/describe.h"
#include "sorel/core/resources.h"

using namespace sorel::testing;

namespace {


// Joins a frame list into one string, so a mismatch prints both sequences whole; comparing element
// by element would report positions without the requests around them.
std::string joined(const std::vector<std::string>& v) {
    std::ostringstream o;
    for (size_t i = 0; i < v.size(); ++i) o << (i ? " " : "") << v[i];
    return o.str();
}

enum class Thrown { Nothing, Plain, Busy, Ble };

const char* name(Thrown t) {
    switch (t) {
    case Thrown::Nothing: return "nothing";
    case Thrown::Plain: return "CommException";
    case Thrown::Busy: return "CommBusyException";
    case Thrown::Ble: return "BleException";
    }
    return "?";
}

// The defaults stand for a call that returned normally. The exception's text is kept but left out
// of describe().
struct Outcome {
    Thrown thrown = Thrown::Nothing;
    int context = 0, result = 0;
    std::string text;
    std::string describe() const {
        return std::string(name(thrown)) + " " + std::to_string(context) + " " + std::to_string(result);
    }
};

// CommException is caught last, because a handler for a base class placed first would also take
// the exceptions derived from it. Other exception types are not caught and reach the test
// framework.
template <class F>
Outcome outcomeOf(F&& f) {
    Outcome o;
    try {
        f();
    } catch (const BleException& e) {
        o = {Thrown::Ble, e.contextCode, e.resultCode, e.text};
    } catch (const CommBusyException& e) {
        o = {Thrown::Busy, e.contextCode, e.resultCode, e.text};
    } catch (const CommException& e) {
        o = {Thrown::Plain, e.contextCode, e.resultCode, e.text};
    }
    return o;
}

class CommUsb : public CommRigSuite {};

}  // namespace

TEST_F(CommUsb, EveryOperationOfTheTableGoesThereAndBack) {
    for (const CommOperationRow& row : UsbOperationRows()) {
        SCOPED_TRACE(std::string(row.type) + ": " + row.what);
        // Clears what the previous row left, so the frames compared below belong to this row
        // alone.
        rig_->reset();
        // Declared before the comm object, so it is destroyed after it and the fake clock is still
        // in place while that object goes away.
        qx::time::ScopedFakeTime time;
        CommPtr comm = row.make();
        EXPECT_EQ(CommClassName(*comm), row.type);
        std::string got;
        Outcome o = outcomeOf([&] { got = row.run(*comm, row.serial); });
        // A throw leaves got empty, so comparing would add nothing. ASSERT leaves the whole test,
        // which means the rows after a throwing one do not run.
        ASSERT_EQ(o.thrown, Thrown::Nothing) << o.describe();
        EXPECT_EQ(got, row.expected);
        EXPECT_EQ(joined(rig_->frames(row.serial)), joined(row.frames));
    }
}
