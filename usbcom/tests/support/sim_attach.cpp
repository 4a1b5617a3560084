/*
 * Connects the library's transport calls to simulated loggers in the same process: what is written
 * goes straight to a logger's front end, and what it answers waits for a later read. SimRig
 * installs both transports and clears the session table, then its add builds a logger, attaches it
 * to one transport and registers it, so the exports can find it by serial number. Port and device
 * state sits in maps guarded by one mutex per transport. The onCall hook runs before that mutex is
 * taken, so a hook may itself ask the transport for its state.
 */
#include "usbcom/tests/support/sim_attach.h"

#include <algorithm>
#include <cstring>

#include "platform/bytes/bytes.h"
#include "sim/frame/crc16.h"
#include "usbcom/src/model.h"
#include "usbcom/src/session.h"

namespace qx::usbcom::simtest {

namespace {
constexpr int kAbsent = -4;
constexpr int kBusy = -7;
constexpr int kNoPacket = -4;
}  // namespace

void InProcessSerial::attach(int port, std::shared_ptr<sim::ScmdDevice> device) {
    std::lock_guard lock(m_);
    // Replaces the device alone: the open flag, the counters and any pending bytes of an existing
    // port entry stay as they were.
    ports_[port].device = std::move(device);
}

int InProcessSerial::checkPort(const char*, uint8_t flags[256]) {
    std::lock_guard lock(m_);
    // The flags are indexed from zero, so COM port 201 sets flags[200]; port numbers outside 1 to
    // 256 would fall off the array and are passed over.
    for (auto& [n, p] : ports_)
        if (n >= 1 && n <= 256) flags[n - 1] = 1;
    return 0;
}

// The port number doubles as the handle, which is why the other calls look ports_ up by handle.
int InProcessSerial::openComm(int port, int, int, int, int* handle) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = ports_.find(port);
    if (it == ports_.end() || !it->second.device->model().plugged()) return kAbsent;
    Port& p = it->second;
    // An injected failure is used up only by an attempt on a plugged port, and it comes before the
    // busy test. It returns before ++p.opens, so opens() counts successful opens alone.
    if (p.failCount > 0) {
        --p.failCount;
        return p.failResult;
    }
    if (p.open) return kBusy;
    p.open = true;
    ++p.opens;
    // Closing leaves unread bytes behind; dropping them here keeps an old answer out of the new
    // connection.
    p.pending.clear();
    *handle = port;
    return 0;
}

int InProcessSerial::flushComm(int handle, int) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = ports_.find(handle);
    if (it == ports_.end() || !it->second.open) return 0;
    it->second.pending.clear();
    return 1;
}

int InProcessSerial::writeComm(int handle, const uint8_t* bytes, int length) {
    if (onCall) onCall();
    std::shared_ptr<sim::ScmdDevice> device;
    {
        std::lock_guard lock(m_);
        auto it = ports_.find(handle);
        if (it == ports_.end() || !it->second.open) return -3;
        // The copied pointer keeps the device alive once the lock is released, even if attach
        // replaces it meanwhile. The device then works on the frame without m_ held, and the lock
        // is taken again to queue the answer.
        device = it->second.device;
    }
    std::vector<uint8_t> answer = device->receive(bytes, size_t(length));
    std::lock_guard lock(m_);
    auto& pending = ports_[handle].pending;
    // Appending keeps earlier unread bytes in front, so reads see answers in the order of the
    // writes.
    pending.insert(pending.end(), answer.begin(), answer.end());
    return length;
}

int InProcessSerial::readComm(int handle, uint8_t* buffer, int length) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = ports_.find(handle);
    if (it == ports_.end() || !it->second.open) return -3;
    auto& pending = it->second.pending;
    // A negative length counts as zero. With 10 bytes pending and a length of 4, this read takes 4
    // and leaves 6; with nothing pending it returns 0 at once instead of waiting.
    size_t n = std::min(pending.size(), size_t(std::max(length, 0)));
    std::copy_n(pending.begin(), n, buffer);
    pending.erase(pending.begin(), pending.begin() + long(n));
    return int(n);
}

int InProcessSerial::closeComm(int handle) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = ports_.find(handle);
    if (it == ports_.end() || !it->second.open) return -1;
    it->second.open = false;
    ++it->second.closes;
    return 0;
}

int InProcessSerial::opens(int port) {
    std::lock_guard lock(m_);
    return ports_[port].opens;
}
int InProcessSerial::closes(int port) {
    std::lock_guard lock(m_);
    return ports_[port].closes;
}
bool InProcessSerial::isOpen(int port) {
    std::lock_guard lock(m_);
    return ports_[port].open;
}
// Sets the count rather than adding to it: a count of 2 makes the next two opens of a plugged port
// fail and lets the third through.
void InProcessSerial::failOpen(int port, int result, int count) {
    std::lock_guard lock(m_);
    ports_[port].failResult = result;
    ports_[port].failCount = count;
}

void InProcessVendor::attach(int index, std::shared_ptr<sim::VendorDevice> device) {
    std::lock_guard lock(m_);
    devices_[index].device = std::move(device);
}

int InProcessVendor::getConnectNum() {
    std::lock_guard lock(m_);
    return int(devices_.size());
}

int InProcessVendor::openDevice(int index) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = devices_.find(index);
    // Absent, already open and unplugged share one result here, unlike the serial side, which
    // tells busy from absent.
    if (it == devices_.end() || it->second.open || !it->second.device->model().plugged()) return -1;
    it->second.open = true;
    ++it->second.opens;
    return 0;
}

int InProcessVendor::sndData(int index, const uint8_t* packet, int length) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = devices_.find(index);
    if (it == devices_.end() || !it->second.open) return -3;
    // No answer is queued in this class: the device holds its replies until rcvData asks for them
    // by phase.
    it->second.device->send(packet, size_t(length));
    return length;
}

int InProcessVendor::rcvData(int index, uint8_t* buffer, int, int* received, int phase) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = devices_.find(index);
    if (it == devices_.end() || !it->second.open) return -3;
    auto p = it->second.device->receive(phase);
    // The timeout is ignored, so a missing packet is reported at once, with buffer and received
    // left untouched.
    if (!p) return kNoPacket;
    std::copy_n(p->begin(), std::min<size_t>(p->size(), 64), buffer);
    *received = int(p->size());
    return 0;
}

int InProcessVendor::vendReq(int index, int request) {
    std::lock_guard lock(m_);
    auto it = devices_.find(index);
    if (it == devices_.end()) return -1;
    // Needs an attached device but not an open one, and runs no onCall hook.
    it->second.device->vendorRequest(request);
    return 0;
}

int InProcessVendor::closeDevice(int index) {
    if (onCall) onCall();
    std::lock_guard lock(m_);
    auto it = devices_.find(index);
    if (it == devices_.end() || !it->second.open) return -1;
    it->second.open = false;
    it->second.device->reset();
    return 0;
}

int InProcessVendor::opens(int index) {
    std::lock_guard lock(m_);
    return devices_[index].opens;
}

SimLogger makeSimLogger(uint32_t serial) {
    SimLogger l;
    sim::LoggerConfig c;
    c.serial = serial;
    l.model = std::make_shared<sim::LoggerModel>(c);
    l.log = std::make_shared<sim::FrameLog>();
    l.network = l.model->networkPtr();
    // The serial number decides the front end, so exactly one of scmd and vendor is set;
    // SimRig::add branches on which.
    if (IsSerialModel(serial)) {
        l.scmd = std::make_shared<sim::ScmdDevice>(l.model, l.log);
    } else {
        l.vendor = std::make_shared<sim::VendorDevice>(l.model, l.log);
    }
    return l;
}

std::string wireFrame(const std::string& hexText) {
    std::vector<uint8_t> f = qx::bytes::fromHex(hexText);
    uint16_t crc = sim::crc16Xmodem(f.data(), f.size());
    // High byte first: a check value of 0x6CF8 is appended as 6c f8.
    f.push_back(uint8_t(crc >> 8));
    f.push_back(uint8_t(crc));
    return qx::bytes::hex(f);
}

std::vector<std::vector<uint8_t>> receivedFrames(const SimLogger& l) {
    std::vector<std::vector<uint8_t>> out;
    for (const auto& f : l.log->frames())
        if (f.direction == sim::Direction::In && !f.bytes.empty()) out.push_back(f.bytes);
    return out;
}

std::vector<std::string> receivedHex(const SimLogger& l) {
    std::vector<std::string> out;
    for (const auto& f : receivedFrames(l)) out.push_back(qx::bytes::hex(f));
    return out;
}

SimRig::SimRig() {
    sessions().clear();
    setSerialTransport(&serial_);
    setVendorTransport(&vendor_);
}

SimRig::~SimRig() {
    // Sessions go first and the transport pointers next, while serial_ and vendor_ still exist;
    // the members are destroyed only after this body.
    sessions().clear();
    setSerialTransport(nullptr);
    setVendorTransport(nullptr);
}

SimLogger& SimRig::add(uint32_t serial) {
    // Each logger has its own allocation, so the reference returned stays valid when later calls
    // make the vector grow.
    loggers_.push_back(std::make_unique<SimLogger>(makeSimLogger(serial)));
    SimLogger& l = *loggers_.back();
    if (l.scmd) {
        int port = nextPort_++;
        serial_.attach(port, l.scmd);
        // The first serial logger is registered with 301 and port 201, the second with 302 and
        // 202.
        sessions().registerSerial(serial, 100 + port, port);
    } else {
        int index = nextIndex_++;
        vendor_.attach(index, l.vendor);
        sessions().registerVendor(serial, index);
    }
    return l;
}

}  // namespace qx::usbcom::simtest
