// Two processes enumerating at once: the busy event lets one through and makes
// the other wait, and -7 comes only after the five one-second waits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "platform/time/time.h"
#include "usbcom/QxSorelCom.h"
#include "usbcom/src/errors.h"
#include "usbcom/src/session.h"
#include "usbcom/tests/support/fakes.h"

using namespace qx::usbcom;
using namespace qx::usbcom::fakes;

namespace {

constexpr uint32_t kSerial = (13u << 17) | 7;

int enumerate0() {
    uint32_t s = 0;
    uint16_t c = 0;
    char dev[32], grp[16];
    return QxSorelCom_GetConctMachInfo(0, &s, &c, dev, grp, 2);
}

void writeByte(int fd, uint8_t b) { ASSERT_EQ(::write(fd, &b, 1), 1); }
uint8_t readByte(int fd) {
    uint8_t b = 0;
    return ::read(fd, &b, 1) == 1 ? b : 0xFF;
}

// A sleeper that runs a hook before each sleep of the given length.
class WatchingSleeper : public qx::time::Sleeper {
public:
    WatchingSleeper(qx::time::FakeClock& fake, std::function<void(int)> onWait) : fake_(fake), onWait_(onWait) {}
    void sleepMs(int64_t ms) override {
        if (ms == 1000) onWait_(++waits);
        fake_.sleepMs(ms);
    }
    int waits = 0;

private:
    qx::time::FakeClock& fake_;
    std::function<void(int)> onWait_;
};

class BusyEvent : public ::testing::Test {
protected:
    void SetUp() override {
        sessions().clear();
        vendor.devices[0].respond = vendorLogger(kSerial, 13, "D", "G");
        ASSERT_EQ(::pipe(toChild), 0);
        ASSERT_EQ(::pipe(fromChild), 0);
    }
    void TearDown() override {
        qx::time::setSleeper(&time.fake());
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
        sessions().clear();
    }
    // The other process: enumerates with its logger answering only when told,
    // reporting 'i' once inside and its result at the end.
    pid_t startSlowEnumerator() {
        pid_t pid = ::fork();
        if (pid == 0) {
            auto inner = vendor.devices[0].respond;
            vendor.devices[0].respond = [&, inner](const UsbPacket& req) {
                if (req.command() == 0x58) {
                    uint8_t b = 'i';
                    if (::write(fromChild[1], &b, 1) != 1) ::_exit(90);
                    if (::read(toChild[0], &b, 1) != 1) ::_exit(91);
                }
                return inner(req);
            };
            uint8_t r = uint8_t(-enumerate0());
            if (::write(fromChild[1], &r, 1) != 1) ::_exit(92);
            ::_exit(0);
        }
        return pid;
    }

    qx::time::ScopedFakeTime time;
    FakeVendor vendor;
    FakeSerial serial;  // no ports
    int toChild[2]{}, fromChild[2]{};
};

}  // namespace

TEST_F(BusyEvent, SecondProcessWaitsForTheFirst) {
    pid_t child = startSlowEnumerator();
    ASSERT_GT(child, 0);
    ASSERT_EQ(readByte(fromChild[0]), 'i');  // the other process holds the event now
    uint8_t childResult = 0xFF;
    WatchingSleeper sleeper(time.fake(), [&](int wait) {
        if (wait == 2) {
            writeByte(toChild[1], 'g');  // let it finish during our second wait
            childResult = readByte(fromChild[0]);
        }
    });
    qx::time::setSleeper(&sleeper);
    EXPECT_EQ(enumerate0(), 0);
    EXPECT_EQ(sleeper.waits, 2);
    EXPECT_EQ(childResult, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_TRUE(sessions().find(kSerial));
}

TEST_F(BusyEvent, HolderThatStaysGivesBusyAfterFiveWaits) {
    pid_t child = startSlowEnumerator();
    ASSERT_GT(child, 0);
    ASSERT_EQ(readByte(fromChild[0]), 'i');
    WatchingSleeper sleeper(time.fake(), [](int) {});
    qx::time::setSleeper(&sleeper);
    int64_t start = qx::time::clock().steadyMillis();
    EXPECT_EQ(enumerate0(), USBCOM_ERR_BUSY);
    EXPECT_EQ(sleeper.waits, 5);
    EXPECT_EQ(qx::time::clock().steadyMillis() - start, 5000);
    EXPECT_EQ(vendor.devices[0].opens, 0);  // this process never reached the device
    // The holder was not overridden: it finishes normally, and then we get through.
    writeByte(toChild[1], 'g');
    EXPECT_EQ(readByte(fromChild[0]), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(enumerate0(), 0);
}

TEST_F(BusyEvent, HolderThatDiedHoldsNothing) {
    pid_t child = startSlowEnumerator();
    ASSERT_GT(child, 0);
    ASSERT_EQ(readByte(fromChild[0]), 'i');
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    int64_t start = qx::time::clock().steadyMillis();
    EXPECT_EQ(enumerate0(), 0);
    EXPECT_EQ(qx::time::clock().steadyMillis() - start, 300);  // the three 100 ms pauses only
}
