/*
 * Builds the request frames of the logger's commands and takes their replies apart. A typical
 * command checks its fields in preExecute and lays them out little-endian in DoCreateData, which
 * tolerates unset fields. Commands of several frames choose their command or sub code in
 * createFrame, collect data in parseFrame and let hasNextFrame decide whether to go on. The base
 * Scmd::parseFrame has to run first in each override, because it supplies m_rxData, which the size
 * checks and copies then use.
 */
#include "blecom/src/omvik_commands.h"

#include <algorithm>

#include "platform/bytes/bytes.h"
#include "platform/time/time.h"

namespace corvane::com {

using qx::bytes::appendLe16;
using qx::bytes::appendLe32;
using qx::bytes::putLe16;
using qx::bytes::putLe32;

// The name travels inside the exception, and invokeApi keeps it for lastArgumentName(), so it
// should identify the exact field.
void must(bool condition, const char* name) {
    if (!condition) throw ArgException(IllegalValue, name);
}

namespace {

// These four numbers are the ones accepted by CmdGetCertTable2, CmdSetCertificate2 and
// CmdDeleteCertificate. CmdSetCertTable and CmdSetCertificate take a positive number instead.
bool isCertSlot(int n) { return n == 7 || n == 11 || n == 12 || n == 13; }

// Copies at most width bytes and leaves the rest of the field alone, so the zero padding comes
// from the caller's zeroed buffer. The buffer must already be large enough, as nothing is resized.
// Text that fills its field has no terminator: a 26-byte device name runs right up to the group
// name.
void putText(Bytes& out, size_t at, const std::string& text, size_t width) {
    std::copy_n(text.begin(), std::min(text.size(), width), out.begin() + long(at));
}

}  // namespace

CmdRead::CmdRead(uint8_t cmd, uint8_t sub, size_t minData, int code, bool exact)
    : Scmd(cmd, sub), m_minData(minData), m_code(code), m_exact(exact) {
    m_busyStatus = SCMD_BUSY;
}

void CmdRead::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    // With m_minData 15, an exact read refuses a 16-byte reply and any other read accepts it.
    // m_code lets each kind of read fail with its own number.
    if (m_exact ? m_rxData.size() != m_minData : m_rxData.size() < m_minData) throw ComLibException(m_code);
}

namespace Kobalin {

CmdStopRecording::CmdStopRecording() : Scmd(0x32, 0x00) {
    m_busyStatus = SCMD_BUSY;
    m_responseTimeout = 5000;
}

}  // namespace Kobalin

namespace Omvik {

// ---- recorded data ----

CmdGetRecord::CmdGetRecord(Form form, uint32_t count) : Scmd(0x40, 0x00), m_form(form), m_count(count) {
    m_busyStatus = SCMD_BUSY;
    setProgressCallback({});
}

// An empty callback is replaced by one that does nothing, because parseFrame calls m_progress
// without testing it and an empty std::function would throw.
void CmdGetRecord::setProgressCallback(Progress cb) {
    m_progress = cb ? std::move(cb) : Progress([](const DataRecordRecv&) {});
}

// Drops what an earlier run gathered, so the object can run again. The form, count, room, sink and
// header-only choice are kept.
void CmdGetRecord::reset() {
    Scmd::reset();
    m_record = DataRecordRecv{};
    m_total = 0;
    m_wanted = 0;
}

// The first frame asks for the header with 0x40, later ones ask for data with 0x41. The code must
// be set before the base builds the frame from it.
Bytes CmdGetRecord::createFrame(int mode) {
    m_cmd = mode == FRAME_FIRST ? 0x40 : 0x41;
    return Scmd::createFrame(mode);
}

// Only the first frame of the Counted form carries a count; otherwise four zero bytes are sent.
// The field has 16 bits, so the count is clamped: 70000 goes out as 65535 instead of wrapping to
// 4464.
Bytes CmdGetRecord::DoCreateData(int mode) {
    Bytes d(4, 0);
    if (mode == FRAME_FIRST && m_form == Form::Counted) putLe16(d.data(), uint16_t(std::min<uint32_t>(m_count, 0xFFFF)));
    return d;
}

// The first reply is the header and announces the total number of data bytes. Later replies carry
// the data in order, and m_record.received is the offset of the next piece.
void CmdGetRecord::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    if (mode == FRAME_FIRST) {
        // The exact size also makes sure that the total can be read at kTotalOffset.
        if (m_rxData.size() != DataRecordRecv::kHeaderSize) throw ComLibException(9999);
        m_record.header = m_rxData;
        m_total = qx::bytes::le32(&m_rxData[kTotalOffset]);
        // A header-only run ends here, before a data buffer is allocated or progress is reported.
        if (m_headerOnly) return;
        // The byte count comes from the logger: never size anything past the room.
        m_wanted = m_room ? uint32_t(std::min<uint64_t>(m_total, *m_room)) : m_total;
        // With a sink the pieces are handed on as they arrive, so no buffer is needed.
        if (!m_sink) m_record.data.assign(m_wanted, 0);
        m_progress(m_record);
        return;
    }
    // An empty reply would not move received forward, and the loop would ask again without end. A
    // reply beyond the announced total contradicts the header. The sum is taken in 64 bits so that
    // it cannot wrap.
    if (m_rxData.empty() || uint64_t(m_record.received) + m_rxData.size() > m_total) throw ComLibException(9999);
    // Only what lies within the room is kept (a reply may cross its end).
    const size_t keep = std::min<size_t>(m_rxData.size(), m_wanted - m_record.received);
    if (m_sink) m_sink(m_record.received, m_rxData.data(), keep);
    else std::copy_n(m_rxData.begin(), keep, m_record.data.begin() + long(m_record.received));
    // Counts the whole reply, not just the kept part: in the example received becomes 4200. A
    // progress callback can therefore see a count above the room.
    m_record.received += uint32_t(m_rxData.size());
    m_progress(m_record);
}

// Stops at m_wanted rather than at the announced total, so a logger holding more than the caller's
// room is not read to its end. A total of 0 needs no data frame.
bool CmdGetRecord::hasNextFrame(int) { return !m_headerOnly && m_record.received < m_wanted; }

// Last check that the wanted data is complete, so a short download ends as an error and not as a
// result. A header-only run has no data to check.
void CmdGetRecord::postExecute() {
    if (m_headerOnly) return;
    if (m_record.received < m_wanted) throw ComLibException(9999);
}

// ---- recording, measurement, device state ----

CmdStartRecording::CmdStartRecording(Bytes header) : Scmd(0x3D, 0x00), m_header(std::move(header)) {
    m_busyStatus = SCMD_BUSY;
}

CmdSetTemperatureUnit::CmdSetTemperatureUnit(Shared<TemperatureUnit> unit) : Scmd(0x37, 0x00), m_unit(std::move(unit)) {
    m_busyStatus = SCMD_BUSY;
}

// An enum can carry a value outside its named ones after a cast. getSub would turn such a value
// into 0 and so select Celsius, which is why it is refused here.
void CmdSetTemperatureUnit::preExecute() {
    const TemperatureUnit u = need(m_unit, "setTemperatureUnit.unit");
    must(u == TemperatureUnit::Celsius || u == TemperatureUnit::Fahrenheit, "setTemperatureUnit.unit");
}

// The unit travels in the sub code, not in the data: 1 for Fahrenheit, otherwise 0.
uint8_t CmdSetTemperatureUnit::getSub() { return m_unit && *m_unit == TemperatureUnit::Fahrenheit ? 1 : 0; }

CmdGetLog::CmdGetLog() : Scmd(0x6B, 0x00) { m_busyStatus = SCMD_BUSY; }

// Without clearing m_log a second run would append its parts to the old log.
void CmdGetLog::reset() {
    Scmd::reset();
    m_second = false;
    m_log.clear();
}

// The log comes in exactly two parts, so this is true after the first frame and false after the
// next. It also sets m_second, which makes it more than a plain query.
bool CmdGetLog::hasNextFrame(int mode) {
    m_second = mode == FRAME_FIRST;
    return m_second;
}

// Both parts must contain data; they are joined in order of arrival.
void CmdGetLog::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    if (m_rxData.empty()) throw ComLibException(40650);
    m_log.insert(m_log.end(), m_rxData.begin(), m_rxData.end());
}

CmdInitDevSettings::CmdInitDevSettings(uint8_t mode) : Scmd(0xC4, mode) {
    m_busyStatus = SCMD_BUSY;
    m_responseTimeout = 10000;
}

// The mode is sent unchanged as the sub code, so it is limited to the two accepted values, 0 and
// 0x1B.
void CmdInitDevSettings::preExecute() {
    if (m_sub != 0 && m_sub != 0x1B) throw ArgException(IllegalValue, "initDevSettings.mode");
}

// ---- alarm limits, max/min, calibration ----

CmdSetWarningSettings::CmdSetWarningSettings() : Scmd(0x36, 0x01) { m_busyStatus = SCMD_BUSY; }

// All fields must be set, because DoCreateData writes zeros for a missing one and the logger could
// not tell that from a real limit of 0. The mode must be below 8 as it has just three bits in the
// frame.
void CmdSetWarningSettings::preExecute() {
    must(need(warnVaccineMode, "setWarningSettings.warnVaccineMode") < 8, "setWarningSettings.warnVaccineMode");
    need(warnUnit, "setWarningSettings.warnUnit");
    need(warnBattery, "setWarningSettings.warnBattery");
    need(warnCh1LowerLimit, "setWarningSettings.warnCh1LowerLimit");
    need(warnCh1UpperLimit, "setWarningSettings.warnCh1UpperLimit");
    need(warnCh1Sensor, "setWarningSettings.warnCh1Sensor");
    need(warnCh2LowerLimit, "setWarningSettings.warnCh2LowerLimit");
    need(warnCh2UpperLimit, "setWarningSettings.warnCh2UpperLimit");
    need(warnCh2Sensor, "setWarningSettings.warnCh2Sensor");
    need(ch1JudgeTime, "setWarningSettings.ch1JudgeTime");
    need(ch1LowerLimit, "setWarningSettings.ch1LowerLimit");
    need(ch1UpperLimit, "setWarningSettings.ch1UpperLimit");
    need(ch2JudgeTime, "setWarningSettings.ch2JudgeTime");
    need(ch2LowerLimit, "setWarningSettings.ch2LowerLimit");
    need(ch2UpperLimit, "setWarningSettings.ch2UpperLimit");
}

// Two flag bytes are followed by one 8-byte group per channel, at 2 to 9 and 10 to 17: a 32-bit
// judge time, then the lower and the upper limit with 16 bits each.
Bytes CmdSetWarningSettings::DoCreateData(int) {
    Bytes d(18, 0);
    auto bit = [](const Shared<bool>& b, int n) { return b && *b ? uint8_t(1u << n) : uint8_t(0); };
    // The mode takes bits 0 to 2, the unit flag bit 3 and the battery flag bit 5. Mode 5 with both
    // flags set gives 0x2D.
    d[0] = uint8_t((warnVaccineMode ? *warnVaccineMode & 7 : 0) | bit(warnUnit, 3) | bit(warnBattery, 5));
    d[1] = uint8_t(bit(warnCh1LowerLimit, 0) | bit(warnCh1UpperLimit, 1) | bit(warnCh1Sensor, 2) |
                   bit(warnCh2LowerLimit, 3) | bit(warnCh2UpperLimit, 4) | bit(warnCh2Sensor, 5));
    if (ch1JudgeTime) putLe32(&d[2], *ch1JudgeTime);
    if (ch1LowerLimit) putLe16(&d[6], *ch1LowerLimit);
    if (ch1UpperLimit) putLe16(&d[8], *ch1UpperLimit);
    if (ch2JudgeTime) putLe32(&d[10], *ch2JudgeTime);
    if (ch2LowerLimit) putLe16(&d[14], *ch2LowerLimit);
    if (ch2UpperLimit) putLe16(&d[16], *ch2UpperLimit);
    return d;
}

CmdSetMinMaxResetTimer::CmdSetMinMaxResetTimer(uint32_t index, Shared<DataMinMaxResetTimer> timer)
    : Scmd(0x2E, uint8_t(index + 1)), m_index(index), m_timer(std::move(timer)) {
    m_busyStatus = SCMD_BUSY;
}

// The index is tested as the full 32-bit value, since the sub code made from it in the constructor
// has only 8 bits.
void CmdSetMinMaxResetTimer::preExecute() {
    must(m_index <= 1, "setMinMaxResetTimer.index");
    const DataMinMaxResetTimer& t = need(m_timer, "setMinMaxResetTimer.timer");
    must(t.mode <= 3, "setMinMaxResetTimer.timer.mode");
    must(t.target <= 2, "setMinMaxResetTimer.timer.target");
}

// Index 0 is sent as sub code 1 and index 1 as sub code 2, set again before the frame is built.
Bytes CmdSetMinMaxResetTimer::createFrame(int mode) {
    m_sub = m_index == 0 ? 1 : 2;
    return Scmd::createFrame(mode);
}

Bytes CmdSetMinMaxResetTimer::DoCreateData(int) {
    Bytes d(6, 0);
    if (!m_timer) return d;
    const DataMinMaxResetTimer& t = *m_timer;
    // The time goes out from the smallest unit up: second, minute, hour.
    d = {uint8_t(t.mode), uint8_t(t.target), uint8_t(t.second), uint8_t(t.minute), uint8_t(t.hour), uint8_t(t.sixth)};
    return d;
}

CmdSetAdjustment::CmdSetAdjustment() : Scmd(0x52, 0x00) { m_busyStatus = SCMD_BUSY; }

void CmdSetAdjustment::preExecute() {
    need(time, "setAdjustment.time");
    need(slope1, "setAdjustment.slope1");
    need(intercept1, "setAdjustment.intercept1");
    need(slope2, "setAdjustment.slope2");
    need(intercept2, "setAdjustment.intercept2");
}

// The casts to uint16_t keep the two's-complement pattern of negative values, so an intercept of
// -5 goes out as the bytes FB FF.
Bytes CmdSetAdjustment::DoCreateData(int) {
    Bytes d(12, 0);
    if (time) putLe32(&d[0], *time);
    if (slope1) putLe16(&d[4], uint16_t(*slope1));
    if (intercept1) putLe16(&d[6], uint16_t(*intercept1));
    if (slope2) putLe16(&d[8], uint16_t(*slope2));
    if (intercept2) putLe16(&d[10], uint16_t(*intercept2));
    return d;
}

// ---- identity, clock, SNTP, passcode ----

CmdSetNames::CmdSetNames() : Scmd(0x56, 0x01) { m_busyStatus = SCMD_BUSY; }

// The limits equal the field widths in DoCreateData, so an accepted name is never cut. They count
// bytes, so a character encoded in several bytes uses up more of the room.
void CmdSetNames::preExecute() {
    must(need(deviceName, "setNames.deviceName").size() <= 26, "setNames.deviceName");
    must(need(groupName, "setNames.groupName").size() <= 16, "setNames.groupName");
    must(need(ch1Name, "setNames.ch1Name").size() <= 16, "setNames.ch1Name");
    must(need(ch2Name, "setNames.ch2Name").size() <= 16, "setNames.ch2Name");
}

// The fields start at 0, 26, 42 and 58 and add up to 26 + 3 * 16 = 74 bytes.
Bytes CmdSetNames::DoCreateData(int) {
    Bytes d(74, 0);
    if (deviceName) putText(d, 0, *deviceName, 26);
    if (groupName) putText(d, 26, *groupName, 16);
    if (ch1Name) putText(d, 42, *ch1Name, 16);
    if (ch2Name) putText(d, 58, *ch2Name, 16);
    return d;
}

CmdSetAdjustmentHistory::CmdSetAdjustmentHistory(Shared<Bytes> data) : Scmd(0x61, 0x00), m_data(std::move(data)) {
    m_busyStatus = SCMD_BUSY;
}

// The block is sent exactly as given, so it must have the same size as the one that
// CmdGetAdjustmentHistory works with.
void CmdSetAdjustmentHistory::preExecute() {
    must(need(m_data, "setAdjustmentHistory.data").size() == CmdGetAdjustmentHistory::kSize,
         "setAdjustmentHistory.data");
}

Bytes CmdSetAdjustmentHistory::DoCreateData(int) {
    return m_data ? *m_data : Bytes(CmdGetAdjustmentHistory::kSize, 0);
}

CmdSetTime::CmdSetTime() : Scmd(0x6F, 0x00) { m_busyStatus = SCMD_BUSY; }

// The year range is what lets DoCreateData send the year in one byte with the values 0 to 99.
void CmdSetTime::preExecute() {
    const int y = need(year, "setTime.year");
    must(y >= 2000 && y <= 2099, "setTime.year");
    const int mo = need(month, "setTime.month");
    must(mo >= 1 && mo <= 12, "setTime.month");
    const int d = need(day, "setTime.day");
    must(d >= 1 && d <= 31, "setTime.day");
    const int h = need(hour, "setTime.hour");
    must(h >= 0 && h <= 23, "setTime.hour");
    const int mi = need(minute, "setTime.minute");
    must(mi >= 0 && mi <= 59, "setTime.minute");
    const int s = need(second, "setTime.second");
    must(s >= 0 && s <= 59, "setTime.second");
}

// For 2024 the sum is 2072, and modulo 256 that leaves 24; 2099 leaves 99. An unset field is sent
// as 0.
Bytes CmdSetTime::DoCreateData(int) {
    auto v = [](const Shared<int>& p) { return p ? uint8_t(*p) : uint8_t(0); };
    // The full year plus 48, modulo 256: the year minus 2000 for 2000 to 2099.
    return {uint8_t(year ? (*year + 48) & 0xFF : 0), v(month), v(day), v(hour), v(minute), v(second)};
}

CmdGetEEPROM::CmdGetEEPROM(uint32_t blockNum) : Scmd(0x6D, uint8_t(blockNum)), m_blockNum(blockNum) {
    m_busyStatus = SCMD_BUSY;
}

// Tests the full block number, not the sub code: 256 would be shortened to sub code 0 and read the
// wrong block.
void CmdGetEEPROM::preExecute() { must(m_blockNum < 10, "getEEPROM.blockNum"); }

// The exact block size is what allows derived commands to cut out their records with kept() at
// fixed offsets.
void CmdGetEEPROM::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    if (m_rxData.size() != kBlockSize) throw ComLibException(40200);
}

// Copies the half-open range from from up to, but not including, to. The caller must keep from <=
// to <= the size of the last reply.
Bytes CmdGetEEPROM::kept(size_t from, size_t to) const {
    return Bytes(m_rxData.begin() + long(from), m_rxData.begin() + long(to));
}

CmdPermission::CmdPermission(int mode) : Scmd(0x50, mode == 1 ? 0x1B : 0x00), m_mode(mode) {
    m_busyStatus = SCMD_BUSY;
}

CmdSetTimeInfo::CmdSetTimeInfo() : Scmd(0x6C, 0x1B) { m_busyStatus = SCMD_BUSY; }

void CmdSetTimeInfo::preExecute() {
    need(timeDiff, "setTimeInfo.timeDiff");
    need(dayLight, "setTimeInfo.dayLight");
    need(dayLightVal, "setTimeInfo.dayLightVal");
}

// As in the other 0x6C writes, the data begins with the address to write to, here 0x0080. Six
// bytes follow: the time difference, the daylight flag, a zero byte and the daylight value.
Bytes CmdSetTimeInfo::DoCreateData(int) {
    Bytes d;
    appendLe16(d, 0x0080);
    appendLe16(d, uint16_t(timeDiff ? *timeDiff : 0));
    d.push_back(dayLight && *dayLight ? 1 : 0);
    d.push_back(0);
    appendLe16(d, uint16_t(dayLightVal ? *dayLightVal : 0));
    return d;
}

CmdSetSntpInfo::CmdSetSntpInfo() : Scmd(0x6C, 0x1B) { m_busyStatus = SCMD_BUSY; }

// The address limit is the width of the text field in DoCreateData: 66 bytes less two for the
// target address and two for the enable value.
void CmdSetSntpInfo::preExecute() {
    need(enable, "setSntpInfo.enable");
    must(need(addr, "setSntpInfo.addr").size() <= 62, "setSntpInfo.addr");
}

Bytes CmdSetSntpInfo::DoCreateData(int) {
    Bytes d(66, 0);
    putLe16(&d[0], 0x0180);
    putLe16(&d[2], enable && *enable ? 1 : 0);
    if (addr) putText(d, 4, *addr, 62);
    return d;
}

CmdSetBlePasscode::CmdSetBlePasscode(Shared<uint32_t> passcode) : Scmd(0x75, 0x00), m_passcode(std::move(passcode)) {
    m_busyStatus = SCMD_BUSY;
}

// DoCreateData would send passcode 0 for an unset one, so a missing value has to be stopped here.
void CmdSetBlePasscode::preExecute() { need(m_passcode, "setBlePasscode"); }

Bytes CmdSetBlePasscode::DoCreateData(int) {
    Bytes d;
    appendLe32(d, m_passcode ? *m_passcode : 0);
    return d;
}

// ---- upload and network ----

void CmdGetUploadInfo::parseFrame(int mode, const Bytes& received) {
    CmdGetEEPROM::parseFrame(mode, received);
    // CmdSetUploadInfo also runs this step for its first frame, to get the record that it then
    // changes.
    m_record = kept(kFrom, kTo);
}

void CmdGetUploadInfo2::parseFrame(int mode, const Bytes& received) {
    CmdGetEEPROM::parseFrame(mode, received);
    m_record = kept(kFrom, kTo);
}

void CmdGetUploadAddr::parseFrame(int mode, const Bytes& received) {
    CmdGetEEPROM::parseFrame(mode, received);
    m_record = kept(0, 128);
}

// Blocks 2 to 4 correspond to the addresses 0x0200, 0x0300 and 0x0400 that CmdSetWirelessLan
// writes to. The test is on the block number, not on an index from 0.
void CmdGetWirelessLan::preExecute() { must(m_blockNum >= 2 && m_blockNum <= 4, "getWirelessLan.index"); }

void CmdGetWirelessLan::parseFrame(int mode, const Bytes& received) {
    CmdGetEEPROM::parseFrame(mode, received);
    m_record = kept(0, 128);
}

// Uses the same three blocks as CmdGetWirelessLan but takes bytes 128 to 255, in line with the
// addresses from 0x0280 on that CmdSetProxy writes to.
void CmdGetProxy::preExecute() { must(m_blockNum >= 2 && m_blockNum <= 4, "getProxy.index"); }

void CmdGetProxy::parseFrame(int mode, const Bytes& received) {
    CmdGetEEPROM::parseFrame(mode, received);
    m_record = kept(128, 256);
}

namespace {

constexpr uint32_t kMaxSeconds = 86400;

// Frame 1 reads block 0, frame 2 writes the record back at 0x00C0.
void setReadThenWrite(uint8_t& cmd, uint8_t& sub, int mode) {
    cmd = mode == FRAME_FIRST ? 0x6D : 0x6C;
    sub = mode == FRAME_FIRST ? 0x00 : 0x1B;
}

}  // namespace

// The interval must be set in any case, but its range of 1 to 86400 counts only while regular
// upload is on, so 0 is accepted when it is off. Event times may run from 0 to 86400, both
// included.
void CmdSetUploadInfo::preExecute() {
    const bool regular = need(enableRegularUpload, "setUploadInfo.enableRegularUpload");
    need(enableScheduleUpload, "setUploadInfo.enableScheduleUpload");
    const uint32_t i = need(interval, "setUploadInfo.interval");
    if (regular) must(i >= 1 && i <= kMaxSeconds, "setUploadInfo.interval");
    static const char* const names[8] = {"setUploadInfo.eventTime1", "setUploadInfo.eventTime2",
                                          "setUploadInfo.eventTime3", "setUploadInfo.eventTime4",
                                          "setUploadInfo.eventTime5", "setUploadInfo.eventTime6",
                                          "setUploadInfo.eventTime7", "setUploadInfo.eventTime8"};
    for (int k = 0; k < 8; ++k) must(need(eventTime[k], names[k]) <= kMaxSeconds, names[k]);
}

Bytes CmdSetUploadInfo::createFrame(int mode) {
    setReadThenWrite(m_cmd, m_sub, mode);
    return Scmd::createFrame(mode);
}

// The first reply is a memory block, so it goes through CmdGetUploadInfo, which checks its size
// and fills m_record. The reply to the write is not held to that size and leaves m_record alone.
void CmdSetUploadInfo::parseFrame(int mode, const Bytes& received) {
    if (mode == FRAME_FIRST) CmdGetUploadInfo::parseFrame(mode, received);
    else Scmd::parseFrame(mode, received);
}

Bytes CmdSetUploadInfo::DoCreateData(int mode) {
    if (mode == FRAME_FIRST) return Bytes(4, 0);
    // Starting from the record just read preserves the bytes that this command does not set, such
    // as 2 and 3. A record built from zeros would erase them in the logger.
    Bytes rec = m_record;
    rec.resize(kTo - kFrom, 0);
    rec[0] = enableRegularUpload && *enableRegularUpload ? 1 : 0;
    rec[1] = enableScheduleUpload && *enableScheduleUpload ? 1 : 0;
    putLe32(&rec[4], interval ? *interval : 0);
    // The eight event times take four bytes each, the first at offset 8 and the last at 36 to 39.
    for (int k = 0; k < 8; ++k) putLe32(&rec[8 + 4 * k], eventTime[k] ? *eventTime[k] : 0);
    Bytes d;
    appendLe16(d, 0x00C0);
    d.insert(d.end(), rec.begin(), rec.end());
    return d;
}

// As in CmdSetUploadInfo, the interval's range applies only while regular upload is on. The four
// pause values must be set but may have any value.
void CmdSetUploadInfo2::preExecute() {
    const bool regular = need(enableRegularUpload, "setUploadInfo2.enableRegularUpload");
    const uint32_t i = need(interval, "setUploadInfo2.interval");
    if (regular) must(i >= 1 && i <= kMaxSeconds, "setUploadInfo2.interval");
    need(pauseStart1, "setUploadInfo2.pauseStart1");
    need(pauseEnd1, "setUploadInfo2.pauseEnd1");
    need(pauseStart2, "setUploadInfo2.pauseStart2");
    need(pauseEnd2, "setUploadInfo2.pauseEnd2");
}

Bytes CmdSetUploadInfo2::createFrame(int mode) {
    setReadThenWrite(m_cmd, m_sub, mode);
    return Scmd::createFrame(mode);
}

void CmdSetUploadInfo2::parseFrame(int mode, const Bytes& received) {
    if (mode == FRAME_FIRST) CmdGetUploadInfo2::parseFrame(mode, received);
    else Scmd::parseFrame(mode, received);
}

// Writes to the same address as CmdSetUploadInfo but changes other bytes. The schedule flag in
// byte 1 and the event times in bytes 8 to 39 go back as they were read, so the two commands do
// not undo each other's settings.
Bytes CmdSetUploadInfo2::DoCreateData(int mode) {
    if (mode == FRAME_FIRST) return Bytes(4, 0);
    Bytes rec = m_record;
    rec.resize(kTo - kFrom, 0);
    rec[0] = enableRegularUpload && *enableRegularUpload ? 1 : 0;
    putLe32(&rec[4], interval ? *interval : 0);
    putLe16(&rec[40], pauseStart1 ? *pauseStart1 : 0);
    putLe16(&rec[42], pauseEnd1 ? *pauseEnd1 : 0);
    putLe16(&rec[44], pauseStart2 ? *pauseStart2 : 0);
    putLe16(&rec[46], pauseEnd2 ? *pauseEnd2 : 0);
    Bytes d;
    appendLe16(d, 0x00C0);
    d.insert(d.end(), rec.begin(), rec.end());
    return d;
}

CmdSetUploadAddr::CmdSetUploadAddr() : Scmd(0x6C, 0x1B) { m_busyStatus = SCMD_BUSY; }

// The address may take 124 bytes because the last four of the 128-byte record hold the number and
// the port.
void CmdSetUploadAddr::preExecute() {
    must(need(addr, "setUploadAddr.addr").size() <= 124, "setUploadAddr.addr");
    need(num, "setUploadAddr.num");
    need(port, "setUploadAddr.port");
}

// The two leading address bytes shift the whole record, so the port at record offset 126 lands at
// d[128].
Bytes CmdSetUploadAddr::DoCreateData(int) {
    Bytes d(2 + 128, 0);
    putLe16(&d[0], 0x0100);
    if (addr) putText(d, 2, *addr, 124);
    putLe16(&d[2 + 124], num ? *num : 0);
    putLe16(&d[2 + 126], port ? *port : 0);
    return d;
}

CmdSetProxy::CmdSetProxy() : Scmd(0x6C, 0x1B) { m_busyStatus = SCMD_BUSY; }

// The number selects the place to write to and is not part of the record, which leaves 126 bytes
// for the address before the port.
void CmdSetProxy::preExecute() {
    must(need(num, "setProxy.num") < 3, "setProxy.num");
    must(need(addr, "setProxy.addr").size() <= 126, "setProxy.addr");
    need(port, "setProxy.port");
}

Bytes CmdSetProxy::DoCreateData(int) {
    static const uint16_t kAddress[3] = {0x0280, 0x0380, 0x0480};
    const int n = num ? *num : 0;
    Bytes d(2 + 128, 0);
    // An index outside the table falls back to the first entry, so the table is never read out of
    // bounds.
    putLe16(&d[0], n >= 0 && n < 3 ? kAddress[n] : kAddress[0]);
    if (addr) putText(d, 2, *addr, 126);
    putLe16(&d[2 + 126], port ? *port : 0);
    return d;
}

// Has to come before toBytes, which cuts long texts and replaces unset fields by zero without
// reporting it. The user must be set in all modes, although it is sent just for security 3 and 4.
void DataWirelessLanSend::check() const {
    need(enable, "DataWirelessLanSend.enable");
    must(need(ssid, "DataWirelessLanSend.ssid").size() <= 32, "DataWirelessLanSend.ssid");
    const int sec = need(security, "DataWirelessLanSend.security");
    must(sec >= 0 && sec < 5, "DataWirelessLanSend.security");
    must(need(ch, "DataWirelessLanSend.ch") < 15, "DataWirelessLanSend.ch");
    must(need(user, "DataWirelessLanSend.user").size() <= 32, "DataWirelessLanSend.user");
    // With security 3 and 4 the 64 bytes at the end are shared by user and password, 32 each;
    // otherwise the password has them all. toBytes must use the same split.
    const size_t room = sec == 3 || sec == 4 ? 32 : 64;
    must(need(password, "DataWirelessLanSend.password").size() <= room, "DataWirelessLanSend.password");
    need(dhcp, "DataWirelessLanSend.dhcp");
    need(ipAddr, "DataWirelessLanSend.ipAddr");
    need(subnet, "DataWirelessLanSend.subnet");
    need(gateway, "DataWirelessLanSend.gateway");
    need(dns1, "DataWirelessLanSend.dns1");
    need(dns2, "DataWirelessLanSend.dns2");
    need(proxy, "DataWirelessLanSend.proxy");
}

// The lengths of the network name and the password go out in bytes 1 and 35 beside the texts, so a
// text that fills its field still has a known end.
Bytes DataWirelessLanSend::toBytes() const {
    Bytes d(kSize, 0);
    auto flag = [](const Shared<bool>& b) { return b && *b ? uint8_t(1) : uint8_t(0); };
    const std::string s = ssid ? *ssid : std::string();
    const std::string u = user ? *user : std::string();
    const std::string p = password ? *password : std::string();
    const int sec = security ? *security : 0;
    const bool enterprise = sec == 3 || sec == 4;
    d[0] = flag(enable);
    d[1] = uint8_t(std::min<size_t>(s.size(), 32));
    putText(d, 2, s, 32);
    d[34] = uint8_t(sec);
    d[35] = uint8_t(std::min<size_t>(p.size(), enterprise ? 32 : 64));
    d[36] = ch ? *ch : 0;
    d[37] = flag(dhcp);
    const Shared<uint32_t>* addresses[5] = {&ipAddr, &subnet, &gateway, &dns1, &dns2};
    // The five addresses lie at 38, 42, 46, 50 and 54, which ends them right before the proxy flag
    // at 58.
    for (int k = 0; k < 5; ++k) putLe32(&d[38 + 4 * k], *addresses[k] ? **addresses[k] : 0);
    d[58] = flag(proxy);
    if (enterprise) {
        putText(d, 64, u, 32);
        putText(d, 96, p, 32);
    } else {
        putText(d, 64, p, 64);
    }
    return d;
}

CmdSetWirelessLan::CmdSetWirelessLan(Shared<int> index, Shared<DataWirelessLanSend> data)
    : Scmd(0x6C, 0x1B), m_index(std::move(index)), m_data(std::move(data)) {
    m_busyStatus = SCMD_BUSY;
}

void CmdSetWirelessLan::preExecute() {
    const int i = need(m_index, "setWirelessLan.index");
    must(i >= 0 && i < 3, "setWirelessLan.index");
    // The record checks its own fields, so a failure there is reported under a DataWirelessLanSend
    // name.
    need(m_data, "setWirelessLan.data").check();
}

Bytes CmdSetWirelessLan::DoCreateData(int) {
    static const uint16_t kAddress[3] = {0x0200, 0x0300, 0x0400};
    const int i = m_index ? *m_index : 0;
    Bytes d;
    appendLe16(d, i >= 0 && i < 3 ? kAddress[i] : kAddress[0]);
    const Bytes rec = m_data ? m_data->toBytes() : Bytes(DataWirelessLanSend::kSize, 0);
    d.insert(d.end(), rec.begin(), rec.end());
    return d;
}

// ---- certificates, access points, connection test ----

CmdGetScanApResult::CmdGetScanApResult() : Scmd(0x7B, 0x00) {
    m_busyStatus = SCMD_BUSY;
    m_responseTimeout = 10000;
}

// The time window starts at the reset, so a reused command gets a fresh deadline along with an
// empty list.
void CmdGetScanApResult::reset() {
    Scmd::reset();
    m_deadline = qx::time::clock().wallSeconds() + m_window;
    m_finished = false;
    m_list.clear();
}

// The pieces are joined into one text, and an empty reply marks the end of the list.
void CmdGetScanApResult::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    m_list.append(m_rxData.begin(), m_rxData.end());
    m_finished = m_rxData.empty();
}

// Ends with the empty reply or with the window, whichever comes first; what has been gathered
// stays in m_list. The deadline is looked at between frames, so it does not cut off a reply that
// is being awaited.
bool CmdGetScanApResult::hasNextFrame(int) {
    return !m_finished && qx::time::clock().wallSeconds() < m_deadline;
}

CmdUploadStart::CmdUploadStart(uint8_t setNo) : Scmd(0x79, 0x00), m_setNo(setNo) { m_busyStatus = SCMD_BUSY; }

Bytes CmdUploadStart::DoCreateData(int) { return {m_setNo, 0, 0, 0}; }

CmdGetCertTable::CmdGetCertTable(Shared<int> num) : Scmd(0xCB, 0x00), m_num(std::move(num)) {
    m_busyStatus = SCMD_BUSY;
}

void CmdGetCertTable::reset() {
    Scmd::reset();
    m_table.clear();
    m_information.clear();
}

// The table is asked for with 0xCB, then the information with 0xCE.
Bytes CmdGetCertTable::createFrame(int mode) {
    m_cmd = mode == FRAME_FIRST ? 0xCB : 0xCE;
    return Scmd::createFrame(mode);
}

// The table must have at least kTableSize bytes, while the information is taken at whatever length
// it has, even empty.
void CmdGetCertTable::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    if (mode == FRAME_FIRST) {
        if (m_rxData.size() < kTableSize) throw ComLibException(40700);
        m_table = m_rxData;
    } else {
        m_information = m_rxData;
    }
}

Bytes CmdGetCertTable::DoCreateData(int) {
    Bytes d;
    appendLe16(d, uint16_t(m_num ? *m_num : 0));
    d.push_back(0);
    d.push_back(0);
    return d;
}

void CmdGetCertTable2::preExecute() { must(isCertSlot(need(m_num, "getCertTable2.num")), "getCertTable2.num"); }

// Reads just the table, and a short one has its own error number, apart from that of
// CmdGetCertTable.
void CmdGetCertTable2::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    if (m_rxData.size() < kTableSize) throw ComLibException(40750);
    m_table = m_rxData;
}

CmdSetCertTable::CmdSetCertTable(Shared<int> num, Shared<Bytes> data)
    : Scmd(0xCC, 0x00), m_num(std::move(num)), m_data(std::move(data)) {
    m_busyStatus = SCMD_BUSY;
}

// The table must have exactly 64 bytes, as DoCreateData appends it without a length.
void CmdSetCertTable::preExecute() {
    must(need(m_num, "setCertTable.num") > 0, "setCertTable.num");
    must(need(m_data, "setCertTable.data").size() == 64, "setCertTable.data");
}

Bytes CmdSetCertTable::DoCreateData(int) {
    Bytes d;
    appendLe16(d, uint16_t(m_num ? *m_num : 0));
    if (m_data) d.insert(d.end(), m_data->begin(), m_data->end());
    return d;
}

CmdSetCertificate::CmdSetCertificate(Shared<int> num, Shared<Bytes> certData)
    : Scmd(0xCA, 0x00), m_num(std::move(num)), m_certData(std::move(certData)) {
    m_busyStatus = SCMD_BUSY;
    m_responseTimeout = 5000;
}

void CmdSetCertificate::preExecute() {
    must(need(m_num, "setCertificate.num") > 0, "setCertificate.num");
    must(need(m_certData, "setCertificate.certData").size() <= kMaxSize, "setCertificate.certData");
}

// The counter selects the chunk to send, so a second run without this would start after the end of
// the certificate.
void CmdSetCertificate::reset() {
    Scmd::reset();
    m_counter = 0;
}

// Both ends are clamped to the size, so a counter past the end gives an empty chunk. For kChunk +
// 10 bytes, counter 0 gives kChunk bytes, counter 1 the last 10 and counter 2 none.
Bytes CmdSetCertificate::chunk() const {
    // One branch is a temporary, so the whole expression yields a temporary copy, and the const
    // reference keeps it alive until the function returns.
    const Bytes& c = m_certData ? *m_certData : Bytes();
    const size_t from = std::min(c.size(), size_t(m_counter) * kChunk);
    const size_t to = std::min(c.size(), from + kChunk);
    return Bytes(c.begin() + long(from), c.begin() + long(to));
}

Bytes CmdSetCertificate::createFrame(int mode) {
    const size_t size = m_certData ? m_certData->size() : 0;
    const size_t left = size - std::min(size, size_t(m_counter) * kChunk);
    // 2 marks the last frame, 0 the first of several and 1 those between. The last frame is tested
    // first, so a certificate that fits in one frame is sent as 2. A size of 2 * kChunk + 1 gives
    // 0, 1, 2.
    m_sub = left <= kChunk ? 2 : (m_counter == 0 ? 0 : 1);
    return Scmd::createFrame(mode);
}

// The counter moves on only after the base has accepted the reply, so a failed frame does not
// count as sent.
void CmdSetCertificate::parseFrame(int mode, const Bytes& received) {
    Scmd::parseFrame(mode, received);
    ++m_counter;
}

// Relies on the counter that parseFrame has just raised. A size of exactly kChunk gives false
// after one frame, so no empty frame follows.
bool CmdSetCertificate::hasNextFrame(int) {
    return size_t(m_counter) * kChunk < (m_certData ? m_certData->size() : 0);
}

// The frame carries the number, the chunk counter and the size of the whole certificate, not of
// the chunk, followed by the chunk itself.
Bytes CmdSetCertificate::DoCreateData(int) {
    Bytes d;
    appendLe16(d, uint16_t(m_num ? *m_num : 0));
    appendLe16(d, m_counter);
    appendLe16(d, uint16_t(m_certData ? m_certData->size() : 0));
    const Bytes c = chunk();
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

CmdSetCertificate2::CmdSetCertificate2(Shared<int> num, Shared<Bytes> certData, Shared<Bytes> previewData)
    : CmdSetCertificate(std::move(num), std::move(certData)), m_previewData(std::move(previewData)) {}

// Replaces the base check and does not call it: the number must be one of the four slots here, not
// merely positive.
void CmdSetCertificate2::preExecute() {
    must(isCertSlot(need(m_num, "setCertificate2.num")), "setCertificate2.num");
    must(need(m_certData, "setCertificate2.certData").size() <= kMaxSize, "setCertificate2.certData");
    must(need(m_previewData, "setCertificate2.previewData").size() == kPreviewSize, "setCertificate2.previewData");
}

Bytes CmdSetCertificate2::createFrame(int mode) {
    const size_t size = m_certData ? m_certData->size() : 0;
    // Uses 0 for the first of two frames and 2 for the last or only one; the middle value 1 of the
    // base class does not occur.
    m_sub = mode == FRAME_FIRST && size > kChunk ? 0 : 2;
    return Scmd::createFrame(mode);
}

bool CmdSetCertificate2::hasNextFrame(int mode) {
    return mode == FRAME_FIRST && (m_certData ? m_certData->size() : 0) > kChunk;
}

// The preview goes into both frames, between the number and the counter. When it is unset, zeros
// of the same length take its place, so the fields behind it keep their offsets.
Bytes CmdSetCertificate2::DoCreateData(int) {
    Bytes d;
    appendLe16(d, uint16_t(m_num ? *m_num : 0));
    if (m_previewData) d.insert(d.end(), m_previewData->begin(), m_previewData->end());
    else d.resize(d.size() + kPreviewSize, 0);
    appendLe16(d, m_counter);
    appendLe16(d, uint16_t(m_certData ? m_certData->size() : 0));
    const Bytes c = chunk();
    d.insert(d.end(), c.begin(), c.end());
    return d;
}

CmdDeleteCertificate::CmdDeleteCertificate(Shared<int> num) : Scmd(0xCD, 0x00), m_num(std::move(num)) {
    m_busyStatus = SCMD_BUSY;
}

// Restricts deletion to the four slots, so another certificate number is refused before a frame is
// built.
void CmdDeleteCertificate::preExecute() {
    must(isCertSlot(need(m_num, "deleteCertificate.num")), "deleteCertificate.num");
}

Bytes CmdDeleteCertificate::DoCreateData(int) {
    Bytes d;
    appendLe16(d, uint16_t(m_num ? *m_num : 0));
    d.push_back(0);
    d.push_back(0);
    return d;
}

}  // namespace Omvik
}  // namespace corvane::com
