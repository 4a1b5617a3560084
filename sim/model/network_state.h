#pragma once
// What a network logger keeps beside its settings memory: the certificates and
// keys in their slots with their table entries, the access points it can see
// and the list its last scan prepared, and the connection test with its stages.
// Upload, Wi-Fi, wired-LAN and proxy settings live in the settings memory
// itself. Thread-safe.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::sim {

struct AccessPoint {
    std::string ssid;
    int channel = 1;
    int rssi = -50;
    std::string bssid = "00:00:00:00:00:00";
    std::string security = "WPA2-PSK";  // "WPA2-ENTERPRISE" marks an IEEE 802.1X network
};

struct StoredCertificate {
    std::vector<uint8_t> data;
    std::array<uint8_t, 128> entry{};     // second revision: any slot
    std::array<uint8_t, 64> rootEntry{};  // first generation: the HTTPS root only
    bool installed = false;
};

// Connection-test stages; the test moves one stage on at each result query.
enum class TestStage { Idle, Associating, ObtainingAddress, ReachingServer, Done };

struct TestResult {
    uint16_t connectionIndex = 0;  // set - 1
    uint32_t resultTime = 0;       // 0: no test yet
    uint8_t category = 0;
    uint8_t code = 0;              // 1 success; 50 no access point; 51 no server; 53 enterprise failed
};

class NetworkState {
public:
    static constexpr size_t kApBlockBytes = 1024;
    static constexpr uint16_t kHttpsRoot = 7;

    // ---- certificates ----
    // A chunked upload: position 0 first, 1 middle, 2 last (or the only chunk).
    // False (nothing kept) for a chunk out of order or a total that does not add up.
    bool takeChunk(uint8_t position, uint16_t number, uint16_t index, uint16_t total,
                   const std::vector<uint8_t>& chunk, const std::array<uint8_t, 128>* entry);
    void setRootEntry(const std::array<uint8_t, 64>& e);
    std::optional<StoredCertificate> certificate(uint16_t number) const;
    void deleteCertificate(uint16_t number);
    // The text the first generation gives on its root certificate; empty when none.
    std::string rootCertificateInfo() const;

    // ---- access points ----
    void setAccessPoints(std::vector<AccessPoint> aps);
    // Prepares the list of the visible access points, ended by its marker.
    void startScan();
    void stopScan();
    bool scanning() const;
    // The next block of the prepared list (empty once all were handed out).
    std::vector<uint8_t> nextApBlock();
    std::string preparedList() const;

    // ---- connection test ----
    // The outcome the test reaches (the default: success); tests pick failures.
    void setTestOutcome(uint8_t category, uint8_t code);
    // How many result queries of each following test answer busy before the
    // result comes (a negative number: every one, the test never ends). Unset,
    // the test walks its stages: three busy queries for a set in use, one for
    // a set that is not.
    void setTestBusyPolls(int polls);
    // Result queries answered so far (busy or not).
    int resultQueries() const;
    // Refused (false) while a test runs.
    bool startTest(int set, uint8_t setEnabled);
    // nullopt while the test runs (each query moves it one stage on), else the last result.
    std::optional<TestResult> queryResult();
    TestStage stage() const;
    // The clock that stamps results (default: the system's).
    void setClock(std::function<uint32_t()> now);

private:
    mutable std::mutex m_;
    std::map<uint16_t, StoredCertificate> certs_;
    struct Upload {
        uint16_t number = 0;
        uint16_t nextIndex = 0;
        uint16_t total = 0;
        std::vector<uint8_t> data;
        std::optional<std::array<uint8_t, 128>> entry;
    };
    std::optional<Upload> upload_;

    // What a logger sees until told otherwise, so velk-sim's loggers have a list to show.
    std::vector<AccessPoint> aps_ = {
        {"office-ap", 6, -48, "02:4C:00:00:10:01", "WPA2-PSK"},
        {"guest", 11, -67, "02:4C:00:00:10:02", "OPEN"},
        {"corp-8021x", 1, -59, "02:4C:00:00:10:03", "WPA2-ENTERPRISE"},
    };
    bool scanning_ = false;
    std::string list_;
    size_t listServed_ = 0;

    TestStage stage_ = TestStage::Idle;
    int testSet_ = 0;
    uint8_t testSetEnabled_ = 0;
    uint8_t outcomeCategory_ = 0, outcomeCode_ = 1;
    std::optional<int> busyPolls_;
    int busyLeft_ = 0;
    int resultQueries_ = 0;
    TestResult last_;
    std::function<uint32_t()> now_;
};

}  // namespace qx::sim
