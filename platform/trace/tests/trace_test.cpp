/*
 * Exercises both ends of the trace sink over real datagram sockets, with writer and reader in one
 * thread. Most tests bind a Receiver first and then open a Sink on the same name, because open
 * gives nullptr while nobody listens. Records are then written, read back and compared byte for
 * byte. The other cases cover a missing, stale, vanished, restarted or second receiver, a full
 * queue, file permissions and timeouts.
 */
#include "platform/trace/trace.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>
#include <system_error>

using namespace qx::trace;

namespace {

// The process id separates test runs going on at the same time, and the counter separates calls
// within one run. A shared name would matter, since a second Receiver on a live name throws.
std::string uniqueName(const std::string& what) {
    static int counter = 0;
    return "qx-trace-test-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Each byte is 7 above the previous one, modulo 256, so shifted or mixed-up data shows in a
// comparison. With seed 3, byte 36 is 255 and byte 37 wraps to 6.
std::vector<uint8_t> record(size_t size, uint8_t seed) {
    std::vector<uint8_t> r(size);
    for (size_t i = 0; i < size; ++i) r[i] = uint8_t(seed + i * 7);
    return r;
}

}  // namespace

TEST(Trace, SinkPathIsOwnerOnly) {
    std::string name = uniqueName("path");
    std::string path = sinkPath(name);
    EXPECT_NE(path.find("/trace/"), std::string::npos) << path;
    Receiver r(name);
    EXPECT_EQ(r.path(), path);
    // lstat does not follow symbolic links, so the socket file and its folder are themselves
    // examined.
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string dir = path.substr(0, path.rfind('/'));
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(Trace, RecordsArriveWhole) {
    std::string name = uniqueName("whole");
    Receiver r(name);
    auto sink = Sink::open(name);
    ASSERT_NE(sink, nullptr);
    // Size 0 is a valid record: it must arrive as an empty vector, distinct from the nullopt of a
    // timeout. The seed is the size modulo 256, so 296 gives 40.
    for (size_t size : {size_t(296), size_t(1), size_t(0), size_t(4096), size_t(60000)}) {
        auto rec = record(size, uint8_t(size));
        ASSERT_TRUE(sink->write(rec.data(), rec.size())) << size;
        auto got = r.receive(1000);
        ASSERT_TRUE(got.has_value()) << size;
        EXPECT_EQ(*got, rec) << size;
    }
    // Records keep their order and boundaries.
    for (uint8_t i = 0; i < 10; ++i) {
        auto rec = record(296, i);
        ASSERT_TRUE(sink->write(rec.data(), rec.size()));
    }
    // All ten records were queued before this first read; their seeds tell them apart, so a swap
    // or a merge fails the comparison.
    for (uint8_t i = 0; i < 10; ++i) {
        auto got = r.receive(1000);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, record(296, i));
    }
    EXPECT_FALSE(r.receive(5).has_value());
}

TEST(Trace, NoReceiverFailsQuietly) {
    std::string name = uniqueName("none");
    EXPECT_EQ(Sink::open(name), nullptr);
    // A stale socket file left by a crashed receiver: still nobody listening.
    {
        std::string path = sinkPath(name);
        int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
        sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);  // the file stays, nobody is bound
    }
    // The path exists this time, so open must also cope with a refused connection, not just a
    // missing file.
    EXPECT_EQ(Sink::open(name), nullptr);
    // A receiver replaces the stale file.
    Receiver r(name);
    auto sink = Sink::open(name);
    ASSERT_NE(sink, nullptr);
    uint8_t b = 1;
    EXPECT_TRUE(sink->write(&b, 1));
}

TEST(Trace, WriteFailsQuietlyWhenReceiverGoesAway) {
    std::string name = uniqueName("gone");
    auto r = std::make_unique<Receiver>(name);
    auto sink = Sink::open(name);
    ASSERT_NE(sink, nullptr);
    // Destroys the receiver while the sink still holds its connection, so the next write meets a
    // dead peer.
    r.reset();
    auto rec = record(296, 3);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(sink->write(rec.data(), rec.size()));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
    // A new receiver on the same name: the sink finds it again.
    Receiver again(name);
    // Same Sink object as before: this very write must reconnect and deliver its record, not
    // merely prepare for a later one.
    EXPECT_TRUE(sink->write(rec.data(), rec.size()));
    auto got = again.receive(1000);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, rec);
}

TEST(Trace, FullQueueNeverBlocks) {
    std::string name = uniqueName("full");
    Receiver r(name);
    auto sink = Sink::open(name);
    ASSERT_NE(sink, nullptr);
    auto rec = record(296, 9);
    auto t0 = std::chrono::steady_clock::now();
    int sent = 0;
    while (sink->write(rec.data(), rec.size())) {
        // Ends the loop if the queue never reports full; sent is then 100001 and the check below
        // fails.
        if (++sent > 100000) break;
    }
    EXPECT_LT(sent, 100000);
    EXPECT_GT(sent, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // What was queued arrives whole.
    for (int i = 0; i < sent; ++i) {
        auto got = r.receive(1000);
        ASSERT_TRUE(got.has_value()) << i;
        ASSERT_EQ(*got, rec);
    }
    // Draining the queue is enough for the same sink to accept records again, without reopening.
    EXPECT_TRUE(sink->write(rec.data(), rec.size()));
}

TEST(Trace, SecondReceiverOnALiveNameIsRefused) {
    std::string name = uniqueName("twice");
    Receiver r(name);
    // Only a stale socket file may be replaced; a live one must stay with its owner.
    EXPECT_THROW(Receiver second(name), std::system_error);
    // The first one still works.
    auto sink = Sink::open(name);
    ASSERT_NE(sink, nullptr);
    uint8_t b = 7;
    EXPECT_TRUE(sink->write(&b, 1));
    EXPECT_TRUE(r.receive(1000).has_value());
}

TEST(Trace, ReceiverRemovesItsSocket) {
    std::string name = uniqueName("cleanup");
    std::string path;
    {
        Receiver r(name);
        path = r.path();
        EXPECT_EQ(::access(path.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    EXPECT_EQ(Sink::open(name), nullptr);
}

TEST(Trace, ReceiveTimesOut) {
    Receiver r(uniqueName("timeout"));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(r.receive(20).has_value());
    auto dt = std::chrono::steady_clock::now() - t0;
    // Allows 5 ms of slack below the requested 20 for timer granularity; the wide upper limit
    // tolerates a busy machine.
    EXPECT_GE(dt, std::chrono::milliseconds(15));
    EXPECT_LT(dt, std::chrono::seconds(2));
}
