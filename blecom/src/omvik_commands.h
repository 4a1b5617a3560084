#pragma once
// The logger commands of the Omvik and Liskar loggers over Bluetooth LE: one
// command object per exchange, built on Scmd. Parameters a command needs are
// held as shared values that may be absent; preExecute refuses an absent or
// out-of-range one (the exports always fill them, so only a programming error
// trips these checks). A reply shorter than the command needs throws
// ComLibException with the command's code; the executor turns both into a
// communication error (-211 at the export).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "blecom/src/results.h"
#include "blecom/src/scmd.h"

namespace corvane::com {

template <typename T>
using Shared = std::shared_ptr<T>;

template <typename T>
Shared<T> shared(T value) {
    return std::make_shared<T>(std::move(value));
}

// A value a preExecute check needs: NotFound when absent.
template <typename T>
const T& need(const Shared<T>& p, const char* name) {
    if (!p) throw ArgException(NotFound, name);
    return *p;
}
// IllegalValue when the condition is false.
void must(bool condition, const char* name);

// A command whose reply must carry at least (or exactly) a number of data bytes.
class CmdRead : public Scmd {
public:
    CmdRead(uint8_t cmd, uint8_t sub, size_t minData, int code, bool exact = false);
    void parseFrame(int mode, const Bytes& received) override;

private:
    size_t m_minData;
    int m_code;
    bool m_exact;
};

enum class TemperatureUnit : int { Celsius = 1, Fahrenheit = 2 };

namespace Kobalin {

class CmdStopRecording : public Scmd {
public:
    CmdStopRecording();
};

}  // namespace Kobalin

namespace Omvik {

// ---- recorded data ----

// The state of a download, handed to the progress callback.
struct DataRecordRecv {
    static constexpr size_t kHeaderSize = 128;
    uint32_t received = 0;
    Bytes header = Bytes(kHeaderSize, 0);
    Bytes data;
};

// 0x40 (the header), then 0x41 (the data) until the header's byte count has come.
class CmdGetRecord : public Scmd {
public:
    static constexpr size_t kTotalOffset = 22;  // u32: data bytes that follow
    enum class Form { Counted, Plain };
    using Progress = std::function<void(const DataRecordRecv&)>;

    CmdGetRecord(Form form, uint32_t count);
    // Header only: no 0x41 follows and the end check is skipped.
    void setHeaderOnly(bool on) { m_headerOnly = on; }
    // An empty callback installs one that does nothing.
    void setProgressCallback(Progress cb);
    // At most this many data bytes are taken: data are asked for only until the
    // room is full, the bytes of a reply past it are dropped, and nothing is
    // sized past it, whatever total the header announces.
    void setRoomBytes(std::optional<uint64_t> room) { m_room = room; }
    // Where the data bytes go instead of the record (the download decodes them
    // as they come, so the bytes are never held twice): offset in the data, bytes.
    using DataSink = std::function<void(uint32_t offset, const uint8_t* bytes, size_t n)>;
    void setDataSink(DataSink sink) { m_sink = std::move(sink); }

    void reset() override;
    void postExecute() override;
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override;
    Bytes DoCreateData(int mode) override;

    const DataRecordRecv& record() const { return m_record; }
    // The header's total, and the data bytes this exchange takes of it (the
    // total within the room).
    uint32_t total() const { return m_total; }
    uint32_t wanted() const { return m_wanted; }

private:
    Form m_form;
    uint32_t m_count;
    bool m_headerOnly = false;
    std::optional<uint64_t> m_room;
    uint32_t m_total = 0;
    uint32_t m_wanted = 0;
    DataRecordRecv m_record;
    Progress m_progress;
    DataSink m_sink;
};

// ---- recording, measurement, device state ----

class CmdGetCurrent : public CmdRead {
public:
    CmdGetCurrent() : CmdRead(0x33, 0x00, 15, 40000) {}
};
class CmdGetBattery : public CmdRead {
public:
    CmdGetBattery() : CmdRead(0x39, 0x00, 9, 40100) {}
};
class CmdGetRecNum : public CmdRead {
public:
    CmdGetRecNum() : CmdRead(0x34, 0x00, 8, 49999) {}
};
class CmdGetSettingsCur : public CmdRead {
public:
    CmdGetSettingsCur() : CmdRead(0x55, 0x00, 128, 49999, true) {}
};
class CmdGetDeviceCode : public CmdRead {
public:
    CmdGetDeviceCode() : CmdRead(0x35, 0x00, 20, 40250) {}
};

// The 64-byte recording header of a start.
class DataHeaderSend {
public:
    static constexpr size_t kSize = 64;
    Bytes bytes = Bytes(kSize, 0);
};

class CmdStartRecording : public Scmd {
public:
    explicit CmdStartRecording(Bytes header);
    Bytes DoCreateData(int) override { return m_header; }

private:
    Bytes m_header;
};

class CmdStopRecording : public Kobalin::CmdStopRecording {};

class CmdSetTemperatureUnit : public Scmd {
public:
    explicit CmdSetTemperatureUnit(Shared<TemperatureUnit> unit);
    void preExecute() override;
    uint8_t getSub() override;

private:
    Shared<TemperatureUnit> m_unit;
};

// Two frames: sub-command 0, then 1; each reply must carry data.
class CmdGetLog : public Scmd {
public:
    CmdGetLog();
    void reset() override;
    uint8_t getSub() override { return m_second ? 0x01 : 0x00; }
    bool hasNextFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& log() const { return m_log; }

private:
    bool m_second = false;
    Bytes m_log;
};

class CmdInitDevSettings : public Scmd {
public:
    explicit CmdInitDevSettings(uint8_t mode);
    void preExecute() override;
};

// ---- alarm limits, max/min, calibration ----

class CmdGetWarningSettings : public CmdRead {
public:
    CmdGetWarningSettings() : CmdRead(0x36, 0x00, 18, 40150) {}
};

class CmdSetWarningSettings : public Scmd {
public:
    CmdSetWarningSettings();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<uint32_t> warnVaccineMode;
    Shared<bool> warnUnit, warnBattery;
    Shared<bool> warnCh1LowerLimit, warnCh1UpperLimit, warnCh1Sensor;
    Shared<bool> warnCh2LowerLimit, warnCh2UpperLimit, warnCh2Sensor;
    Shared<uint32_t> ch1JudgeTime, ch2JudgeTime;
    Shared<uint16_t> ch1LowerLimit, ch1UpperLimit, ch2LowerLimit, ch2UpperLimit;
};

class CmdResetWarning : public Scmd {
public:
    CmdResetWarning() : Scmd(0x36, 0x02) { m_busyStatus = SCMD_BUSY; }
};
class CmdResetMinMaxValue : public Scmd {
public:
    CmdResetMinMaxValue() : Scmd(0x2D, 0x02) { m_busyStatus = SCMD_BUSY; }
};
class CmdGetMinMaxResetTimer : public CmdRead {
public:
    CmdGetMinMaxResetTimer() : CmdRead(0x2E, 0x00, 12, 40450) {}
};

struct DataMinMaxResetTimer {
    uint32_t mode = 0, target = 0, hour = 0, minute = 0, second = 0, sixth = 0;
};

class CmdSetMinMaxResetTimer : public Scmd {
public:
    CmdSetMinMaxResetTimer(uint32_t index, Shared<DataMinMaxResetTimer> timer);
    void preExecute() override;
    Bytes createFrame(int mode) override;
    Bytes DoCreateData(int mode) override;

private:
    uint32_t m_index;
    Shared<DataMinMaxResetTimer> m_timer;
};

class CmdGetAdjustment : public CmdRead {
public:
    CmdGetAdjustment() : CmdRead(0x53, 0x00, 12, 40550) {}
};

class CmdSetAdjustment : public Scmd {
public:
    CmdSetAdjustment();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<uint32_t> time;
    Shared<int16_t> slope1, intercept1, slope2, intercept2;
};

// ---- identity, clock, SNTP, passcode ----

class CmdGetNames : public CmdRead {
public:
    CmdGetNames() : CmdRead(0x56, 0x00, 74, 40050) {}
};

class CmdSetNames : public Scmd {
public:
    CmdSetNames();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<std::string> deviceName, groupName, ch1Name, ch2Name;  // UTF-8
};

class CmdGetAdjustmentHistory : public CmdRead {
public:
    static constexpr size_t kSize = 80;
    CmdGetAdjustmentHistory() : CmdRead(0x60, 0x00, kSize, 40600) {}
};

class CmdSetAdjustmentHistory : public Scmd {
public:
    explicit CmdSetAdjustmentHistory(Shared<Bytes> data);
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

private:
    Shared<Bytes> m_data;
};

class CmdGetTime : public CmdRead {
public:
    CmdGetTime() : CmdRead(0x6F, 0x03, 6, 40400) {}
};

class CmdSetTime : public Scmd {
public:
    CmdSetTime();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<int> year, month, day, hour, minute, second;  // year in full
};

// Reads one 256-byte settings block; the sub-command is its number.
class CmdGetEEPROM : public Scmd {
public:
    static constexpr size_t kBlockSize = 256;
    explicit CmdGetEEPROM(uint32_t blockNum);
    void preExecute() override;
    void parseFrame(int mode, const Bytes& received) override;
    // Bytes [from, to) of the block, as the reply carried them.
    Bytes kept(size_t from, size_t to) const;

protected:
    uint32_t m_blockNum;
};

class CmdGetRegiCode : public CmdGetEEPROM {
public:
    CmdGetRegiCode() : CmdGetEEPROM(0) {}
};
class CmdGetTimeInfo : public CmdGetEEPROM {
public:
    CmdGetTimeInfo() : CmdGetEEPROM(0) {}
};
class CmdGetSntpInfo : public CmdGetEEPROM {
public:
    CmdGetSntpInfo() : CmdGetEEPROM(1) {}
};

// Opens (mode 1, sub 0x1B) or closes (mode 0, sub 0x00) a settings write.
class CmdPermission : public Scmd {
public:
    explicit CmdPermission(int mode);
    uint8_t getSub() override { return m_mode == 1 ? 0x1B : 0x00; }

private:
    int m_mode;
};

class CmdSetTimeInfo : public Scmd {
public:
    CmdSetTimeInfo();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<int16_t> timeDiff, dayLightVal;
    Shared<bool> dayLight;
};

class CmdSetSntpInfo : public Scmd {
public:
    CmdSetSntpInfo();
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<bool> enable;
    Shared<std::string> addr;  // UTF-8
};

class CmdGetMacAddr : public CmdRead {
public:
    CmdGetMacAddr() : CmdRead(0x6E, 0x00, 6, 40300) {}
};
// The lock bit is in data byte 20, so the reply must reach it.
class CmdGetBlePassLock : public CmdRead {
public:
    CmdGetBlePassLock() : CmdRead(0x9F, 0x00, 21, 49999) {}
};

class CmdSetBlePasscode : public Scmd {
public:
    explicit CmdSetBlePasscode(Shared<uint32_t> passcode);
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

private:
    Shared<uint32_t> m_passcode;
};

// ---- upload and network ----

class CmdGetUploadInfo : public CmdGetEEPROM {
public:
    static constexpr size_t kFrom = 192, kTo = 256;
    CmdGetUploadInfo() : CmdGetEEPROM(0) {}
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& record() const { return m_record; }

protected:
    Bytes m_record;
};

class CmdGetUploadInfo2 : public CmdGetEEPROM {
public:
    static constexpr size_t kFrom = 192, kTo = 240;
    CmdGetUploadInfo2() : CmdGetEEPROM(0) {}
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& record() const { return m_record; }

protected:
    Bytes m_record;
};

class CmdGetUploadAddr : public CmdGetEEPROM {
public:
    CmdGetUploadAddr() : CmdGetEEPROM(1) {}
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& record() const { return m_record; }

private:
    Bytes m_record;
};

class CmdGetWirelessLan : public CmdGetEEPROM {
public:
    explicit CmdGetWirelessLan(uint32_t blockNum) : CmdGetEEPROM(blockNum) {}
    void preExecute() override;
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& record() const { return m_record; }

private:
    Bytes m_record;
};

class CmdGetProxy : public CmdGetEEPROM {
public:
    explicit CmdGetProxy(uint32_t blockNum) : CmdGetEEPROM(blockNum) {}
    void preExecute() override;
    void parseFrame(int mode, const Bytes& received) override;
    const Bytes& record() const { return m_record; }

private:
    Bytes m_record;
};

// Read block 0, then write the upload record back with the fields replaced.
class CmdSetUploadInfo : public CmdGetUploadInfo {
public:
    CmdSetUploadInfo() = default;
    ~CmdSetUploadInfo() override = default;
    void preExecute() override;
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override { return mode == FRAME_FIRST; }
    Bytes DoCreateData(int mode) override;

    Shared<bool> enableRegularUpload, enableScheduleUpload;
    Shared<uint32_t> interval;
    Shared<uint32_t> eventTime[8];
};

class CmdSetUploadInfo2 : public CmdGetUploadInfo2 {
public:
    CmdSetUploadInfo2() = default;
    ~CmdSetUploadInfo2() override = default;
    void preExecute() override;
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override { return mode == FRAME_FIRST; }
    Bytes DoCreateData(int mode) override;

    Shared<bool> enableRegularUpload;
    Shared<uint32_t> interval;
    Shared<uint16_t> pauseStart1, pauseEnd1, pauseStart2, pauseEnd2;
};

class CmdSetUploadAddr : public Scmd {
public:
    CmdSetUploadAddr();
    ~CmdSetUploadAddr() override = default;
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<std::string> addr;  // UTF-8
    Shared<uint16_t> num, port;
};

class CmdSetProxy : public Scmd {
public:
    CmdSetProxy();
    ~CmdSetProxy() override = default;
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

    Shared<int> num;           // set - 1
    Shared<std::string> addr;  // UTF-8
    Shared<uint16_t> port;
};

// One Wi-Fi connection set as the logger stores it (128 bytes).
class DataWirelessLanSend {
public:
    static constexpr size_t kSize = 128;
    virtual ~DataWirelessLanSend() = default;
    virtual void check() const;
    virtual Bytes toBytes() const;

    Shared<bool> enable;
    Shared<std::string> ssid;  // UTF-8
    Shared<int> security;
    Shared<uint8_t> ch;
    Shared<std::string> user, password;  // UTF-8
    Shared<bool> dhcp;
    Shared<uint32_t> ipAddr, subnet, gateway, dns1, dns2;  // first octet in the low byte
    Shared<bool> proxy;
};

class CmdSetWirelessLan : public Scmd {
public:
    CmdSetWirelessLan(Shared<int> index, Shared<DataWirelessLanSend> data);
    ~CmdSetWirelessLan() override = default;
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

private:
    Shared<int> m_index;  // set - 1
    Shared<DataWirelessLanSend> m_data;
};

// ---- certificates, access points, connection test ----

class CmdScanAp : public Scmd {
public:
    CmdScanAp() : Scmd(0x78, 0x00) { m_busyStatus = SCMD_BUSY; }
};

// 0x7B until a reply carries no data or the window closes (calendar seconds).
class CmdGetScanApResult : public Scmd {
public:
    CmdGetScanApResult();
    ~CmdGetScanApResult() override = default;
    void reset() override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override;
    const std::string& list() const { return m_list; }

private:
    int m_window = 5;
    int64_t m_deadline = 0;
    bool m_finished = false;
    std::string m_list;
};

class CmdUploadStart : public Scmd {
public:
    explicit CmdUploadStart(uint8_t setNo);
    Bytes DoCreateData(int mode) override;

private:
    uint8_t m_setNo;
};

class CmdGetUploadResult : public CmdRead {
public:
    CmdGetUploadResult() : CmdRead(0x7C, 0x00, 8, 40500) {}
};

// 0xCB (the 64-byte table entry), then 0xCE (the certificate's information text).
class CmdGetCertTable : public Scmd {
public:
    static constexpr size_t kTableSize = 64;
    explicit CmdGetCertTable(Shared<int> num);
    ~CmdGetCertTable() override = default;
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override { return mode == FRAME_FIRST; }
    Bytes DoCreateData(int mode) override;
    void reset() override;
    const Bytes& table() const { return m_table; }
    const Bytes& information() const { return m_information; }

protected:
    Shared<int> m_num;
    Bytes m_table, m_information;
};

// 0xCB alone, the 128-byte entry of the second revision.
class CmdGetCertTable2 : public CmdGetCertTable {
public:
    static constexpr size_t kTableSize = 128;
    explicit CmdGetCertTable2(Shared<int> num) : CmdGetCertTable(std::move(num)) {}
    void preExecute() override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int) override { return false; }
};

class CmdSetCertTable : public Scmd {
public:
    CmdSetCertTable(Shared<int> num, Shared<Bytes> data);
    ~CmdSetCertTable() override = default;
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

private:
    Shared<int> m_num;
    Shared<Bytes> m_data;
};

// The certificate in 1024-byte chunks, one frame per reply.
class CmdSetCertificate : public Scmd {
public:
    static constexpr size_t kChunk = 1024;
    static constexpr size_t kMaxSize = 2048;
    CmdSetCertificate(Shared<int> num, Shared<Bytes> certData);
    ~CmdSetCertificate() override = default;
    void preExecute() override;
    void reset() override;
    Bytes createFrame(int mode) override;
    void parseFrame(int mode, const Bytes& received) override;
    bool hasNextFrame(int mode) override;
    Bytes DoCreateData(int mode) override;

protected:
    Bytes chunk() const;
    Shared<int> m_num;
    Shared<Bytes> m_certData;
    uint16_t m_counter = 0;
};

// A certificate of any slot with its 128-byte table entry: at most two chunks.
class CmdSetCertificate2 : public CmdSetCertificate {
public:
    static constexpr size_t kPreviewSize = 128;
    CmdSetCertificate2(Shared<int> num, Shared<Bytes> certData, Shared<Bytes> previewData);
    ~CmdSetCertificate2() override = default;
    void preExecute() override;
    Bytes createFrame(int mode) override;
    bool hasNextFrame(int mode) override;
    Bytes DoCreateData(int mode) override;
    void setCmd(uint8_t cmd) { m_cmd = cmd; }

private:
    Shared<Bytes> m_previewData;
};

class CmdDeleteCertificate : public Scmd {
public:
    explicit CmdDeleteCertificate(Shared<int> num);
    ~CmdDeleteCertificate() override = default;
    void preExecute() override;
    Bytes DoCreateData(int mode) override;

private:
    Shared<int> m_num;
};

}  // namespace Omvik
}  // namespace corvane::com
