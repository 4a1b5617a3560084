#include "sim/model/network_state.h"

#include <algorithm>
#include <ctime>

namespace qx::sim {

bool NetworkState::takeChunk(uint8_t position, uint16_t number, uint16_t index, uint16_t total,
                             const std::vector<uint8_t>& chunk, const std::array<uint8_t, 128>* entry) {
    std::lock_guard lock(m_);
    bool first = index == 0;
    bool fits = first ? (position == 0 || position == 2)
                      : upload_ && (position == 1 || position == 2) && upload_->number == number &&
                            upload_->nextIndex == index && upload_->total == total;
    if (!fits) {
        upload_.reset();
        return false;
    }
    if (first) upload_ = Upload{number, 0, total, {}, entry ? std::optional(*entry) : std::nullopt};
    upload_->data.insert(upload_->data.end(), chunk.begin(), chunk.end());
    upload_->nextIndex = uint16_t(index + 1);
    if (upload_->data.size() > 0xFFFF) {  // more than any total can announce
        upload_.reset();
        return false;
    }
    if (position != 2) return true;
    // The last chunk: the whole must have the announced size (low 16 bits).
    Upload u = std::move(*upload_);
    upload_.reset();
    if (uint16_t(u.data.size()) != u.total) return false;
    StoredCertificate& c = certs_[u.number];
    c.data = std::move(u.data);
    c.installed = true;
    if (u.entry) c.entry = *u.entry;
    return true;
}

void NetworkState::setRootEntry(const std::array<uint8_t, 64>& e) {
    std::lock_guard lock(m_);
    certs_[kHttpsRoot].rootEntry = e;
}

std::optional<StoredCertificate> NetworkState::certificate(uint16_t number) const {
    std::lock_guard lock(m_);
    auto it = certs_.find(number);
    if (it == certs_.end()) return std::nullopt;
    return it->second;
}

void NetworkState::deleteCertificate(uint16_t number) {
    std::lock_guard lock(m_);
    certs_.erase(number);
}

std::string NetworkState::rootCertificateInfo() const {
    std::lock_guard lock(m_);
    auto it = certs_.find(kHttpsRoot);
    if (it == certs_.end() || !it->second.installed) return {};
    return "Root certificate, " + std::to_string(it->second.data.size()) +
           " bytes\r\nvalid from 2024/01/01 00:00:00 to 2034/01/01 00:00:00\r\n";
}

void NetworkState::setAccessPoints(std::vector<AccessPoint> aps) {
    std::lock_guard lock(m_);
    aps_ = std::move(aps);
}

void NetworkState::startScan() {
    std::lock_guard lock(m_);
    scanning_ = true;
    // One line per access point: number, SSID, channel, RSSI, BSSID, security.
    list_.clear();
    for (size_t i = 0; i < aps_.size(); ++i) {
        const AccessPoint& a = aps_[i];
        list_ += std::to_string(i + 1) + ", " + a.ssid + ", " + std::to_string(a.channel) + ", " +
                 std::to_string(a.rssi) + ", " + a.bssid + ", " + a.security + "\r\n";
    }
    list_ += "No.Of AP Found: " + std::to_string(aps_.size()) + "\r\n";
    listServed_ = 0;
}

void NetworkState::stopScan() {
    std::lock_guard lock(m_);
    scanning_ = false;
}

bool NetworkState::scanning() const {
    std::lock_guard lock(m_);
    return scanning_;
}

std::vector<uint8_t> NetworkState::nextApBlock() {
    std::lock_guard lock(m_);
    size_t n = std::min(kApBlockBytes, list_.size() - listServed_);
    std::vector<uint8_t> b(list_.begin() + long(listServed_), list_.begin() + long(listServed_ + n));
    listServed_ += n;
    return b;
}

std::string NetworkState::preparedList() const {
    std::lock_guard lock(m_);
    return list_;
}

void NetworkState::setTestOutcome(uint8_t category, uint8_t code) {
    std::lock_guard lock(m_);
    outcomeCategory_ = category;
    outcomeCode_ = code;
}

bool NetworkState::startTest(int set, uint8_t setEnabled) {
    std::lock_guard lock(m_);
    if (stage_ != TestStage::Idle && stage_ != TestStage::Done) return false;
    stage_ = TestStage::Associating;
    busyLeft_ = busyPolls_.value_or(0);
    testSet_ = set;
    testSetEnabled_ = setEnabled;
    return true;
}

void NetworkState::setTestBusyPolls(int polls) {
    std::lock_guard lock(m_);
    busyPolls_ = polls;
}

int NetworkState::resultQueries() const {
    std::lock_guard lock(m_);
    return resultQueries_;
}

std::optional<TestResult> NetworkState::queryResult() {
    std::lock_guard lock(m_);
    ++resultQueries_;
    const bool running = stage_ != TestStage::Idle && stage_ != TestStage::Done;
    if (busyPolls_ && running) {
        if (busyLeft_ != 0) {
            if (busyLeft_ > 0) --busyLeft_;
            return std::nullopt;
        }
        stage_ = TestStage::Done;
        last_.connectionIndex = uint16_t(testSet_ - 1);
        last_.resultTime = now_ ? now_() : uint32_t(std::time(nullptr));
        last_.category = testSetEnabled_ ? outcomeCategory_ : 0;
        last_.code = testSetEnabled_ ? outcomeCode_ : 50;
        return last_;
    }
    switch (stage_) {
    case TestStage::Idle:
    case TestStage::Done: return last_;
    case TestStage::Associating:
        // A set that is not in use never reaches its access point.
        stage_ = testSetEnabled_ ? TestStage::ObtainingAddress : TestStage::Done;
        break;
    case TestStage::ObtainingAddress: stage_ = TestStage::ReachingServer; break;
    case TestStage::ReachingServer: stage_ = TestStage::Done; break;
    }
    if (stage_ == TestStage::Done) {
        last_.connectionIndex = uint16_t(testSet_ - 1);
        last_.resultTime = now_ ? now_() : uint32_t(std::time(nullptr));
        last_.category = testSetEnabled_ ? outcomeCategory_ : 0;
        last_.code = testSetEnabled_ ? outcomeCode_ : 50;
    }
    return std::nullopt;  // this query still saw the test running
}

TestStage NetworkState::stage() const {
    std::lock_guard lock(m_);
    return stage_;
}

void NetworkState::setClock(std::function<uint32_t()> now) {
    std::lock_guard lock(m_);
    now_ = std::move(now);
}

}  // namespace qx::sim
