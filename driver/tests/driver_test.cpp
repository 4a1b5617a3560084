// The driver logic against the simulated USB bus: configuration and segment
// sizes, pipe names and access, segmented and short transfers, stalls, the
// control-transfer and pipe-information codes, Plug and Play and power
// sequences, wait-wake racing its cancel, leaks after removal, and a
// vendor-USB identification exchange with the simulated logger.
#include <gtest/gtest.h>

#include <thread>
#include <unistd.h>

#include "driver/client.h"
#include "driver/qxusbdv.h"
#include "sim/model/logger_model.h"
#include "sim/usbbus/sim_bus.h"
#include "sim/vendor/vendor_device.h"

using namespace qxusbdv;
using qx::sim::bus::BusOptions;
using qx::sim::bus::EndpointSpec;
using qx::sim::bus::SimBus;

namespace {

// The driver tests need an ordinary user. When they run as uid 0, 1000 stands in for it, so kMe is
// never 0 and the access test can tell kMe, kMe + 1 and uid 0 apart.
const uint32_t kMe = uint32_t(::getuid()) == 0 ? 1000 : uint32_t(::getuid());

// Brings up one driver and one device object on a fresh simulated bus and takes them down again.
// The constructor stops after AddDevice, so each test sends its own start. fdo is null once a
// remove has been sent, and that is how the destructor knows whether it still has to send one.
struct Rig {
    std::unique_ptr<SimBus> bus;
    k::DriverObject driver;
    k::DeviceObject* fdo = nullptr;
    DeviceExtension* x = nullptr;
    std::u16string link;

    // The registry values are put on the physical device before AddDevice, so they are in place
    // for it and for a later start. AddDevice returns only a status, so the new device object is
    // picked up from the physical device it attached itself to.
    explicit Rig(BusOptions o = {}, std::map<std::string, uint32_t> key = {}) {
        bus = std::make_unique<SimBus>(std::move(o));
        bus->pdo()->hardwareKey = std::move(key);
        DriverEntry(&driver);
        SetAccessPolicy(kMe);
        EXPECT_EQ(AddDevice(&driver, bus->pdo()), k::STATUS_SUCCESS);
        fdo = bus->pdo()->attachedDevice;
        x = fdo->ext<DeviceExtension>();
        link = x->symbolicLinkName;
    }
    // Sends one Plug and Play request to the top of the stack and blocks until it has completed,
    // whether that happens inside callDriver or later on another thread. The completion sets a
    // local event by reference, so the function must not return before the wait ends.
    k::NTSTATUS pnp(uint8_t minor) {
        // A request carries one stack location per driver in the stack, so its size is taken from
        // the top device object. major and minor go into the next location, the one callDriver
        // hands to that device.
        auto irp = k::allocateIrp(fdo->stackSize);
        irp->nextLocation().major = k::IRP_MJ_PNP;
        irp->nextLocation().minor = minor;
        k::KEvent done;
        irp->onCompleted = [&](k::Irp*) { done.set(); };
        k::callDriver(fdo, irp.get());
        done.wait();
        // After a remove the device object and its extension are gone, whatever the status was.
        // Nulling both keeps the destructor from sending a second remove; a test must not use them
        // past this point.
        if (minor == k::IRP_MN_REMOVE_DEVICE) fdo = nullptr, x = nullptr;
        return irp->ioStatus.status;
    }
    // Asks for a device power change through the power manager's route, not by handing a request
    // to the driver directly. The callback writes result and then sets the event, so result is
    // read only after the wait.
    k::NTSTATUS devicePower(int state) {
        k::KEvent done;
        k::NTSTATUS result = k::STATUS_PENDING;
        k::requestPowerIrp(bus->pdo(), k::IRP_MN_SET_POWER, state, [&](k::DeviceObject*, uint8_t, int, k::NTSTATUS s) {
            result = s;
            done.set();
        });
        done.wait();
        return result;
    }
    // The client is tied to the device object of this moment, so it has to be made before the
    // remove. The default user is the one the constructor gave to SetAccessPolicy.
    Client client(uint32_t uid = kMe) { return Client(fdo, uid); }
    // Order matters here: the remove comes first, then the wait for queued work items, which may
    // still hold allocations, and only then the counts. The allocation count goes by pool tag and
    // not by rig, so when two rigs overlap in one test, the other one must already have been
    // removed.
    ~Rig() {
        if (fdo) pnp(k::IRP_MN_REMOVE_DEVICE);
        k::waitForWorkItems();
        // Whatever the test did, removal leaves no allocation of the driver.
        EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
        EXPECT_EQ(k::dispatchWaitViolations(), 0);
    }
};

// A read on an open pipe of the started rig, held at the bus: it runs on its
// own thread and the constructor returns once the bus holds it, so the test
// can stop, remove or power down the device under it.
struct HeldRead {
    // The hold must be set before the thread starts, or the read could finish before the bus is
    // told to keep it. The handle has to be an open one of endpoint 0x81 on a started device,
    // because the constructor waits until the bus holds a transfer there. The thread uses the
    // client and the handle by reference, so both must outlive it.
    HeldRead(Rig& rig, Client& c, Handle& in, uint32_t size) : buf(size) {
        rig.bus->hold(0x81, true);
        reader = std::thread([this, &c, &in, size] { status = c.read(in, buf.data(), size, moved); });
        while (rig.bus->heldCount(0x81) == 0) std::this_thread::yield();
    }
    // A std::thread that is destroyed while still joinable ends the program, so the join is made
    // here if the test has not made it. The read must have been released or cancelled by then.
    ~HeldRead() {
        if (reader.joinable()) reader.join();
    }
    // The read's status once it has ended.
    k::NTSTATUS join() {
        // The thread writes status, moved and buf without a lock. They may be read only after this
        // join.
        reader.join();
        return status;
    }
    std::vector<uint8_t> buf;
    uint32_t moved = 0;
    k::NTSTATUS status = k::STATUS_PENDING;
    std::thread reader;
};

// Even indexes give IN endpoints and odd ones OUT, each numbered index + 1: index 0 is 0x81, index
// 1 is 0x02 and index 9 is 0x0A. Ten pipes are the fewest for which PIPE09 exists while the
// hexadecimal index 0A lies just past the end.
std::vector<EndpointSpec> tenPipes() {
    std::vector<EndpointSpec> e;
    for (int i = 0; i < 10; ++i) e.push_back({uint8_t((i % 2 ? 0x00 : 0x80) | (i + 1)), u::UsbdPipeTypeBulk, 64});
    return e;
}

}  // namespace

// Checks the segment size rule first as a plain function over a table, then through the registry
// values of a started device, and last by the sizes of the pieces that reach the bus.
TEST(DriverConfig, SegmentSizes) {
    auto pipe = [](uint8_t addr, uint16_t mps, uint32_t mts, u::PipeType t = u::UsbdPipeTypeBulk) {
        u::PipeInformation p;
        p.endpointAddress = addr;
        p.maximumPacketSize = mps;
        p.maximumTransferSize = mts;
        p.pipeType = t;
        return p;
    };
    // With 64-byte packets 0xFFFFFFC1 is the smallest value that rounds up past 32 bits: adding 63
    // gives 0x100000000, which would wrap to 0 in 32-bit arithmetic. 0xFFFFFFFF rounds up to the
    // same number.
    const uint32_t v100 = 100, v0 = 0, v128 = 128, vMax = 0xFFFFFFFF, vNearMax = 0xFFFFFFC1;
    // Without a registry value an IN pipe gets one packet (64) and an OUT pipe its whole transfer
    // size (4096). A given value is rounded up to whole packets, 100 to 128, and then cut to the
    // transfer size, so an OUT pipe limited to 100 ends at 100 again. An isochronous pipe gets 0.
    struct Case {
        u::PipeInformation p;
        // Null means that the registry has no such value. A value of 0 is a separate case, yet for
        // the IN pipe it ends at the same single packet.
        const uint32_t* reg;
        uint32_t want;
    } cases[] = {
        {pipe(0x02, 64, 4096), nullptr, 4096}, {pipe(0x81, 64, 4096), nullptr, 64},
        {pipe(0x81, 64, 4096), &v100, 128},    {pipe(0x01, 64, 100), &v100, 100},
        {pipe(0x81, 64, 4096), &v0, 64},       {pipe(0x81, 64, 4096), &v128, 128},
        {pipe(0x83, 8, 4096, u::UsbdPipeTypeInterrupt), nullptr, 8},
        {pipe(0x84, 64, 4096, u::UsbdPipeTypeIsochronous), nullptr, 0},
        {pipe(0x81, 0, 4096), nullptr, 0},  // no packet size: no segments, no division
        // Rounded up past 32 bits, then bounded by the transfer size.
        {pipe(0x81, 64, 4096), &vMax, 4096},   {pipe(0x81, 64, 4096), &vNearMax, 4096},
        {pipe(0x02, 64, vMax), &vNearMax, vMax}, {pipe(0x02, 64, vMax), nullptr, vMax},
    };
    int i = 0;
    for (const Case& c : cases) EXPECT_EQ(SegmentSizeFor(c.p, c.reg), c.want) << "case " << i++;

    // The same through a start: registry values per endpoint number.
    Rig rig({}, {{"EP1_SegmentSize", 100}});
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    ASSERT_EQ(rig.x->config->pipes.size(), 2u);
    EXPECT_EQ(rig.x->config->pipes[0].segmentSize, 128u);   // 0x81
    EXPECT_EQ(rig.x->config->pipes[1].segmentSize, 4096u);  // 0x02
    EXPECT_EQ(k::lastPoolType(), k::PoolType::NonPagedNx);
    // Removed here and not left to the destructor: the rigs in the loop below check on their way
    // out that no allocation with the driver's tag is left, and this one's would be counted too.
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);

    // The largest values still move data, in segments of the transfer size.
    for (const uint32_t v : {vMax, vNearMax}) {
        // Endpoint numbers 1 and 2 are the two pipes of the default bus, 0x81 and 0x02, so both
        // directions run with the extreme value.
        Rig big({}, {{"EP1_SegmentSize", v}, {"EP2_SegmentSize", v}});
        ASSERT_EQ(big.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
        big.bus->setBehaviour(qx::sim::bus::Behaviour::Sink);
        Client c = big.client();
        Handle in, out;
        ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
        ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
        std::vector<uint8_t> data(5000, 5);
        uint32_t moved = 0;
        EXPECT_EQ(c.write(out, data.data(), 5000, moved), k::STATUS_SUCCESS);
        // The segment size ends at the transfer size of 4096, so 5000 bytes go as 4096 and 904. A
        // size that had wrapped to 0 could not move the data at all.
        EXPECT_EQ(big.bus->log().pieces[0x02], (std::vector<uint32_t>{4096, 904}));
        EXPECT_EQ(c.read(in, data.data(), 5000, moved), k::STATUS_SUCCESS);
        EXPECT_EQ(moved, 5000u);
        EXPECT_EQ(big.bus->log().pieces[0x81], (std::vector<uint32_t>{4096, 904}));
        c.close(in);
        c.close(out);
        big.pnp(k::IRP_MN_REMOVE_DEVICE);
    }
}

// The first descriptor read asks for 521 bytes. A configuration of 600 bytes does not fit, so a
// second read asks for its full length, and the client must then get all 600 bytes.
TEST(DriverConfig, LongConfigurationIsReadTwiceAndCopiedWhole) {
    BusOptions o;
    o.configurationLength = 600;
    Rig rig(o);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().configReadLengths, (std::vector<uint32_t>{521, 600}));
    Client c = rig.client();
    Handle dev;
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    // One buffer fits exactly and the other is a single byte short. The short one is refused
    // outright, not filled with the first 599 bytes.
    std::vector<uint8_t> out(600), small(599);
    uint64_t info = 0;
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_CONFIG_DESCRIPTOR, {}, out, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 600u);
    EXPECT_EQ(out, rig.bus->configurationDescriptor());
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_CONFIG_DESCRIPTOR, {}, small, info), k::STATUS_INVALID_BUFFER_SIZE);
    EXPECT_EQ(c.close(dev), k::STATUS_INVALID_HANDLE);  // a device handle, closed all the same
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// The registry asks for an interface class that the simulated device does not offer. The start
// fails, but the device object stays until the remove, so its state can still be read, and what
// the failed start had allocated must be gone afterwards.
TEST(DriverConfig, NoMatchingInterfaceFailsTheStart) {
    Rig rig({}, {{"TargetInterfaceClass", 3}});
    EXPECT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(rig.x->started);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
}

// Three ways to name a pipe, each with two hexadecimal digits. EP takes an endpoint number and
// gives the first pipe with it in either direction, EA takes the full address including the
// direction bit, and PIPE takes an index into the configuration. Letter case does not matter.
TEST(DriverIo, PipeNames) {
    BusOptions o;
    // Endpoint number 1 exists in both directions so that the names differ in effect: EP01 finds
    // 0x81 because it comes first, while EA01 finds the OUT pipe at index 1.
    o.endpoints = {{0x81, u::UsbdPipeTypeBulk, 64}, {0x01, u::UsbdPipeTypeBulk, 64}, {0x02, u::UsbdPipeTypeBulk, 64}};
    Rig rig(o);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    // Digits are read up to the first character that is not one, so PIPEx1 reads as 0 and opens
    // pipe 0. A name with a single digit is refused for its length, and EP81 because no endpoint
    // has the number 0x81.
    struct Case {
        std::u16string name;
        int pipe;  // -1: refused
    } cases[] = {
        {u"\\EP01", 0},  {u"\\ep01", 0},   {u"\\EP81", -1},  {u"\\EA81", 0},    {u"\\EA01", 1},
        {u"\\ea02", 2},  {u"\\PIPE02", 2}, {u"\\PIPE03", -1}, {u"\\pipe01", 1}, {u"\\PIPEx1", 0},
        {u"\\PIPE0", -1}, {u"\\EP1", -1},   {u"\\XX01", -1},  {u"\\EP0Z", -1},  // "0Z" reads as 0: no endpoint 0
        {u"\\PIPE1Z", 1},  // reading stops at Z
    };
    for (const Case& cs : cases) {
        Handle h;
        const k::NTSTATUS s = c.open(cs.name, h);
        if (cs.pipe < 0) {
            EXPECT_EQ(s, k::STATUS_INVALID_HANDLE) << std::string(cs.name.begin(), cs.name.end());
            continue;
        }
        ASSERT_EQ(s, k::STATUS_SUCCESS) << std::string(cs.name.begin(), cs.name.end());
        // The handle's context is the address of the pipe's own entry in the configuration, so
        // comparing pointers shows which pipe was bound. The handle is closed in each round
        // because several names in the table lead to pipe 0, and a pipe takes one handle at a
        // time.
        EXPECT_EQ(h.file->fsContext, &rig.x->config->pipes[size_t(cs.pipe)]);
        EXPECT_EQ(c.close(h), k::STATUS_SUCCESS);
    }
    // One handle per pipe.
    Handle a, b;
    ASSERT_EQ(c.open(u"\\PIPE00", a), k::STATUS_SUCCESS);
    // The open mark belongs to the pipe and not to the name, so EA81 is refused as well while
    // PIPE00 is open. Refused opens do not raise openPipes.
    EXPECT_EQ(c.open(u"\\PIPE00", b), k::STATUS_INVALID_HANDLE);
    EXPECT_EQ(c.open(u"\\EA81", b), k::STATUS_INVALID_HANDLE);
    EXPECT_EQ(rig.x->openPipes, 1);
    c.close(a);
    EXPECT_EQ(c.open(u"\\PIPE00", b), k::STATUS_SUCCESS);
    c.close(b);
    // The first rig has to be removed before the second one is destroyed, because the leak check
    // in the destructor counts the allocations of both.
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);

    BusOptions ten;
    ten.endpoints = tenPipes();
    Rig r10(ten);
    ASSERT_EQ(r10.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c10 = r10.client();
    Handle h;
    // 0A must be read as hexadecimal 10, one past the last index 9. If the reading took decimal
    // digits and stopped at A, the name would open pipe 0.
    EXPECT_EQ(c10.open(u"\\PIPE0A", h), k::STATUS_INVALID_HANDLE);
    ASSERT_EQ(c10.open(u"\\PIPE09", h), k::STATUS_SUCCESS);
    EXPECT_EQ(h.file->fsContext, &r10.x->config->pipes[9]);
    c10.close(h);
    r10.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Follows one pair of pipes through long, short and empty transfers. The piece log of the bus
// grows over the whole test, so later checks list the earlier pieces too.
TEST(DriverIo, SegmentsShortPiecesAndEmptyReads) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    rig.bus->setBehaviour(qx::sim::bus::Behaviour::Sink);
    Client c = rig.client();
    Handle in, out;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);

    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    uint32_t moved = 0;
    EXPECT_EQ(c.write(out, data.data(), 10000, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 10000u);
    // Pipe 0x02 has segments of 4096 bytes: 10000 = 4096 + 4096 + 1808. The bytes received are
    // then compared as one run, so a gap or an overlap between segments would show.
    EXPECT_EQ(rig.bus->log().pieces[0x02], (std::vector<uint32_t>{4096, 4096, 1808}));
    EXPECT_EQ(rig.bus->outData(0x02), data);

    // A 10-byte piece ends a 1000-byte read of 64-byte segments.
    rig.bus->queueInPieces({64, 10});
    std::vector<uint8_t> buf(1000);
    EXPECT_EQ(c.read(in, buf.data(), 1000, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 74u);
    EXPECT_EQ(rig.bus->log().pieces[0x81], (std::vector<uint32_t>{64, 10}));

    EXPECT_EQ(c.read(in, buf.data(), 0, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(rig.bus->log().pieces[0x81].size(), 2u);  // nothing went to the bus
    // A zero-length write sends one zero-length transfer.
    EXPECT_EQ(c.write(out, data.data(), 0, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().pieces[0x02].back(), 0u);

    // Buffered and direct pipe-transfer codes segment alike.
    std::vector<uint8_t> chunk(200, 0x11), none;
    uint64_t info = 0;
    EXPECT_EQ(c.ioctl(out, IOCTL_PIPE_WRITE_BUFFERED, chunk, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 200u);
    // 130 bytes in segments of 64 make 64, 64 and 2. The queued pieces were used up by the read
    // above, so the bus fills these segments in full.
    std::vector<uint8_t> got(130);
    EXPECT_EQ(c.ioctl(in, IOCTL_PIPE_READ_DIRECT, {}, got, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 130u);
    EXPECT_EQ(rig.bus->log().pieces[0x81], (std::vector<uint32_t>{64, 10, 64, 64, 2}));
    // A buffered pipe read with no output buffer is an error, unlike the zero-length read above,
    // which succeeds without reaching the bus.
    EXPECT_EQ(c.ioctl(in, IOCTL_PIPE_READ_BUFFERED, {}, none, info), k::STATUS_INVALID_PARAMETER);
    c.close(in);
    c.close(out);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// The failing write itself has to clear the stall. The client sends no reset, yet the bus sees
// exactly one and the next write succeeds.
TEST(DriverIo, StallResetsThePipeAndTheNextWriteWorks) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle out;
    ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
    rig.bus->stall(0x02);
    std::vector<uint8_t> data(100, 1);
    // Starts at a value no transfer here would give, so the 0 checked below must have been written
    // by the failed call.
    uint32_t moved = 99;
    EXPECT_EQ(c.write(out, data.data(), 100, moved), k::STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(rig.bus->log().resets[0x02], 1);
    EXPECT_EQ(c.write(out, data.data(), 100, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 100u);
    c.close(out);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// A packet size of 0 gives a segment size of 0, from which no transfer could be built. The start
// and the open still succeed; only the transfer is refused.
TEST(DriverIo, ZeroPacketSizePipeRefusesTransfers) {
    BusOptions o;
    o.endpoints = {{0x81, u::UsbdPipeTypeBulk, 0}, {0x02, u::UsbdPipeTypeBulk, 64}};
    Rig rig(o);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    uint8_t b[8];
    uint32_t moved = 0;
    EXPECT_EQ(c.read(in, b, 8, moved), k::STATUS_INVALID_PARAMETER);
    c.close(in);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Covers the codes that take a setup packet, then the queries on a pipe, then the port. The setup
// packet is the standard eight bytes: type, request, then value, index and length as 16-bit
// numbers with the low byte first.
TEST(DriverIo, ControlTransfersAndPipeInformation) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle dev, in;
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    uint64_t info = 0;
    std::vector<uint8_t> out16(16);
    // Both ask for 16 bytes (length bytes 16, 0). Type 0x80 is a standard request, which the
    // driver refuses here, and 0xC0 is a vendor request to the device. The value bytes 0x34, 0x12
    // must arrive as 0x1234.
    const std::vector<uint8_t> standardIn{0x80, 6, 0, 1, 0, 0, 16, 0}, vendorIn{0xC0, 0x21, 0x34, 0x12, 0, 0, 16, 0};
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, standardIn, out16, info), k::STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> answer(16);
    for (int i = 0; i < 16; ++i) answer[size_t(i)] = uint8_t(0xA0 + i);
    rig.bus->setControlInData(answer);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, vendorIn, out16, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 16u);
    EXPECT_EQ(out16, answer);
    const u::Urb sent = rig.bus->log().controls.back();
    EXPECT_EQ(sent.function, u::URB_FUNCTION_VENDOR_DEVICE);
    EXPECT_EQ(sent.request, 0x21);
    EXPECT_EQ(sent.value, 0x1234);
    // A short data stage reports what came, not what was asked.
    rig.bus->setControlInData({1, 2, 3});
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, vendorIn, out16, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 3u);
    // Recipients and types.
    struct Case {
        uint8_t type;
        k::NTSTATUS status;
        u::UrbFunction f;
    } cases[] = {
        {0x21, k::STATUS_SUCCESS, u::URB_FUNCTION_CLASS_INTERFACE}, {0x42, k::STATUS_SUCCESS, u::URB_FUNCTION_VENDOR_ENDPOINT},
        {0x23, k::STATUS_SUCCESS, u::URB_FUNCTION_CLASS_OTHER},     {0x44, k::STATUS_INVALID_PARAMETER, {}},
        {0x60, k::STATUS_INVALID_PARAMETER, {}},                    {0x00, k::STATUS_INVALID_PARAMETER, {}},
    };
    for (const Case& cs : cases) {
        // For a transfer to the device the data follows the setup packet in the same input buffer:
        // eight bytes of setup with length 2, then 9, 9. The count returned is 2, without the
        // setup bytes.
        std::vector<uint8_t> setup{cs.type, 1, 0, 0, 0, 0, 2, 0, 9, 9}, none;
        EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, setup, none, info), cs.status) << int(cs.type);
        if (cs.status == k::STATUS_SUCCESS) {
            EXPECT_EQ(info, 2u);  // host to device: wLength
            EXPECT_EQ(rig.bus->log().controls.back().function, cs.f);
            EXPECT_EQ(rig.bus->log().controlOutData.back(), (std::vector<uint8_t>{9, 9}));
        }
    }
    // The length in the setup packet says 16 but the output buffer holds 8, so the request is
    // refused and not cut short. The call after it fails because two bytes are less than a setup
    // packet.
    std::vector<uint8_t> shortIn{0xC0, 1, 0, 0, 0, 0, 16, 0}, out8(8);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, shortIn, out8, info), k::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_TRANSFER, {0xC0, 1}, out8, info), k::STATUS_INVALID_PARAMETER);
    // Asynchronous direct control transfers.
    rig.bus->setControlInData(answer);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_IN_DIRECT, vendorIn, out16, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 16u);
    std::vector<uint8_t> tooSmall(8);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_IN_DIRECT, vendorIn, tooSmall, info), k::STATUS_INVALID_PARAMETER);

    // Pipe information: 24 bytes at their offsets.
    std::vector<uint8_t> pi(24, 0xEE), pi23(23);
    ASSERT_EQ(c.ioctl(in, IOCTL_GET_PIPE_INFO, {}, pi, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 24u);
    // In order: packet size 64, address 0x81, interval 0, pipe type 2 for bulk, eight bytes for
    // the pipe handle, transfer size 0x1000 = 4096, and flags of 1 because the pipe is open. The
    // handle bytes must be zero although the bus's own handle for this pipe is 1, so that value
    // does not reach the caller.
    EXPECT_EQ(pi, (std::vector<uint8_t>{64, 0, 0x81, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 0, 1, 0, 0, 0}));
    EXPECT_EQ(c.ioctl(in, IOCTL_GET_PIPE_INFO, {}, pi23, info), k::STATUS_INVALID_BUFFER_SIZE);
    // A device handle is bound to no pipe. This query answers that with an invalid handle, while
    // the packet size and the pipe reset below answer with an invalid parameter; callers see the
    // difference.
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_PIPE_INFO, {}, pi, info), k::STATUS_INVALID_HANDLE);
    std::vector<uint8_t> mps(4);
    EXPECT_EQ(c.ioctl(in, IOCTL_GET_MAX_PACKET, {}, mps, info), k::STATUS_SUCCESS);
    EXPECT_EQ(mps, (std::vector<uint8_t>{64, 0, 0, 0}));
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_MAX_PACKET, {}, mps, info), k::STATUS_INVALID_PARAMETER);
    std::vector<uint8_t> none;
    EXPECT_EQ(c.ioctl(dev, IOCTL_RESET_PIPE, {}, none, info), k::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.ioctl(in, IOCTL_RESET_PIPE, {}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(c.ioctl(dev, 0x230050, {}, none, info), k::STATUS_INVALID_PARAMETER);

    // Port re-enable: enabled does nothing; connected but disabled enables,
    // and a refused enable resets.
    EXPECT_EQ(c.ioctl(dev, IOCTL_RESET_DEVICE, {}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().portEnables, 0);
    rig.bus->setPortStatus(u::USBD_PORT_CONNECTED);
    EXPECT_EQ(c.ioctl(dev, IOCTL_RESET_DEVICE, {}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().portEnables, 1);
    EXPECT_EQ(rig.bus->log().portResets, 0);
    // Set again so that this round starts from a connected but disabled port, whatever the
    // successful enable above left behind.
    rig.bus->setPortStatus(u::USBD_PORT_CONNECTED);
    rig.bus->failPortEnable(true);
    EXPECT_EQ(c.ioctl(dev, IOCTL_RESET_DEVICE, {}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().portResets, 1);
    c.close(in);
    c.close(dev);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Access is decided in two places: the user is checked at open, and the rights of the handle again
// at each control code. The device belongs to kMe, and uid 0 is let in as well.
TEST(DriverAccess, OtherUsersAndReadOnlyHandles) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Handle h;
    Client other = rig.client(kMe + 1);
    EXPECT_EQ(other.open(u"", h), k::STATUS_ACCESS_DENIED);
    EXPECT_EQ(other.open(u"\\PIPE00", h), k::STATUS_ACCESS_DENIED);
    EXPECT_FALSE(rig.x->config->pipes[0].info->pipeFlags);  // a refused open marks nothing
    Client system = rig.client(0);
    ASSERT_EQ(system.open(u"", h), k::STATUS_SUCCESS);
    system.close(h);

    Client me = rig.client();
    Handle ro;
    ASSERT_EQ(me.open(u"", ro, k::kAccessRead), k::STATUS_SUCCESS);
    std::vector<uint8_t> none, desc(600);
    uint64_t info = 0;
    // A port reset changes the device and needs write access. The unchanged reset count shows that
    // the request was turned down before it reached the bus, while reading the descriptor works on
    // the same handle.
    EXPECT_EQ(me.ioctl(ro, IOCTL_RESET_PORT, {}, none, info), k::STATUS_ACCESS_DENIED);
    EXPECT_EQ(rig.bus->log().portResets, 0);
    EXPECT_EQ(me.ioctl(ro, IOCTL_GET_CONFIG_DESCRIPTOR, {}, desc, info), k::STATUS_SUCCESS);
    me.close(ro);
    Handle rw;
    ASSERT_EQ(me.open(u"", rw), k::STATUS_SUCCESS);
    EXPECT_EQ(me.ioctl(rw, IOCTL_RESET_PORT, {}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().portResets, 1);
    me.close(rw);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// A query for removal has to let running transfers finish before it is passed down. The log of the
// bus is checked before and after the held read ends to prove that order.
TEST(DriverPnp, QueryRemoveWaitsForAPendingRead) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    HeldRead held(rig, c, in, 64);
    // Set by the remover thread and read by this one while it still runs, hence atomic.
    std::atomic<bool> removed{false};
    // The query blocks until the read has ended, so it needs its own thread; this one has to stay
    // free to release the read.
    std::thread remover([&] {
        EXPECT_EQ(rig.pnp(k::IRP_MN_QUERY_REMOVE_DEVICE), k::STATUS_SUCCESS);
        removed = true;
    });
    while (CanAcceptIoRequests(rig.x)) std::this_thread::yield();  // removal now pending
    // Once the driver has stopped taking requests it has seen the query. Looking at the log
    // earlier would prove nothing, since the query might not have arrived yet.
    const auto minors = rig.bus->log().pnpMinors;
    EXPECT_EQ(std::count(minors.begin(), minors.end(), k::IRP_MN_QUERY_REMOVE_DEVICE), 0);
    EXPECT_FALSE(removed.load());
    // The data is queued before the release, so the held read finds its 64 bytes and ends with
    // success.
    rig.bus->queueInPieces({64});
    rig.bus->releaseHeld(0x81);
    EXPECT_EQ(held.join(), k::STATUS_SUCCESS);
    remover.join();
    const auto after = rig.bus->log().pnpMinors;
    EXPECT_EQ(std::count(after.begin(), after.end(), k::IRP_MN_QUERY_REMOVE_DEVICE), 1);
    // While removal is pending, new requests are refused.
    std::vector<uint8_t> buf(64);
    uint32_t moved = 0;
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_DELETE_PENDING);
    // Cancelling the removal opens the device to requests again without a new start, and the
    // handle opened before the query still works.
    EXPECT_EQ(rig.pnp(k::IRP_MN_CANCEL_REMOVE_DEVICE), k::STATUS_SUCCESS);
    rig.bus->queueInPieces({64});
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_SUCCESS);
    c.close(in);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Runs the whole life of a device that is pulled out during a read, then counts what is left. Both
// the surprise removal and the remove could disable the interface, but the state change must be
// recorded once.
TEST(DriverPnp, SurpriseRemovalThenRemoveDisablesOnceAndLeavesNothing) {
    // Taken before the rig exists and compared at the end, so device objects that were there
    // before this test do not matter.
    const size_t before = k::liveDeviceObjects();
    {
        // The inner block ends the rig's life before the final counts, so its destructor and the
        // queued work have run by then.
        Rig rig;
        ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
        EXPECT_TRUE(k::interfaceEnabled(rig.link));
        Client c = rig.client();
        Handle in, out;
        ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
        ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
        std::vector<uint8_t> data(5000, 3);
        uint32_t moved = 0;
        // The result is not checked. The write is here to make the driver allocate for a transfer
        // of two segments, 4096 and 904, which the leak check at the end then covers.
        c.write(out, data.data(), 5000, moved);
        c.close(out);
        // The OUT handle is closed before this point and the IN handle is open with a read in
        // flight, so the abort counts below can show that a surprise removal aborts open pipes and
        // leaves closed ones alone.
        HeldRead held(rig, c, in, 64);
        EXPECT_EQ(rig.pnp(k::IRP_MN_SURPRISE_REMOVAL), k::STATUS_SUCCESS);
        EXPECT_EQ(held.join(), k::STATUS_CANCELLED);  // the open pipe was aborted
        EXPECT_EQ(rig.bus->log().aborts[0x81], 1);
        EXPECT_EQ(rig.bus->log().aborts.count(0x02), 0u);  // closed: not aborted
        EXPECT_FALSE(k::interfaceEnabled(rig.link));
        // Open and close still work after a surprise removal; transfers do not.
        Handle dev;
        EXPECT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
        EXPECT_EQ(c.read(in, data.data(), 64, moved), k::STATUS_DELETE_PENDING);
        c.close(in);
        const std::u16string link = rig.link;
        EXPECT_EQ(rig.pnp(k::IRP_MN_REMOVE_DEVICE), k::STATUS_SUCCESS);
        EXPECT_EQ(k::interfaceStateChanges(link, false), 1);
        k::waitForWorkItems();
    }
    EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
    EXPECT_EQ(k::liveDeviceObjects(), before);
    EXPECT_EQ(k::dispatchWaitViolations(), 0);
}

// Leaving the configuration is itself a select-configuration request, and the bus is told to fail
// the next one. The first stop must then fail with the device still started, so that a second stop
// can succeed.
TEST(DriverPnp, StopWithAFailedDeconfigureStaysStarted) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.pnp(k::IRP_MN_QUERY_STOP_DEVICE), k::STATUS_SUCCESS);
    EXPECT_FALSE(CanAcceptIoRequests(rig.x));
    rig.bus->failNext(u::URB_FUNCTION_SELECT_CONFIGURATION);
    EXPECT_EQ(rig.pnp(k::IRP_MN_STOP_DEVICE), k::STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(rig.x->started);
    EXPECT_EQ(rig.pnp(k::IRP_MN_STOP_DEVICE), k::STATUS_SUCCESS);
    EXPECT_FALSE(rig.x->started);
    // The failed attempt is not counted, so one deconfigure belongs to the second stop.
    EXPECT_EQ(rig.bus->log().deconfigures, 1);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Going to a low power state aborts the pipes, waits for the held read to end and then passes the
// request down. While the device is down transfers are refused, and a return to D0 makes the old
// handle usable again.
TEST(DriverPower, PowerDownAbortsDrainsThenPassesDown) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    HeldRead held(rig, c, in, 64);
    EXPECT_EQ(rig.devicePower(k::PowerDeviceD2), k::STATUS_SUCCESS);
    EXPECT_EQ(held.join(), k::STATUS_CANCELLED);
    // The reader thread has been joined, so its buffer and count can be used again for the reads
    // below.
    std::vector<uint8_t>& buf = held.buf;
    uint32_t& moved = held.moved;
    const auto log = rig.bus->log();
    EXPECT_EQ(log.aborts.at(0x81), 1);  // every pipe, open or not
    EXPECT_EQ(log.aborts.at(0x02), 1);
    EXPECT_EQ(log.devicePowerStates, (std::vector<int>{k::PowerDeviceD2}));
    // Two records must agree: the state the driver keeps for itself and the one it has reported to
    // the power manager.
    EXPECT_EQ(rig.x->devicePowerState, k::PowerDeviceD2);
    EXPECT_EQ(rig.fdo->reportedPowerState, k::PowerDeviceD2);
    // The hold is lifted before the next reads. A read that got through to the bus would then come
    // back with a wrong status instead of hanging the test, and the read after D0 can complete.
    rig.bus->hold(0x81, false);
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_POWER_STATE_INVALID);
    EXPECT_EQ(rig.devicePower(k::PowerDeviceD0), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.x->deviceState, 1);
    rig.bus->queueInPieces({5});
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_SUCCESS);
    // The power codes answer with the power request's own status.
    Handle dev;
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    std::vector<uint8_t> none;
    uint64_t info = 0;
    EXPECT_EQ(c.ioctl(dev, IOCTL_POWER_D0, {}, none, info), k::STATUS_SUCCESS);
    c.close(dev);
    c.close(in);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    EXPECT_EQ(k::dispatchWaitViolations(), 0);
}

// The bus completes the wait-wake request on one thread while the driver cancels it on another.
// Whichever comes first, the request must end exactly once; a hundred rounds give the two orders a
// chance to occur.
TEST(DriverPower, WaitWakeCompletionRacedWithCancelEndsOnce) {
    BusOptions o;
    o.remoteWake = true;
    for (int round = 0; round < 100; ++round) {
        Rig rig(o);
        // Odd rounds let the bus complete requests on a thread of its own, even rounds in the
        // caller's context. It is set before the start because the start is what arms the
        // wait-wake.
        rig.bus->completeOnThread(round % 2 == 1);
        ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
        ASSERT_TRUE(rig.x->remoteWake);
        while (!rig.bus->waitWakePending()) std::this_thread::yield();
        std::thread a([&] { rig.bus->completeWaitWake(k::STATUS_SUCCESS); });
        std::thread b([&] { CancelWaitWake(rig.x); });
        a.join();
        b.join();
        while (rig.x->waitWakeCompletions.load() == 0) std::this_thread::yield();
        // Exactly one completion is required, but the cancel count may be 0 or 1, because the
        // completion may win before the cancel finds anything to do.
        EXPECT_EQ(rig.x->waitWakeCompletions.load(), 1);
        EXPECT_LE(rig.x->waitWakeCancels.load(), 1);
        rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    }
    EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
}

// The start has already armed a wait-wake, so a second one is refused and the first stays pending.
// The test does not cancel it, so the remove has to end it and free what belongs to it.
TEST(DriverPower, ASecondWaitWakeArmIsBusy) {
    BusOptions o;
    o.remoteWake = true;
    Rig rig(o);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    while (!rig.bus->waitWakePending()) std::this_thread::yield();
    EXPECT_EQ(ArmWaitWake(rig.x), k::STATUS_DEVICE_BUSY);
    EXPECT_TRUE(rig.bus->waitWakePending());
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
}

// A reader and a writer run at the same time on different pipes, with completions coming from the
// bus's own thread. Each loop has its own client, handle and buffer, so what they share is the
// driver and the bus.
TEST(DriverIo, TwoPipesAtOnce) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    rig.bus->setBehaviour(qx::sim::bus::Behaviour::Sink);
    rig.bus->completeOnThread(true);
    Client c1 = rig.client(), c2 = rig.client();
    Handle in, out;
    ASSERT_EQ(c1.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    ASSERT_EQ(c2.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
    std::thread r([&] {
        // 640 bytes are ten segments of 64, and the 9000 bytes of the writer go as 4096, 4096 and
        // 808. Both loops thus run through many completions that start a next piece.
        std::vector<uint8_t> b(640);
        for (int i = 0; i < 50; ++i) {
            uint32_t m = 0;
            EXPECT_EQ(c1.read(in, b.data(), 640, m), k::STATUS_SUCCESS);
            EXPECT_EQ(m, 640u);
        }
    });
    std::thread w([&] {
        std::vector<uint8_t> b(9000, 4);
        for (int i = 0; i < 50; ++i) {
            uint32_t m = 0;
            EXPECT_EQ(c2.write(out, b.data(), 9000, m), k::STATUS_SUCCESS);
            EXPECT_EQ(m, 9000u);
        }
    });
    // Both threads must have ended before the handles they use by reference are closed.
    r.join();
    w.join();
    c1.close(in);
    c2.close(out);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    EXPECT_EQ(k::outstandingAllocations(kPoolTag), 0u);
}

// An isochronous transfer is divided into packets of the pipe's packet size and not into segments.
// It can start as soon as possible or at a given frame.
TEST(DriverIo, IsochronousPackets) {
    BusOptions o;
    o.endpoints = {{0x81, u::UsbdPipeTypeBulk, 64}, {0x02, u::UsbdPipeTypeBulk, 64}, {0x84, u::UsbdPipeTypeIsochronous, 192}};
    Rig rig(o);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle iso;
    ASSERT_EQ(c.open(u"\\EA84", iso), k::STATUS_SUCCESS);
    std::vector<uint8_t> b(500);
    uint32_t moved = 0;
    EXPECT_EQ(c.read(iso, b.data(), 500, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 500u);
    auto log = rig.bus->log();
    // 500 bytes in packets of 192 make 192, 192 and 116, so there are three packets and the last
    // starts at 384.
    ASSERT_EQ(log.lastIsoch.packets.size(), 3u);
    EXPECT_EQ(log.lastIsoch.packets[2].offset, 384u);
    EXPECT_TRUE(log.lastIsoch.transferFlags & u::USBD_START_ISO_TRANSFER_ASAP);
    EXPECT_EQ(log.resets[0x84], 1);
    // The last argument sets bit 32 and has 5 in its low half. With it the transfer carries an
    // explicit start frame, 1005, in place of the flag for starting as soon as possible.
    EXPECT_EQ(c.read(iso, b.data(), 500, moved, int64_t(1) << 32 | 5), k::STATUS_SUCCESS);
    // The variable is a copy of the log from before this read, so it has to be fetched again.
    log = rig.bus->log();
    EXPECT_FALSE(log.lastIsoch.transferFlags & u::USBD_START_ISO_TRANSFER_ASAP);
    EXPECT_EQ(log.lastIsoch.startFrame, 1005u);
    EXPECT_EQ(c.read(iso, b.data(), 0, moved), k::STATUS_SUCCESS);  // zero length: done at once
    EXPECT_EQ(moved, 0u);
    c.close(iso);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// Sends one request through the whole chain: the OUT pipe, the bus, the logger model, and back
// through the IN pipe. Requests and answers are packets of 64 bytes.
TEST(DriverLogger, IdentificationPacketThroughPipeHandles) {
    qx::sim::LoggerConfig cfg;
    cfg.serial = 0x001A0001;
    cfg.deviceCode = 0x0D01;
    auto model = std::make_shared<qx::sim::LoggerModel>(cfg);
    auto logger = std::make_shared<qx::sim::VendorDevice>(model);
    Rig rig;
    // The logger is attached before the start, so it is in place behind the bus before any
    // transfer can run.
    rig.bus->attachLogger(logger);
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in, out, dev;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
    std::vector<uint8_t> request(64, 0);
    request[0] = 0x58;  // serial number
    request[6] = 0x07;  // sequence 7
    uint32_t moved = 0;
    ASSERT_EQ(c.write(out, request.data(), 64, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 64u);
    std::vector<uint8_t> answer(64);
    ASSERT_EQ(c.read(in, answer.data(), 64, moved), k::STATUS_SUCCESS);
    ASSERT_EQ(moved, 64u);
    // All 64 bytes are compared, so the ones not set here must be zero. Bytes 0 and 6 repeat the
    // request's code and sequence number, and the serial 0x001A0001 lies at 12 to 15 with the low
    // byte first: 01, 00, 1A, 00.
    std::vector<uint8_t> expected(64, 0);
    expected[0] = 0x58;
    expected[2] = 0x06;
    expected[6] = 0x07;
    expected[12] = 0x01;
    expected[13] = 0x00;
    expected[14] = 0x1A;
    expected[15] = 0x00;
    EXPECT_EQ(answer, expected);
    // Vendor request 0x0B reaches the logger's vendor request.
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    std::vector<uint8_t> none;
    uint64_t info = 0;
    EXPECT_EQ(c.ioctl(dev, IOCTL_VENDOR_REQUEST, {0}, none, info), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.bus->log().vendorRequests, (std::vector<int>{0}));
    c.close(in);
    c.close(out);
    c.close(dev);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// The request names a system state, not a device state. The driver has to ask for the matching
// device state itself, here D3 for sleep state 3, and must not finish the system request before
// that is done, as the checks follow right after the wait.
TEST(DriverPower, SystemSleepAsksForTheMappedDeviceState) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    // Built by hand because the rig's power helper asks for device states, while this request has
    // to carry the system type.
    auto irp = k::allocateIrp(rig.fdo->stackSize);
    k::StackLocation& s = irp->nextLocation();
    s.major = k::IRP_MJ_POWER;
    s.minor = k::IRP_MN_SET_POWER;
    s.powerType = k::PowerType::System;
    s.powerState = k::PowerSystemSleeping3;
    k::KEvent done;
    irp->onCompleted = [&](k::Irp*) { done.set(); };
    k::callDriver(rig.fdo, irp.get());
    done.wait();
    EXPECT_EQ(irp->ioStatus.status, k::STATUS_SUCCESS);
    EXPECT_EQ(rig.x->systemPowerState, k::PowerSystemSleeping3);
    EXPECT_EQ(rig.bus->log().devicePowerStates, (std::vector<int>{k::PowerDeviceD3}));
    EXPECT_EQ(rig.x->devicePowerState, k::PowerDeviceD3);
    EXPECT_EQ(rig.x->deviceState, 0);
}

// The pool type depends on a system version that is shared by the whole process. It is set before
// DriverEntry runs, and a version below NTDDI_WIN8 must give the plain non-paged pool.
TEST(DriverConfig, PoolTypeFollowsTheSystemVersion) {
    k::setSystemVersion(0x06010000);
    k::DriverObject d;
    DriverEntry(&d);
    {
        Rig rig;
        ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
        EXPECT_EQ(k::lastPoolType(), k::PoolType::NonPaged);
    }
    // Puts the version back and runs DriverEntry again, so that tests run later in the same
    // process get the non-executable pool, which the segment size test expects.
    k::setSystemVersion(k::NTDDI_WIN8);
    DriverEntry(&d);
}

// The record states its own size, and 32 is less than the full 64, so the first query fails. The
// device has not been started: the query must be answered before a start too.
TEST(DriverPnp, CapabilitiesQueryNeedsTheFullRecord) {
    Rig rig;
    k::DeviceCapabilities caps;
    caps.size = 32;
    caps.version = 1;
    // Built here because the rig's own helper has no place for a capabilities record. The record
    // and the event are locals, so the wait has to end before they go out of use.
    auto irp = k::allocateIrp(rig.fdo->stackSize);
    irp->nextLocation().major = k::IRP_MJ_PNP;
    irp->nextLocation().minor = k::IRP_MN_QUERY_CAPABILITIES;
    irp->nextLocation().capabilities = &caps;
    k::KEvent done;
    irp->onCompleted = [&](k::Irp*) { done.set(); };
    k::callDriver(rig.fdo, irp.get());
    done.wait();
    EXPECT_EQ(irp->ioStatus.status, k::STATUS_UNSUCCESSFUL);
    // The full record: surprise removal allowed, the bus's wake states kept.
    caps.size = 64;
    // A completed request is not sent a second time; the repeat gets its own request and its own
    // event.
    auto again = k::allocateIrp(rig.fdo->stackSize);
    again->nextLocation().major = k::IRP_MJ_PNP;
    again->nextLocation().minor = k::IRP_MN_QUERY_CAPABILITIES;
    again->nextLocation().capabilities = &caps;
    k::KEvent done2;
    again->onCompleted = [&](k::Irp*) { done2.set(); };
    k::callDriver(rig.fdo, again.get());
    done2.wait();
    EXPECT_EQ(again->ioStatus.status, k::STATUS_SUCCESS);
    EXPECT_TRUE(caps.surpriseRemovalOK);
    EXPECT_EQ(rig.x->capabilities.deviceWake, k::PowerDeviceD2);
}

// The data to send is passed in the buffer that other codes use for output, while the input buffer
// holds just the eight setup bytes.
TEST(DriverIo, DirectControlOutTakesItsDataFromTheCallersBuffer) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle dev;
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    // The direction comes from the code, not from bmRequestType.
    const std::vector<uint8_t> setup{0xC1, 0x05, 1, 0, 2, 0, 4, 0};
    std::vector<uint8_t> data{9, 8, 7, 6};
    uint64_t info = 0;
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_OUT_DIRECT, setup, data, info), k::STATUS_SUCCESS);
    EXPECT_EQ(info, 4u);
    const auto log = rig.bus->log();
    EXPECT_EQ(log.controls.back().function, u::URB_FUNCTION_VENDOR_INTERFACE);
    EXPECT_FALSE(log.controls.back().transferFlags & u::USBD_TRANSFER_DIRECTION_IN);
    EXPECT_EQ(log.controlOutData.back(), data);
    std::vector<uint8_t> small(2);
    EXPECT_EQ(c.ioctl(dev, IOCTL_CONTROL_OUT_DIRECT, setup, small, info), k::STATUS_INVALID_PARAMETER);
    c.close(dev);
}

// A stop frees the configuration while handles to its pipes are still open. Such a handle can only
// be closed from then on, even after a new start has built a configuration with the same pipes.
TEST(DriverPnp, PipeHandlesOutliveAStoppedConfiguration) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in, out, dev;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"\\PIPE01", out), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    ASSERT_EQ(rig.pnp(k::IRP_MN_QUERY_STOP_DEVICE), k::STATUS_SUCCESS);
    ASSERT_EQ(rig.pnp(k::IRP_MN_STOP_DEVICE), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.x->config, nullptr);
    std::vector<uint8_t> buf(64), none, desc(600);
    uint32_t moved = 0;
    uint64_t info = 0;
    // Stopped: nothing is taken, and a handle of the freed configuration
    // closes without touching it.
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_DELETE_PENDING);
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_CONFIG_DESCRIPTOR, {}, desc, info), k::STATUS_DELETE_PENDING);
    // The close cannot clear a mark on a pipe entry that no longer exists, but it still has to
    // lower openPipes, here from 2 to 1.
    EXPECT_EQ(c.close(out), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.x->openPipes, 1);

    // Started again: the old handle is bound to no pipe of the new
    // configuration, and its pipe is free for a new handle.
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    // The buffer is large enough for each of these calls, so the refusals come from the stale
    // handle and not from a size check.
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_INVALID_HANDLE);
    EXPECT_EQ(c.write(in, buf.data(), 64, moved), k::STATUS_INVALID_HANDLE);
    EXPECT_EQ(c.ioctl(in, IOCTL_GET_PIPE_INFO, {}, buf, info), k::STATUS_INVALID_HANDLE);
    EXPECT_EQ(c.ioctl(in, IOCTL_RESET_PIPE, {}, none, info), k::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.ioctl(in, IOCTL_ABORT_PIPE, {}, none, info), k::STATUS_INVALID_PARAMETER);
    EXPECT_EQ(c.ioctl(in, IOCTL_PIPE_READ_BUFFERED, {}, buf, info), k::STATUS_INVALID_HANDLE);
    // The abort on the stale handle stopped inside the driver. Had it gone by endpoint address, it
    // would have hit the new configuration's pipe.
    EXPECT_EQ(rig.bus->log().aborts.count(0x81), 0u);
    Handle again;
    ASSERT_EQ(c.open(u"\\PIPE00", again), k::STATUS_SUCCESS);
    EXPECT_EQ(c.close(in), k::STATUS_SUCCESS);
    // Opening the new handle made it 2 and closing the stale one makes it 1 again, so a stale
    // handle counts until its close.
    EXPECT_EQ(rig.x->openPipes, 1);
    // Closing the stale handle left the new handle's pipe marked open.
    EXPECT_TRUE(rig.x->config->pipes[0].info->pipeFlags);
    rig.bus->queueInPieces({10});
    EXPECT_EQ(c.read(again, buf.data(), 64, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 10u);
    EXPECT_EQ(c.close(again), k::STATUS_SUCCESS);
    EXPECT_EQ(rig.x->openPipes, 0);
    // The device handle is tied to no configuration, so the same one that was refused while
    // stopped works again after the start.
    EXPECT_EQ(c.ioctl(dev, IOCTL_GET_CONFIG_DESCRIPTOR, {}, desc, info), k::STATUS_SUCCESS);
    c.close(dev);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

// When the bus refuses to leave the configuration, the stop must leave everything in place. That
// includes taking requests again, which the query before it had turned off.
TEST(DriverPnp, AFailedStopKeepsTheConfigurationInUse) {
    Rig rig;
    ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
    Client c = rig.client();
    Handle in, dev;
    ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
    ASSERT_EQ(c.open(u"", dev), k::STATUS_SUCCESS);
    ASSERT_EQ(rig.pnp(k::IRP_MN_QUERY_STOP_DEVICE), k::STATUS_SUCCESS);
    rig.bus->failNext(u::URB_FUNCTION_SELECT_CONFIGURATION);
    ASSERT_EQ(rig.pnp(k::IRP_MN_STOP_DEVICE), k::STATUS_UNSUCCESSFUL);
    // The device is still configured and started, and its handles work.
    ASSERT_TRUE(CanAcceptIoRequests(rig.x));
    std::vector<uint8_t> desc(rig.bus->configurationDescriptor().size()), pi(24), buf(64);
    uint64_t info = 0;
    uint32_t moved = 0;
    ASSERT_EQ(c.ioctl(dev, IOCTL_GET_CONFIG_DESCRIPTOR, {}, desc, info), k::STATUS_SUCCESS);
    EXPECT_EQ(desc, rig.bus->configurationDescriptor());
    EXPECT_EQ(c.ioctl(in, IOCTL_GET_PIPE_INFO, {}, pi, info), k::STATUS_SUCCESS);
    // Offset 2 of the record is the endpoint address, so the old handle still leads to its own
    // pipe.
    EXPECT_EQ(pi[2], 0x81);
    rig.bus->queueInPieces({7});
    EXPECT_EQ(c.read(in, buf.data(), 64, moved), k::STATUS_SUCCESS);
    EXPECT_EQ(moved, 7u);
    EXPECT_EQ(c.close(in), k::STATUS_SUCCESS);
    c.close(dev);
    rig.pnp(k::IRP_MN_REMOVE_DEVICE);
}

TEST(DriverPnp, ATransferPendingAcrossAStopEndsWithoutTheFreedConfiguration) {
    // A read of two segments held at the bus while the device stops: its
    // completion goes on to the second piece, and a failed one resets its
    // pipe, after the configuration is gone.
    for (const bool fail : {false, true}) {
        Rig rig;
        ASSERT_EQ(rig.pnp(k::IRP_MN_START_DEVICE), k::STATUS_SUCCESS);
        Client c = rig.client();
        Handle in;
        ASSERT_EQ(c.open(u"\\PIPE00", in), k::STATUS_SUCCESS);
        // 128 bytes are two segments of 64, so the completion of the first still has to start the
        // second. Unlike the query for removal, the query for a stop and the stop itself both
        // finish while the read is held.
        HeldRead held(rig, c, in, 128);
        ASSERT_EQ(rig.pnp(k::IRP_MN_QUERY_STOP_DEVICE), k::STATUS_SUCCESS);
        ASSERT_EQ(rig.pnp(k::IRP_MN_STOP_DEVICE), k::STATUS_SUCCESS);
        if (fail) {
            // Sent straight to the bus's device, past the driver, which takes no requests once it
            // is stopped.
            u::Urb abort;
            abort.function = u::URB_FUNCTION_ABORT_PIPE;
            abort.pipeHandle = 1;  // the bus's handle of 0x81
            u::submitUrbAndWait(rig.bus->pdo(), abort);
        } else {
            rig.bus->queueInPieces({64, 64});
            rig.bus->releaseHeld(0x81);
        }
        const k::NTSTATUS readStatus = held.join();
        // The pipe reset after a failure may run as a queued work item after the read has already
        // ended, so the resets are counted only once the queue is empty.
        k::waitForWorkItems();
        EXPECT_EQ(readStatus, fail ? k::STATUS_CANCELLED : k::STATUS_SUCCESS);
        EXPECT_EQ(held.moved, fail ? 0u : 128u);
        if (fail) {
            EXPECT_EQ(rig.bus->log().resets[0x81], 1);
        }
        c.close(in);
        rig.pnp(k::IRP_MN_REMOVE_DEVICE);
    }
}
