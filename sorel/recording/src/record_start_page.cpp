/*
 * Drives the record start page: it reads one logger's settings into the controls, and starts or
 * stops recording on the selected loggers over USB or Bluetooth. Entries are copied out of the
 * shared g_deviceList, worked on while its mutex is free, and written back under it, so no
 * communication happens inside that lock; USB work holds the communication lock instead. A start
 * validates the page, asks for confirmation, then for each logger stops it, adjusts limits, sends
 * names and settings, and rereads its table before storing the entry. Failures gather in the
 * parallel vectors failed and results and are reported together after the loop.
 */
#include "sorel/recording/record_start_page.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>

#include <cstring>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "qxfl/QxFl.h"
#include "sorel/core/app_state.h"
#include "sorel/core/ble/ble_operations.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/dialog_helpers.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/textconv.h"
#include "sorel/core/usb_retry.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/recording/record_ble_ops.h"
#include "sorel/recording/src/page_device_list.h"
#include "sorel/shell/confirm_dialogs.h"
#include "usbcom/QxSorelComDevice.h"

using namespace qx::ui;

namespace sorel::recording {

namespace {

constexpr uint32_t kUsbTimeout = 2;
// A stop result that is not treated as a failure by the start run, which goes on to set up and
// start the logger. The stop run passes over it for Omvik models only.
constexpr int kUsbRefused = -11;
// Plays the same part on the Bluetooth road as kUsbRefused does on the USB road.
constexpr int kBleNotAvailable = -214;
// Put in all four limit values when a logger's limits could not be read.
constexpr uint16_t kNoLimit = 0xEEEE;

// Texts.
constexpr int kTextSelectOne = 2183;
constexpr int kTextSelect = 2197;
constexpr int kTextStartMethod = 2215;
constexpr int kTextForbidden = 2503;
constexpr int kTextOutsideCodePage = 2504;
constexpr int kTextGroupLabel = 2013;
constexpr int kTextDeviceLabel = 2001;
constexpr int kTextCh1Label = 2002;
constexpr int kTextCh2Label = 2003;
constexpr int kTextNameEmpty = 2196;
constexpr int kTextBadInterval = 2185;
constexpr int kTextStartPast = 2184;
constexpr int kTextStarted = 2186;
constexpr int kTextReserved = 2188;
constexpr int kTextAskStop = 2187;
constexpr int kTextStopped = 2189;
constexpr int kTextReceived = 2190;
constexpr int kTextManualStart = 2195;
constexpr int kTextCommFailed = 2060;
constexpr int kTextSorelNameLength = 2083;
constexpr int kTextNameLength = 2075;
constexpr int kTextNewerDeviceName = 2082;
constexpr int kTextEndless = 2614;

using namespace pagelist;

int64_t Now() { return qx::time::clock().wallSeconds(); }

// The start and stop commands' selection: false, its message shown, when no
// logger is connected or none is selected.
bool AnySelected(int& first) {
    // SelectedCount returns -1 after showing its own text, so only a count of 0 needs a message
    // here; otherwise the user would see two.
    const int count = SelectedCount(first);
    if (count == 0) messageBoxText(kTextSelect);
    return count > 0;
}

// Takes a snapshot so that a long loop over the loggers need not hold the list's lock. The list
// can change meanwhile, so the start and stop runs compare the serial at an index before they
// write back to it.
std::vector<int> SelectedIndexes() {
    std::lock_guard lock(DeviceListMutex());
    std::vector<int> out;
    for (size_t i = 0; i < g_deviceList.size(); ++i)
        if (g_deviceList[i].selected) out.push_back(int(i));
    return out;
}

// A typed name as the logger gets it (the start checks refused one the code
// page cannot hold).
std::string Ansi(const QString& s) { return TypedTextToAnsi(s.toStdU16String()).value_or(std::string()); }

QString DateTimeText(int64_t t) { return QString::fromStdString(FormatDateTime(t, -1, false)); }

// "Serial No. %08X\n%s\n\n%s": how a logger's own failure is told.
QString SerialFramed(uint32_t serial, const QString& what, const QString& text) {
    // Only the serial goes through the format; the other parts are joined on, so a percent sign in
    // a typed name is never read as a format code.
    return QString::asprintf("Serial No. %08X\n", serial) + what + "\n\n" + text;
}

QString FormatWithLabel(int textId, int labelId) {
    return LoadResString(textId).replace(QLatin1String("%s"), LoadResString(labelId));
}

// Unpacks one flag byte into six switches, three per channel in the order lower, upper, alarm.
// With f = 0x0B (bits 0, 1 and 3), channel 1 has both limits enabled and its alarm off, and
// channel 2 has only its lower limit enabled. The judge times in v[2] and v[5] are not stored
// here.
void StoreLimitsFromBlock(DeviceEntry& r, const recops::LimitBlock& b) {
    r.upperLimit[0] = b.v[0];
    r.lowerLimit[0] = b.v[1];
    r.upperLimit[1] = b.v[3];
    r.lowerLimit[1] = b.v[4];
    const uint8_t f = b.f[0];
    r.lowerEnabled[0] = f & 1;
    r.upperEnabled[0] = (f >> 1) & 1;
    r.alarmSwitch[0] = (f >> 2) & 1;
    r.lowerEnabled[1] = (f >> 3) & 1;
    r.upperEnabled[1] = (f >> 4) & 1;
    r.alarmSwitch[1] = (f >> 5) & 1;
    r.batteryAlarm = b.f[1];
    r.warnFlags[0] = b.f[3];
    r.warnFlags[1] = b.f[4];
    r.warnFlags[2] = b.f[5];
}

// Marks the values only; the enable and alarm switches keep what they held.
void SetNoLimits(DeviceEntry& w) {
    w.upperLimit[0] = w.lowerLimit[0] = w.upperLimit[1] = w.lowerLimit[1] = kNoLimit;
}

// The recording fields both generations keep.
void CopyCommonRow(DeviceEntry& r, const DeviceEntry& w) {
    // Names, limits, warning flags and the serial are left out on purpose of these row copies: w
    // may be an entry that holds only what the table read gave, and the list's own values must
    // survive.
    r.interval = w.interval;
    r.startTime = w.startTime;
    r.chType[0] = w.chType[0];
    r.chType[1] = w.chType[1];
    r.recordMode = w.recordMode;
    r.startMode = w.startMode;
    r.tableValue = w.tableValue;
    r.lcdDisplay = w.lcdDisplay;
}

// The newer generation's recording fields (USB road, and the Bluetooth road as well).
void CopyNewerRow(DeviceEntry& r, const DeviceEntry& w) {
    CopyCommonRow(r, w);
    r.sensorType[0] = w.sensorType[0];
    r.sensorType[1] = w.sensorType[1];
    r.readingCount = w.readingCount;
    r.recordingState = w.recordingState;
}

// The older table read gives no sensor types and no recording state, so the list keeps its own for
// those.
void CopyOlderRow(DeviceEntry& r, const DeviceEntry& w) {
    CopyCommonRow(r, w);
    r.tableWordA = w.tableWordA;
    r.readingCount = w.readingCount;
    r.tableWordC = w.tableWordC;
}

// The thirteen characters a name may not hold.
bool HasForbiddenChar(const QString& s) {
    static const QString chars = QStringLiteral("\\/:,;*?\"<>|&'");
    for (QChar c : s)
        if (chars.contains(c)) return true;
    return false;
}

}  // namespace

// ---- sensor types, names, small rules ----

int SensorCodeOfIndex(int index, bool newer) {
    // The array position is the position in the sensor combo, so the order of the codes must
    // follow the combo's items. Index 3 gives 10 for a newer logger and 6 for an older one. An
    // index out of range gives 0, which is also the newer code of index 0, so a caller that must
    // tell "nothing chosen" apart has to test the index itself.
    static constexpr int older[] = {1, 2, 3, 6, 4, 5};
    static constexpr int newerCodes[] = {0, 2, 4, 10, 6, 8};
    if (index < 0 || index > 5) return 0;
    return newer ? newerCodes[index] : older[index];
}

// The inverse by search, so the two directions cannot drift apart: code 6 is index 4 for a newer
// logger and index 3 for an older one. An unknown code falls back to index 0.
int SensorIndexOfCode(int code, bool newer) {
    for (int i = 0; i < 6; ++i)
        if (SensorCodeOfIndex(i, newer) == code) return i;
    return 0;
}

// Steps second by second from one minute ahead to the next local time whose minute is a multiple
// of ten. At 10:05:20 the search begins at 10:06:20 and gives 10:10:00; at 10:09:30 it begins at
// 10:10:30 and gives 10:20:00. Testing local time at each step keeps the result round in the
// user's own zone, and the guard ends the search after one day's worth of seconds.
int64_t DefaultScheduledStart(int64_t now) {
    int64_t t = now + 60;
    for (int guard = 0; guard < 24 * 3600; ++guard, ++t) {
        const qx::time::LocalTime lt = qx::time::toLocal(t);
        if (lt.minute % 10 == 0 && lt.second == 0) break;
    }
    return t;
}

// The whole field is zeroed first, so no rest of a longer old name stays behind the new one and
// the text is always terminated.
void CopyNameField(char* field, size_t fieldSize, const QString& text, size_t maxBytes) {
    std::memset(field, 0, fieldSize);
    if (fieldSize == 0) return;
    // Keeps one byte for the terminator: a 17-byte field with a limit of 16 can use all 16. The
    // test for size 0 must come before this, because 0 - 1 would wrap to a huge limit.
    maxBytes = std::min(maxBytes, fieldSize - 1);
    // The start checks refused a name the code page cannot hold.
    const std::string out =
        qx::text::cutAnsi(TypedTextToAnsi(text.toStdU16String()).value_or(std::string()), maxBytes);
    std::memcpy(field, out.data(), out.size());
}

// The length is bounded by the field, so a name that fills it without a terminating zero is still
// read correctly.
QString NameFieldText(const char* field, size_t fieldSize) {
    return QString::fromStdU16String(AnsiToWideCString(std::string_view(field, strnlen(field, fieldSize))));
}

// ---- the Bluetooth recording-settings read ----

int BleGetRecTbl_Omvik(uint32_t serial, DeviceEntry& out) {
    // Needs two reads: selector 1 gives the recording settings, selector 0 the block that settles
    // the channel types. The first nonzero result is returned at once. If the second read fails,
    // out already holds the values of the first, so it may be used only when the result is 0.
    uint8_t h[128] = {};
    int r = RunBleOperation(serial, recops::GetRecTbl(serial, 1, h));
    if (r != 0) return r;
    out.interval = qx::bytes::le16(h + 0);
    out.startTime = int64_t(qx::bytes::le32(h + 18));
    out.chType[0] = h[30];
    out.chType[1] = h[31];
    out.recordMode = h[41];
    out.startMode = h[40];
    out.tableValue = qx::bytes::le32(h + 26);
    out.lcdDisplay = h[3] & 0x3F;
    out.readingCount = qx::bytes::le16(h + 112);
    out.recordingState = h[2];
    // For other models the sensor types in out stay as the caller passed them.
    if (IsVelkorModel(serial)) {
        out.sensorType[0] = h[32];
        out.sensorType[1] = h[33];
    }
    uint8_t s[128] = {};
    r = RunBleOperation(serial, recops::GetRecTbl(serial, 0, s));
    if (r != 0) return r;
    // The top bit of byte 3 decides which temperature type is meant. With the bit set, types 0 and
    // 13 become 14; with it clear, both become 13. A type such as 5 passes through unchanged.
    const bool f = (s[3] & 0x80) != 0;
    auto temperature = [f](uint8_t type) -> uint8_t { return (type == 0 || type == 13) ? (f ? 14 : 13) : type; };
    out.chType[0] = temperature(out.chType[0]);
    // A Velkis logger takes its second channel type from this block instead of the first, and a 0
    // there is replaced by 208.
    if (IsVelkisModel(serial)) out.chType[1] = s[31] == 0 ? 208 : s[31];
    else out.chType[1] = temperature(out.chType[1]);
    return 0;
}

// ---- the page ----

CSettingsPage1::CSettingsPage1() : DialogProcedure(page1::kDialog) {
    // The page counts start modes its own way: 0 is scheduled, 1 immediate, 2 neither. A
    // DeviceEntry holds 1 for scheduled and 0 for immediate, so the two must be translated, never
    // copied. For recordMode the page has 0 for one-time, stored as 0x80, and 1 for endless,
    // stored as 0.
    startMode = 0;
    recordMode = 1;
    // The file library names the models the OEM way once the sheet is built.
    QxFlSetOEM(1);
}

CSettingsPage1::~CSettingsPage1() = default;

// Both pointers are borrowed. Either may be null, which is why the methods test them before use.
void CSettingsPage1::Attach(DialogContext* dialog, RecordStartWindows* windows) {
    dialog_ = dialog;
    windows_ = windows;
}

// Serves both directions: with saving the controls go into the members, otherwise the members go
// to the controls. Any updateData with true therefore overwrites members that were set but not yet
// shown.
void CSettingsPage1::exchange(DataExchange& dx) {
    dx.radio(page1::kScheduled, startMode);
    dx.radio(page1::kOneTime, recordMode);
    // The members are integers while a check box works on a bool, so the values pass through
    // locals and are written back only on a save.
    bool names = setNames != 0, vfc = vfcMode != 0;
    dx.check(page1::kSetNames, names);
    dx.check(page1::kVfcMode, vfc);
    dx.text(page1::kDeviceName, deviceName);
    dx.text(page1::kCh1Name, ch1Name);
    dx.text(page1::kCh2Name, ch2Name);
    dx.text(page1::kGroupName, groupName);
    dx.text(page1::kPresetUpper, presetUpperText);
    dx.text(page1::kPresetLower, presetLowerText);
    if (dx.saving()) {
        setNames = names ? 1 : 0;
        vfcMode = vfc ? 1 : 0;
        // A radio group with neither button checked keeps the page's "other" value.
        if (dx.dialog().radioIndex(page1::kScheduled) < 0) startMode = 2;
    }
}

void CSettingsPage1::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    const bool vfc = g_vfcMode;
    dialog.show(page1::kInterval, !vfc);
    dialog.show(page1::kVfcInterval, vfc);
    // Both interval combos get the same index although only one is visible, so switching the VFC
    // mode keeps the chosen interval.
    const int sixty = RecIntervalToIndex(60);
    dialog.setComboIndex(page1::kInterval, sixty);
    dialog.setComboIndex(page1::kVfcInterval, sixty);
    dialog.setComboIndex(page1::kSensor1, -1);
    dialog.setComboIndex(page1::kSensor2, -1);
    // Member and radio are set together before UpdateExpectedEnd runs below, because that method
    // first saves the controls into the members.
    startMode = 1;
    dialog.setRadioIndex(page1::kScheduled, 1);
    EnableStartPickers(startMode);
    SetDefaultStartTime();
    UpdateCurrentTime();
    UpdateExpectedEnd();
    // Set after UpdateExpectedEnd, whose save has just read this radio group before it had its
    // default.
    recordMode = 1;
    dialog.setRadioIndex(page1::kOneTime, 1);
    // From here on each tick refreshes the clock and the expected end. The id is kept so that
    // DestroyWindow knows there is a timer to stop.
    if (windows_) windows_->StartTimer(page1::kClockTimer, 1000);
    clockTimerId = page1::kClockTimer;
    if (windows_) {
        windows_->SetDateRange(qx::time::fromLocal(2000, 1, 1, 0, 0, 0), qx::time::fromLocal(2038, 1, 1, 0, 0, 0));
    }
    // Takes the mode from g_vfcMode again, since the save inside UpdateExpectedEnd has read the
    // check box into vfcMode before the box was set.
    UpdateIntervalCombo();
    {
        std::lock_guard lock(DeviceListMutex());
        // The first entry in the list decides for the whole page whether the VFC box is offered.
        // While the box is hidden, a record start turns the mode off.
        if (!g_deviceList.empty()) dialog.show(page1::kVfcMode, IsVfcCode(ModelCodeOfSerial(g_deviceList[0].serial)));
    }
    // The names' edits follow their check box.
    for (int id : {page1::kDeviceName, page1::kGroupName, page1::kCh1Name, page1::kCh2Name})
        dialog.enable(id, setNames != 0);
    LoadPresets();
    // LoadPresets returns early when the preset file cannot be opened, so the members are brought
    // to the controls here in either case.
    updateData(dialog, false);
}

void CSettingsPage1::DestroyWindow() {
    if (windows_ && clockTimerId) windows_->KillTimer(clockTimerId);
    // Clearing the id makes a second call do nothing.
    clockTimerId = 0;
}

void CSettingsPage1::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    switch (id) {
    case page1::kStart: OnRecordStartButton(); break;
    case page1::kStop: OnRecordStopButton(); break;
    case page1::kReceive: OnReceiveButton(); break;
    case page1::kHelp: ShowHelp(page1::kHelpTopic); break;
    case page1::kScheduled:
    case page1::kImmediate:
        // The radio's new state is only in the control, so it has to be saved before startMode can
        // decide about the pickers.
        updateData(dialog, true);
        EnableStartPickers(startMode);
        break;
    case page1::kSetNames:
        updateData(dialog, true);
        for (int e : {page1::kDeviceName, page1::kGroupName, page1::kCh1Name, page1::kCh2Name})
            dialog.enable(e, setNames != 0);
        // Asks for one delayed repaint; OnTimer stops this timer again at its first tick.
        if (!setNames && windows_) windows_->StartTimer(page1::kRepaintTimer, 300);
        break;
    case page1::kVfcMode:
        updateData(dialog, true);
        // Must be set before UpdateIntervalCombo, which copies g_vfcMode back into vfcMode and
        // would otherwise undo the click.
        g_vfcMode = vfcMode != 0;
        UpdateIntervalCombo();
        break;
    case page1::kInterval:
        // The visible combo writes its choice to the hidden one, here and in the case below, so
        // both hold the same index whenever the mode changes.
        if (code == Notify::SelChange) dialog.setComboIndex(page1::kVfcInterval, dialog.comboIndex(page1::kInterval));
        break;
    case page1::kVfcInterval:
        if (code == Notify::SelChange) dialog.setComboIndex(page1::kInterval, dialog.comboIndex(page1::kVfcInterval));
        break;
    // The preset group stays hidden and its controls have no handlers: the
    // presets are read at start and written by SavePresets only.
    default: break;
    }
}

bool CSettingsPage1::onHelp(DialogContext&) {
    ShowHelp(0);
    return true;
}

// Both timers refresh the clock and the end time. UpdateExpectedEnd also saves the controls, so
// the members follow what the user types about once a second.
void CSettingsPage1::OnTimer(int id) {
    UpdateCurrentTime();
    UpdateExpectedEnd();
    if (id == page1::kRepaintTimer && windows_) {
        // Stopped at its first tick, which makes the repaint a single one.
        windows_->KillTimer(page1::kRepaintTimer);
        windows_->Invalidate();
    }
}

void CSettingsPage1::OnContextMenu(QPoint global, bool keyboard) {
    if (!windows_) return;
    // A menu opened from the keyboard gets a fixed point just inside the page instead of the
    // reported position. The area test below still applies to it.
    if (keyboard) global = windows_->ClientOrigin() + QPoint(5, 5);
    if (!windows_->PointInMenuArea(global)) return;
    windows_->TrackContextMenu(page1::kContextMenu, global);
}

void CSettingsPage1::OnRButtonDown(bool shift) {
    if (shift) sorel::shell::CConfirmRecStart::WriteConfirmRecStartWarn(0);
}

// Marks the page as busy or free: its four buttons, the wait cursor and the main view. Each path
// that passes false must pass true before it returns, early returns included, or the main view
// stays disabled.
void CSettingsPage1::EnableControls(bool enable) {
    if (dialog_)
        for (int id : {page1::kStart, page1::kStop, page1::kReceive, page1::kWarnSettings}) dialog_->enable(id, enable);
    if (windows_) {
        windows_->SetWaitCursor(!enable);
        windows_->EnableMainView(enable);
    }
}

void CSettingsPage1::ShowSensorTypeGroup(bool show) {
    if (!dialog_) return;
    for (int id : {page1::kSensorGroup, page1::kSensorLabel1, page1::kSensorLabel2, page1::kSensor1, page1::kSensor2})
        dialog_->show(id, show);
    // An index of -1 means that no sensor is chosen, and BuildRecordSettings then leaves the
    // stored sensor type alone.
    if (show) {
        dialog_->setComboIndex(page1::kSensor1, -1);
        dialog_->setComboIndex(page1::kSensor2, -1);
    }
}

void CSettingsPage1::UpdateIntervalCombo() {
    // g_vfcMode leads and the member follows, also when there is no dialog yet.
    vfcMode = g_vfcMode ? 1 : 0;
    if (!dialog_) return;
    dialog_->show(page1::kVfcInterval, vfcMode != 0);
    dialog_->show(page1::kInterval, vfcMode == 0);
    dialog_->setChecked(page1::kVfcMode, vfcMode != 0);
}

void CSettingsPage1::PostRedrawDevice(int index) {
    // The leading colons are needed: without them the call would find this method again and
    // recurse without end.
    if (index >= 0) ::PostRedrawDevice(index);
}

void CSettingsPage1::EnableStartPickers(int mode) {
    if (!dialog_) return;
    dialog_->enable(page1::kDatePicker, mode == 0);
    dialog_->enable(page1::kTimePicker, mode == 0);
}

void CSettingsPage1::SetDefaultStartTime() {
    // The time picker gets the default start; the date picker, which would
    // otherwise show the first day of its range, the same day.
    if (windows_) windows_->SetPickers(DefaultScheduledStart(Now()), false);
}

void CSettingsPage1::UpdateCurrentTime() {
    if (!dialog_) return;
    const QString t = DateTimeText(Now());
    // The formatted text is split at its first blank into date and time. Without a blank the whole
    // text goes to the date field and the time stays empty.
    const int blank = int(t.indexOf(' '));
    dialog_->setText(page1::kCurrentDate, blank < 0 ? t : t.left(blank));
    dialog_->setText(page1::kCurrentTime, blank < 0 ? QString() : t.mid(blank + 1));
}

int CSettingsPage1::VisibleIntervalIndex() const {
    if (!dialog_) return -1;
    return dialog_->comboIndex(vfcMode ? page1::kVfcInterval : page1::kInterval);
}

// Works out when a one-time recording will be full. It saves the controls first, so the result
// follows the choices on the page, and any member not yet shown would be lost here. Endless
// recording and an empty list have no end to compute and show the endless text.
void CSettingsPage1::UpdateExpectedEnd() {
    if (!dialog_) return;
    updateData(*dialog_, true);
    bool empty;
    {
        std::lock_guard lock(DeviceListMutex());
        empty = g_deviceList.empty();
    }
    if (recordMode == 1 || empty) {
        dialog_->setText(page1::kEndTime, QString());
        dialog_->setText(page1::kEndDate, LoadResString(kTextEndless));
        return;
    }
    const int64_t interval = IndexToRecInterval(VisibleIntervalIndex());
    int64_t start = Now();
    // Only an immediate start counts from now; the scheduled mode and the "neither" mode both use
    // the pickers.
    if (startMode != 1 && windows_) start = PickersToTime(windows_->PickerDate(), windows_->PickerTime());
    int first = 0;
    Sync(first);
    // With several loggers and none selected, record 0 stands for them.
    std::optional<DeviceEntry> e = EntryAt(first);
    if (!e) e = EntryAt(0);
    // The number of intervals that fit, by generation. At 60 seconds a newer logger runs 29999 *
    // 60 = 1799940 seconds, which is 20 days, 19 hours and 59 minutes; an older one runs 7999 * 60
    // = 479940 seconds, or 5 days, 13 hours and 19 minutes.
    const int64_t capacity = e && IsNewer(e->serial) ? 29999 : 7999;
    const QString t = DateTimeText(start + interval * capacity);
    const int blank = int(t.indexOf(' '));
    dialog_->setText(page1::kEndDate, blank < 0 ? t : t.left(blank));
    dialog_->setText(page1::kEndTime, blank < 0 ? QString() : t.mid(blank + 1));
}

// ---- presets ----

QString CSettingsPage1::PresetFilePath() { return GetDefaultSaveFolder() + "/" + page1::kPresetFileName; }

// Reads lines such as "Sel:1,8.0,2.0,25.0,15.0". The digit before the first comma is the
// selection, then come upper and lower of preset 1 and of preset 2. Selection 1 picks the second
// pair, so this line shows 25.0 and 15.0. Lines without a comma are skipped, a later line
// overrides an earlier one, and values missing at the end of a line keep what they were.
void CSettingsPage1::LoadPresets() {
    QFile f(PresetFilePath());
    if (!f.open(QIODevice::ReadOnly)) return;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine();
        const int comma = int(line.indexOf(','));
        if (comma < 0) continue;
        presetSelection = (comma > 0 && line[comma - 1] == '1') ? 1 : 0;
        const QList<QByteArray> parts = line.mid(comma + 1).split(',');
        double* values[] = {&preset1Upper, &preset1Lower, &preset2Upper, &preset2Lower};
        for (int i = 0; i < 4 && i < parts.size(); ++i) *values[i] = std::atof(parts[i].trimmed().constData());
    }
    const bool two = presetSelection == 1;
    presetUpperText = QString::asprintf("%.1f", two ? preset2Upper : preset1Upper);
    presetLowerText = QString::asprintf("%.1f", two ? preset2Lower : preset1Lower);
    if (dialog_) updateData(*dialog_, false);
}

void CSettingsPage1::SavePresets() {
    // Written whole or not at all; a failure stays silent.
    QSaveFile f(PresetFilePath());
    if (!f.open(QIODevice::WriteOnly)) return;
    // A selection of 0 is written as 2. LoadPresets turns anything but 1 back into 0, so the value
    // survives the round trip.
    QByteArray line = presetSelection != 0 ? "Sel:1," : "Sel:2,";
    line += QByteArray::fromStdString(
        QString::asprintf("%.1f,%.1f,%.1f,%.1f\r\n", preset1Upper, preset1Lower, preset2Upper, preset2Lower)
            .toStdString());
    if (f.write(line) != line.size()) {
        // A short write is given up before the commit, so the existing preset file stays as it
        // was.
        f.cancelWriting();
        return;
    }
    f.commit();
}

// ---- receive ----

void CSettingsPage1::OnReceiveButton() {
    // Nothing is read while a download runs. A running poll gets a short wait that keeps the
    // messages flowing before the receive begins.
    if (IsDownloadInProgress()) return;
    if (g_pollRunning) WaitPumpingMessages(50);
    OnReceiveSettings();
}

void CSettingsPage1::OnReceiveSettings() {
    try {
        if (IsUsbMode()) {
            ReceiveSettingsUsb();
        } else if (dialog_) {
            // The buttons are held disabled by scoped guards rather than by EnableControls,
            // because the Bluetooth read can leave by an exception and would then skip a call that
            // enables them again. The USB road handles its buttons itself.
            EnableWindowGuard g1(*dialog_, page1::kStart, false), g2(*dialog_, page1::kStop, false),
                g3(*dialog_, page1::kReceive, false), g4(*dialog_, page1::kWarnSettings, false);
            ReceiveSettingsBle();
        } else {
            ReceiveSettingsBle();
        }
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void CSettingsPage1::ApplyEntryToPage(const DeviceEntry& e) {
    // Translates the logger's start mode to the page's: 1 becomes 0 (scheduled), 0 becomes 1
    // (immediate), anything else 2.
    startMode = e.startMode == 1 ? 0 : e.startMode == 0 ? 1 : 2;
    if (windows_) windows_->SetPickers(e.startTime, false);
    if (dialog_) {
        const int index = RecIntervalToIndex(e.interval);
        dialog_->setComboIndex(page1::kInterval, index);
        dialog_->setComboIndex(page1::kVfcInterval, index);
    }
    recordMode = e.recordMode == 0x80 ? 0 : 1;
    // The names only reach the members here; ShowRecord brings them to the edits with updateData
    // afterwards.
    groupName = NameFieldText(e.groupName, sizeof e.groupName);
    deviceName = NameFieldText(e.deviceName, sizeof e.deviceName);
    ch1Name = NameFieldText(e.ch1Name, sizeof e.ch1Name);
    ch2Name = NameFieldText(e.ch2Name, sizeof e.ch2Name);
    if (!dialog_) return;
    // Only Velkor models have sensor types to choose. For the rest both combos are cleared, so a
    // choice left from another logger does not stay visible.
    if (!IsVelkorModel(e.serial)) {
        dialog_->setComboIndex(page1::kSensor1, -1);
        dialog_->setComboIndex(page1::kSensor2, -1);
    } else {
        const bool newer = IsNewer(e.serial);
        dialog_->setComboIndex(page1::kSensor1, SensorIndexOfCode(e.sensorType[0], newer));
        dialog_->setComboIndex(page1::kSensor2, SensorIndexOfCode(e.sensorType[1], newer));
    }
}

namespace {

// The VFC rule: models 29, 31, 85, 87 with all three warning flags 0.
bool VfcByRecord(const DeviceEntry& r) {
    return IsVfcCode(ModelCodeOfSerial(r.serial)) && r.warnFlags[0] == 0 && r.warnFlags[1] == 0 && r.warnFlags[2] == 0;
}

}  // namespace

// The order matters. The members and both VFC flags are set first, then shown, and
// UpdateExpectedEnd comes last because it reads everything back from the controls. Clearing the
// radios just before it lets that save restore startMode 2; a button still checked would replace
// it.
void CSettingsPage1::ShowRecord(const DeviceEntry& w, bool vfc) {
    ApplyEntryToPage(w);
    EnableStartPickers(startMode);
    vfcMode = vfc ? 1 : 0;
    g_vfcMode = vfc;
    if (dialog_) {
        dialog_->show(page1::kVfcInterval, vfc);
        dialog_->show(page1::kInterval, !vfc);
        updateData(*dialog_, false);
        // Neither start radio for a logger started with its own button.
        if (startMode != 0 && startMode != 1) dialog_->setRadioIndex(page1::kScheduled, -1);
        UpdateExpectedEnd();
    }
    // Remembered so that ShowChangedRecord refreshes the page only for the logger it currently
    // shows.
    shownSerial_ = w.serial;
}

void CSettingsPage1::ShowChangedRecord(const DeviceEntry& e) {
    // Serial 0 stands for no logger. It is ruled out first, since it could equal a shown serial
    // that is itself 0.
    if (e.serial == 0 || e.serial != shownSerial_) return;
    ShowRecord(e, VfcByRecord(e));
}

// The VFC rule is tested on the list's entry and not on w, because the limit read stored the
// warning flags only there. An index no longer in the list gives false.
void CSettingsPage1::FinishReceive(const DeviceEntry& w, int index) {
    bool vfc = false;
    WithEntry(index, [&](DeviceEntry& r) { vfc = VfcByRecord(r); });
    ShowRecord(w, vfc);
    QString text = LoadResString(kTextReceived);
    if (w.startMode == 2) text += "\n\n" + LoadResString(kTextManualStart);
    messageBox(text, MB_OK | MB_ICONINFORMATION, kTextReceived);
}

void CSettingsPage1::ReceiveSettingsUsb() {
    int i = 0;
    const int count = SelectedCount(i);
    // A negative count means that SelectedCount has already shown its message.
    if (count < 0) return;
    if (count != 1) {
        messageBoxText(kTextSelectOne);
        return;
    }
    if (dialog_) updateData(*dialog_, true);
    EnableControls(false);
    // Taken before the first command and held over all the reads, so the names, the table and the
    // limits come from one undisturbed exchange. On failure the controls are enabled again before
    // the return.
    if (!AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableControls(true);
        return;
    }
    const std::optional<DeviceEntry> rec = EntryAt(i);
    // Starts as an entry with nothing but the serial, so what the page shows later was read from
    // the logger and not from the list.
    DeviceEntry w;
    w.serial = rec ? rec->serial : 0;
    const uint32_t s = w.serial;
    const int m = ModelCodeOfSerial(s);
    const bool newer = IsNewer(s);
    int r = -100;
    // Each buffer is one byte longer than the longest name, 26 or 16 bytes, which leaves room for
    // the terminator.
    char dev[27] = {}, group[17] = {}, c1[17] = {}, c2[17] = {};
    const int n = UsbRetry_GetName(s, dev, group, c1, c2);
    if (n == 0) {
        // Only newer loggers have device names of up to 26 bytes; for the others the first 16 are
        // taken.
        std::memcpy(w.deviceName, dev, newer ? 26 : 16);
        std::memcpy(w.groupName, group, 16);
        std::memcpy(w.ch1Name, c1, 16);
        std::memcpy(w.ch2Name, c2, 16);
        // These three models have their own table call, which returns sensor types as well as the
        // correction values. The start time arrives as eight bytes, lowest first, and is put
        // together below.
        if (m == 13 || m == 14 || m == 28) {
            uint8_t start8[8] = {};
            r = UsbRetry_GetRecTbl_Velkor(s, &w.interval, start8, &w.chType[0], &w.chType[1], &w.recordMode,
                                          &w.startMode, &w.tableValue, &w.lcdDisplay, &w.correctionA[0],
                                          &w.correctionB[0], &w.correctionA[1], &w.correctionB[1], &w.sensorType[0],
                                          &w.sensorType[1], &w.tableWordA, &w.readingCount, &w.tableWordC,
                                          kUsbTimeout);
            w.startTime = int64_t(qx::bytes::le64(start8));
            if (r == 0)
                WithEntry(i, [&](DeviceEntry& e) {
                    // For these models only start mode, start time and interval go into the list;
                    // the other values just fill w for the page.
                    e.startMode = w.startMode;
                    e.startTime = w.startTime;
                    e.interval = w.interval;
                });
        } else if (newer) {
            r = UsbRetry_GetRecTbl_Omvik(s, &w.interval, &w.startTime, &w.chType[0], &w.chType[1], &w.recordMode,
                                         &w.startMode, &w.tableValue, &w.lcdDisplay, &w.sensorType[0],
                                         &w.sensorType[1], &w.readingCount, &w.recordingState, kUsbTimeout);
            if (r == 0) WithEntry(i, [&](DeviceEntry& e) { CopyNewerRow(e, w); });
        } else {
            uint8_t start8[8] = {};
            r = UsbRetry_GetRecTbl(s, &w.interval, start8, &w.chType[0], &w.chType[1], &w.recordMode, &w.startMode,
                                   &w.tableValue, &w.lcdDisplay, &w.correctionA[0], &w.correctionB[0],
                                   &w.correctionA[1], &w.correctionB[1], &w.tableWordA, &w.readingCount,
                                   &w.tableWordC, kUsbTimeout);
            w.startTime = int64_t(qx::bytes::le64(start8));
            if (r == 0) WithEntry(i, [&](DeviceEntry& e) { CopyOlderRow(e, w); });
        }
        // Failing to read the limits does not fail the receive. The values in w are then marked as
        // absent and the list keeps its old limits.
        if (newer) {
            recops::LimitBlock b;
            if (recops::UsbGetLimit(s, b) == 0) {
                WithEntry(i, [&](DeviceEntry& e) { StoreLimitsFromBlock(e, b); });
                w.judgeTime[0] = b.v[2];
                w.judgeTime[1] = b.v[5];
            } else {
                SetNoLimits(w);
            }
        }
    }
    // Released before any message is shown, so an open message box does not keep others from
    // communicating.
    ReleaseCommLock();
    if (n != 0 || r != 0) {
        // Result -17 from either read gets its own message; other failures share the general one.
        if (n == -17 || r == -17) ShowLanBusyMessage();
        else messageBoxText(kTextCommFailed);
    } else {
        FinishReceive(w, i);
    }
    EnableControls(true);
    PostRedrawDevice(i);
}

void CSettingsPage1::ReceiveSettingsBle() {
    int i = 0;
    if (Sync(i) != 1) {
        messageBoxText(kTextSelectOne);
        return;
    }
    if (dialog_) updateData(*dialog_, true);
    const std::optional<DeviceEntry> rec = EntryAt(i);
    DeviceEntry w;
    w.serial = rec ? rec->serial : 0;
    const uint32_t s = w.serial;
    char dev[27] = {}, group[17] = {}, c1[17] = {}, c2[17] = {};
    // A failure leaves this method by exception and is shown in OnReceiveSettings. Nothing has
    // been stored in the list by then, for this read or for the table read below.
    ThrowIfBleError(RunBleOperation(s, sorel::bleop::GetName(s, dev, group, c1, c2)), 1850, "");
    // The device name is always taken at 26 bytes, since this road treats every logger as one of
    // the newer generation.
    std::memcpy(w.deviceName, dev, 26);
    std::memcpy(w.groupName, group, 16);
    std::memcpy(w.ch1Name, c1, 16);
    std::memcpy(w.ch2Name, c2, 16);
    ThrowIfBleError(BleGetRecTbl_Omvik(s, w), 1851, "");
    // The fields the USB road stores for the newer generation, with the
    // sensor types and the recording state this read gave.
    WithEntry(i, [&](DeviceEntry& e) { CopyNewerRow(e, w); });
    recops::LimitBlock b;
    const int lr = RunBleOperation(s, recops::GetLimit(s, &b));
    if (lr == 0) {
        WithEntry(i, [&](DeviceEntry& e) { StoreLimitsFromBlock(e, b); });
        // The page is filled only after the limits have arrived, because FinishReceive judges the
        // VFC mode by the flags just stored. If they fail, the recording fields already written to
        // the list stay there.
        FinishReceive(w, i);
    } else {
        SetNoLimits(w);
        messageBoxText(kTextCommFailed);
    }
    EnableControls(true);
    PostRedrawDevice(i);
}

// ---- record start ----

void CSettingsPage1::OnRecordStartButton() {
    if (IsDownloadInProgress()) return;
    if (g_pollRunning) WaitPumpingMessages(50);
    if (windows_) windows_->GuardMainViewControls(true);
    if (IsUsbMode()) {
        // Polling would use the same USB connection, so it rests until the whole run has ended.
        // The Bluetooth road needs no such pause here.
        SuspendDevicePolling();
        RecordStartUsb();
        ResumeDevicePolling();
    } else {
        RecordStartBle();
    }
    if (windows_) windows_->GuardMainViewControls(false);
}

// Does the start without the button's download check, poll wait and polling pause.
void CSettingsPage1::OnRecordStart() {
    if (windows_) windows_->GuardMainViewControls(true);
    if (IsUsbMode()) RecordStartUsb();
    else RecordStartBle();
    if (windows_) windows_->GuardMainViewControls(false);
}

// Shows a message for the first problem found and returns false, before any logger is touched. The
// names count only when they are to be set; the group name may be empty, the device and channel
// names may not.
bool CSettingsPage1::ValidateStartInputs() {
    if (startMode != 0 && startMode != 1) {
        messageBoxText(kTextStartMethod);
        return false;
    }
    if (setNames) {
        auto forbidden = [&](int label, int focus) {
            ShowMessageAndFocus(dialog_, FormatWithLabel(kTextForbidden, label), focus);
            return false;
        };
        auto empty = [&](int focus) {
            ShowMessageAndFocus(dialog_, LoadResString(kTextNameEmpty), focus);
            return false;
        };
        // A character the code page lacks would reach the logger as "?".
        auto outside = [&](const QString& name, int label, int focus) {
            if (TypedTextToAnsi(name.toStdU16String())) return false;
            ShowMessageAndFocus(dialog_, FormatWithLabel(kTextOutsideCodePage, label), focus);
            return true;
        };
        // The code page test comes before the others because later steps turn a name that cannot
        // be converted into an empty text, which would then be sent as the name.
        if (outside(groupName, kTextGroupLabel, page1::kGroupName) ||
            outside(deviceName, kTextDeviceLabel, page1::kDeviceName) ||
            outside(ch1Name, kTextCh1Label, page1::kCh1Name) || outside(ch2Name, kTextCh2Label, page1::kCh2Name))
            return false;
        if (HasForbiddenChar(groupName)) return forbidden(kTextGroupLabel, page1::kGroupName);
        if (deviceName.isEmpty()) return empty(page1::kDeviceName);
        if (HasForbiddenChar(deviceName)) return forbidden(kTextDeviceLabel, page1::kDeviceName);
        if (ch1Name.isEmpty()) return empty(page1::kCh1Name);
        if (HasForbiddenChar(ch1Name)) return forbidden(kTextCh1Label, page1::kCh1Name);
        if (ch2Name.isEmpty()) return empty(page1::kCh2Name);
        if (HasForbiddenChar(ch2Name)) return forbidden(kTextCh2Label, page1::kCh2Name);
    }
    // Combo 1058 has 14 items: index 14 cannot be chosen, the check stays as it always was.
    if (vfcMode && dialog_ && dialog_->comboIndex(page1::kVfcInterval) == 14) {
        messageBoxText(kTextBadInterval);
        return false;
    }
    return true;
}

// Overlays the page's choices on a copy of the list's entry; what the page does not set, such as
// corrections and channel types, stays as in the list. False means that a message was shown and
// the caller must end the whole run. The value of now is the same for all loggers of a run, so a
// schedule is judged alike for each.
bool CSettingsPage1::BuildRecordSettings(DeviceEntry& w, int64_t now) {
    if (startMode == 1) {
        w.startTime = now;
        w.startMode = 0;
    } else {
        // Without windows the time is 0, which fails the test below. A start equal to now is
        // refused as well, as it must lie strictly ahead.
        w.startTime = windows_ ? PickersToTime(windows_->PickerDate(), windows_->PickerTime()) : 0;
        if (w.startTime > now) {
            w.startMode = 1;
        } else {
            messageBoxText(kTextStartPast);
            return false;
        }
    }
    const int index = dialog_ ? dialog_->comboIndex(g_vfcMode ? page1::kVfcInterval : page1::kInterval) : -1;
    const int interval = IndexToRecInterval(index);
    // 0xFFFF marks an index without an interval, for example when nothing is chosen. It has to be
    // caught before the cast, since it would fit into the 16-bit field and pass for an interval.
    if (interval == 0xFFFF) {
        messageBoxText(kTextBadInterval);
        return false;
    }
    w.interval = uint16_t(interval);
    w.recordMode = recordMode == 1 ? 0 : 0x80;
    const bool newer = IsNewer(w.serial);
    // When the names are not to be set, w keeps the ones from the list.
    if (setNames) {
        CopyNameField(w.groupName, sizeof w.groupName, groupName, 16);
        CopyNameField(w.deviceName, sizeof w.deviceName, deviceName, newer ? 26 : 16);
        CopyNameField(w.ch1Name, sizeof w.ch1Name, ch1Name, 16);
        CopyNameField(w.ch2Name, sizeof w.ch2Name, ch2Name, 16);
    }
    if (IsVelkorModel(w.serial)) {
        const int i1 = dialog_ ? dialog_->comboIndex(page1::kSensor1) : -1;
        const int i2 = dialog_ ? dialog_->comboIndex(page1::kSensor2) : -1;
        const int code1 = i1 >= 0 ? SensorCodeOfIndex(i1, newer) : 0;
        const int code2 = i2 >= 0 ? SensorCodeOfIndex(i2, newer) : 0;
        // A sensor type changes only for a channel with a choice. With a newer logger holding {4,
        // 0}, index 3 for channel 1 and none for channel 2, code 10 differs from 4, so the result
        // is {10, 0} and the changed mark is 1. With no choice at all the stored types stay, even
        // though the substitute code 0 may differ from them.
        const bool differs = code1 != w.sensorType[0] || code2 != w.sensorType[1];
        if (differs && (i1 >= 0 || i2 >= 0)) {
            if (i1 >= 0) w.sensorType[0] = uint8_t(code1);
            if (i2 >= 0) w.sensorType[1] = uint8_t(code2);
            w.sensorTypeChanged = 1;
        } else {
            w.sensorTypeChanged = 0;
        }
    }
    return true;
}

// Checks the length of all four names in bytes of the converted text, not in characters. It does
// not stop at the first that is too long: each one gets its own message, and a single failure
// makes the result false.
bool CSettingsPage1::NameRulesOk(uint32_t serial, bool newerRules, bool galvo) {
    (void)galvo;
    bool ok = true;
    auto check = [&](const QString& name, size_t limit, const QString& text, int focus) {
        if (name.isEmpty()) return;
        const std::string a = Ansi(name);
        const bool fits = limit == 26 ? FitsUtf8Bytes26(a) : FitsUtf8Bytes16(a);
        if (fits) return;
        ShowMessageAndFocus(dialog_, SerialFramed(serial, name, text), focus);
        ok = false;
    };
    check(groupName, 16, FormatWithLabel(kTextNameLength, kTextGroupLabel), page1::kGroupName);
    if (newerRules) check(deviceName, 26, LoadResString(kTextNewerDeviceName), page1::kDeviceName);
    else check(deviceName, 16, FormatWithLabel(kTextNameLength, kTextDeviceLabel), page1::kDeviceName);
    check(ch1Name, 16, FormatWithLabel(kTextNameLength, kTextCh1Label), page1::kCh1Name);
    check(ch2Name, 16, FormatWithLabel(kTextNameLength, kTextCh2Label), page1::kCh2Name);
    return ok;
}

bool CSettingsPage1::CheckScheduleStillAhead(const DeviceEntry& w, std::vector<uint32_t>& failed,
                                             std::vector<int>& results) {
    // The waits of the loggers before this one may have carried the time past
    // the scheduled start: then this logger is not started at all.
    if (startMode == 1 || w.startTime > Now()) return true;
    ShowMessageAndFocus(dialog_, SerialFramed(w.serial, DateTimeText(w.startTime), LoadResString(kTextStartPast)),
                        page1::kTimePicker);
    // The two vectors grow together throughout this file, so one position in both belongs to the
    // same logger. The -1 stands for a refusal by the page, not for a reply from the logger.
    failed.push_back(w.serial);
    results.push_back(-1);
    return false;
}

bool CSettingsPage1::StartTimeAndDelay(DeviceEntry& w, uint32_t& delay, std::vector<uint32_t>& failed,
                                       std::vector<int>& results) {
    const int64_t now = Now();
    delay = 0;
    // The time is taken anew for each logger, because stopping and waiting for the ones before it
    // has used up seconds since the run began.
    if (startMode == 1) {
        w.startTime = now;
        return true;
    }
    if (!CheckScheduleStillAhead(w, failed, results)) return false;
    // The logger gets the distance in seconds as well as the time itself: with now at 1000 and a
    // start at 1600 the delay is 600. The check above has found the start still ahead, so the
    // unsigned result does not wrap.
    delay = uint32_t(w.startTime - now);
    return true;
}

// Adds at most one failure per logger. A failed start is reported first; if the names failed, the
// start was never sent and its result is still 0, so the name's code is reported. A name result of
// -1 with a start result of 0 adds -1.
bool CSettingsPage1::CountStartResult(uint32_t serial, int nameResult, int startResult, std::vector<uint32_t>& failed,
                                      std::vector<int>& results) {
    if (UsbCommandSucceeded(startResult) && UsbCommandSucceeded(nameResult)) return true;
    failed.push_back(serial);
    results.push_back(UsbCommandSucceeded(startResult) ? nameResult : startResult);
    return false;
}

// Settles the time, then sends the names, then the settings with the start. Any failure on the way
// keeps the later commands from being sent, so a logger whose names were refused does not begin
// recording.
bool CSettingsPage1::StartOneLoggerUsb(DeviceEntry& w, std::vector<uint32_t>& failed, std::vector<int>& results) {
    const uint32_t s = w.serial;
    uint32_t delay = 0;
    if (!StartTimeAndDelay(w, delay, failed, results)) return false;
    int n = 0;
    if (setNames) {
        const bool newer = IsNewer(s);
        if (!IsGalvoModel(s) && !newer) {
            // These older models are checked for the device name alone, at most 16 bytes. The name
            // in w has already been cut to fit, so the length is taken from what was typed;
            // otherwise a shortened name would be sent without notice.
            if (Ansi(deviceName).size() < 17) {
                n = UsbRetry_SetName(s, w.deviceName, w.groupName, w.ch1Name, w.ch2Name);
            } else {
                ShowMessageAndFocus(dialog_, SerialFramed(s, deviceName, FormatWithLabel(kTextSorelNameLength, kTextDeviceLabel)),
                                    page1::kDeviceName);
                n = -1;
            }
        } else if (NameRulesOk(s, newer, IsGalvoModel(s))) {
            n = UsbRetry_SetName(s, w.deviceName, w.groupName, w.ch1Name, w.ch2Name);
        } else {
            n = -1;
        }
    }
    int r = 0;
    if (UsbCommandSucceeded(n)) {
        // The start call must match the model, as the three take different values: the first adds
        // the sensor types and their changed mark, the newer one drops channel types and
        // corrections. Each takes the 64-bit start time as two halves, so 0x100000002 is sent as
        // low 2 and high 1.
        const int m = ModelCodeOfSerial(s);
        const uint32_t low = uint32_t(uint64_t(w.startTime) & 0xFFFFFFFFu);
        const uint32_t high = uint32_t(uint64_t(w.startTime) >> 32);
        if (m == 13 || m == 14 || m == 28)
            r = UsbRetry_SetRecTblRecStart_Velkor(s, w.interval, low, high, w.chType[0], w.chType[1], w.recordMode,
                                                  w.startMode, w.lcdDisplay, delay, w.correctionA[0],
                                                  w.correctionB[0], w.correctionA[1], w.correctionB[1],
                                                  w.sensorTypeChanged, w.sensorType[0], w.sensorType[1]);
        else if (IsNewer(s))
            r = UsbRetry_SetRecTblRecStart_Omvik(s, w.interval, low, high, 255, w.recordMode, w.startMode, delay,
                                                 w.sensorType[0], w.sensorType[1]);
        else
            r = UsbRetry_SetRecTblRecStart(s, w.interval, low, high, w.chType[0], w.chType[1], w.recordMode,
                                           w.startMode, w.lcdDisplay, delay, w.correctionA[0], w.correctionB[0],
                                           w.correctionA[1], w.correctionB[1]);
    }
    return CountStartResult(s, n, r, failed, results);
}

bool CSettingsPage1::StartOneLoggerBle(DeviceEntry& w, std::vector<uint32_t>& failed, std::vector<int>& results) {
    const uint32_t s = w.serial;
    uint32_t delay = 0;
    if (!StartTimeAndDelay(w, delay, failed, results)) return false;
    int n = 0;
    if (setNames) {
        // On this road the device name may have 26 bytes for every logger.
        if (NameRulesOk(s, true, false))
            n = RunBleOperation(s, recops::SetName(s, w.deviceName, w.groupName, w.ch1Name, w.ch2Name));
        else n = -1;
    }
    int r = 0;
    if (n == 0) {
        r = RunBleOperation(s, recops::RecStart(s, w.interval, w.startTime, w.recordMode, w.startMode, delay,
                                                w.sensorType[0], w.sensorType[1]));
        if (r == 0) {
            // Reads back the start time the logger now holds, into a separate entry so that a
            // failed read cannot disturb w. Such a failure is not counted here; the caller's later
            // reread decides.
            DeviceEntry fresh;
            fresh.serial = s;
            if (BleGetRecTbl_Omvik(s, fresh) == 0) w.startTime = fresh.startTime;
        }
    }
    return CountStartResult(s, n, r, failed, results);
}

// Refreshes an entry with the table call that fits its model, the same choice as in the USB
// receive. Several fields are written directly by the call, so after a failure e may be half
// changed. The callers pass a copy and store it only when the result is 0.
int CSettingsPage1::RereadRecTableUsb(DeviceEntry& e) {
    const uint32_t s = e.serial;
    const int m = ModelCodeOfSerial(s);
    // The correction values are read into this scratch array and dropped, so those in the entry
    // stay as they are.
    uint16_t cal[4] = {};
    if (m == 13 || m == 14 || m == 28) {
        uint8_t start8[8] = {};
        const int r = UsbRetry_GetRecTbl_Velkor(s, &e.interval, start8, &e.chType[0], &e.chType[1], &e.recordMode,
                                                &e.startMode, &e.tableValue, &e.lcdDisplay, &cal[0], &cal[1],
                                                &cal[2], &cal[3], &e.sensorType[0], &e.sensorType[1], &e.tableWordA,
                                                &e.readingCount, &e.tableWordC, kUsbTimeout);
        if (r == 0) e.startTime = int64_t(qx::bytes::le64(start8));
        return r;
    }
    if (IsNewer(s))
        return UsbRetry_GetRecTbl_Omvik(s, &e.interval, &e.startTime, &e.chType[0], &e.chType[1], &e.recordMode,
                                        &e.startMode, &e.tableValue, &e.lcdDisplay, &e.sensorType[0],
                                        &e.sensorType[1], &e.readingCount, &e.recordingState, kUsbTimeout);
    uint8_t start8[8] = {};
    const int r = UsbRetry_GetRecTbl(s, &e.interval, start8, &e.chType[0], &e.chType[1], &e.recordMode, &e.startMode,
                                     &e.tableValue, &e.lcdDisplay, &cal[0], &cal[1], &cal[2], &cal[3], &e.tableWordA,
                                     &e.readingCount, &e.tableWordC, kUsbTimeout);
    if (r == 0) e.startTime = int64_t(qx::bytes::le64(start8));
    return r;
}

int CSettingsPage1::RereadRecTableBle(DeviceEntry& e) { return BleGetRecTbl_Omvik(e.serial, e); }

// A failed read counts as no alarm and does not hold up the start. Only the low six bits of the
// state matter: 0x40 gives no alarm, 0x41 does. The question appears unless its stored setting
// turns it off, and ok becomes false only when the user declines.
bool CSettingsPage1::InAlarmBeforeStart(uint32_t s, bool ble, bool& ok) {
    uint16_t c1 = 0, c2 = 0;
    uint8_t state = 0;
    const int r = ble ? RunBleOperation(s, recops::GetCurrent(s, &c1, &c2, &state))
                      : QxSorelCom_GetCurrent_Omvik(s, &c1, &c2, &state, kUsbTimeout);
    const bool alarm = r == 0 && (state & 0x3F) != 0;
    ok = true;
    if (alarm && sorel::shell::CConfirmRecWarning::ReadConfirmSetWarn() == 0) {
        sorel::shell::CConfirmRecWarning dlg;
        ok = host().runModal(dlg) == IDOK;
    }
    return alarm;
}

void CSettingsPage1::RecordStartUsb() { RunRecordStart(false); }
void CSettingsPage1::RecordStartBle() { RunRecordStart(true); }

void CSettingsPage1::RunRecordStart(bool ble) {
    int first = 0;
    if (!AnySelected(first)) return;
    if (dialog_) updateData(*dialog_, true);
    if (!ValidateStartInputs()) return;
    {
        sorel::shell::CConfirmRecStart confirm;
        if (host().runModal(confirm) != IDOK) return;
    }
    // Taken after the confirmation, so a scheduled start that passed while the dialog stood open
    // is refused.
    const int64_t now = Now();
    std::vector<uint32_t> failed;
    std::vector<int> results;
    // A hidden box cannot be unchecked by the user, so a VFC mode left from another logger is
    // switched off here. The controls are updated too, or the next save would read the old check
    // mark back.
    if (dialog_ && !dialog_->isShown(page1::kVfcMode)) {
        vfcMode = 0;
        updateData(*dialog_, false);
        g_vfcMode = false;
    }
    auto cursor = [&](bool wait) {
        // Only the Bluetooth road switches the cursor around each step; on USB the one set by
        // EnableControls stays.
        if (ble && windows_) windows_->SetWaitCursor(wait);
    };
    bool locked = true;
    if (!ble && !AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        locked = false;
    }
    if (locked) {
        EnableControls(false);
        // The loggers are handled one after the other. A device failure is noted and the loop goes
        // on to the next logger, while a refusal by the user or by the page's settings ends the
        // whole run.
        for (int i : SelectedIndexes()) {
            const std::optional<DeviceEntry> rec = EntryAt(i);
            if (!rec) continue;
            const uint32_t s = rec->serial;
            // Every logger on the Bluetooth road is handled as a newer one.
            const bool newer = ble || IsNewer(s);
            if (newer) {
                bool ok = true;
                InAlarmBeforeStart(s, ble, ok);
                if (!ok) {
                    // The return skips the end of the method, so the controls and the lock are
                    // given back here. Loggers started earlier in the loop keep recording.
                    EnableControls(true);
                    if (!ble) ReleaseCommLock();
                    return;
                }
            }
            DeviceEntry w = *rec;
            if (!BuildRecordSettings(w, now)) {
                EnableControls(true);
                if (!ble) ReleaseCommLock();
                return;
            }
            cursor(true);
            // A recording must be ended before new limits and settings are written. The refusal
            // code is accepted below, so a logger that does not take the stop is still set up; any
            // other failure skips it.
            int r = ble ? RunBleOperation(s, sorel::bleop::RecStop(s)) : UsbRetry_RecStop(s);
            cursor(false);
            if (!UsbCommandSucceeded(r) && r != (ble ? kBleNotAvailable : kUsbRefused)) {
                failed.push_back(s);
                results.push_back(r);
                continue;
            }
            qx::time::sleepMs(1000);
            if (newer) {
                cursor(true);
                recops::LimitBlock b;
                // The limits are read first because they can only be written as a whole block: the
                // user's own limits go back unchanged along with the altered flags.
                r = ble ? RunBleOperation(s, recops::GetLimit(s, &b)) : recops::UsbGetLimit(s, b);
                if (r == 0) {
                    // In VFC mode the three flags and both judge times become 0, except on Velkis
                    // models. Otherwise the flags become 1 and only a judge time of 0 is replaced:
                    // v[2] = 0 and v[5] = 10 end as 30 and 10.
                    if (vfcMode && !IsVelkisModel(s)) {
                        b.f[3] = b.f[4] = b.f[5] = 0;
                        b.v[2] = b.v[5] = 0;
                    } else {
                        b.f[3] = b.f[4] = b.f[5] = 1;
                        if (b.v[2] == 0) b.v[2] = 30;
                        if (b.v[5] == 0) b.v[5] = 30;
                    }
                    r = ble ? RunBleOperation(s, recops::SetLimit(s, b)) : recops::UsbSetLimit(s, b);
                    if (UsbCommandSucceeded(r)) {
                        // Kept in w because the entry stored at the end is judged by these flags
                        // when the page derives the VFC mode from it.
                        w.warnFlags[0] = b.f[3];
                        w.warnFlags[1] = b.f[4];
                        w.warnFlags[2] = b.f[5];
                    }
                }
                cursor(false);
                if (!UsbCommandSucceeded(r)) {
                    failed.push_back(s);
                    results.push_back(r);
                    continue;
                }
            }
            cursor(true);
            bool ok = ble ? StartOneLoggerBle(w, failed, results) : StartOneLoggerUsb(w, failed, results);
            cursor(false);
            if (ok && newer) {
                const int c = ble ? RunBleOperation(s, recops::ClearWarning(s)) : UsbRetry_ClearWarning_Omvik(s);
                // A failure here is reported but leaves ok true: the logger has already been
                // started, so its entry must still be reread and stored.
                if (!UsbCommandSucceeded(c)) {
                    failed.push_back(s);
                    results.push_back(c);
                }
            }
            if (ok) {
                // The Bluetooth road waits five seconds after the start before it asks for the
                // table again.
                if (ble) qx::time::sleepMs(5000);
                cursor(true);
                r = ble ? RereadRecTableBle(w) : RereadRecTableUsb(w);
                cursor(false);
                // Without a good reread the list keeps its old entry, since w might mix new and
                // unread values.
                if (r != 0) {
                    ok = false;
                    failed.push_back(s);
                    results.push_back(r);
                }
            }
            if (ok) WithEntry(i, [&](DeviceEntry& e) {
                if (e.serial == s) e = w;
            });
        }
        // Given back before the report, which may stay open for as long as the user likes.
        if (!ble) ReleaseCommLock();
        if (!failed.empty()) {
            if (ble) ShowDeviceErrorReportBrief(failed, results);
            else ShowDeviceErrorReport(failed, results);
        } else {
            // Shown only if no logger failed. The text tells an immediate start from one that is
            // still waiting for its time.
            messageBoxText(startMode == 1 ? kTextStarted : kTextReserved, MB_ICONINFORMATION);
        }
    }
    PostRedrawDevice(first);
    EnableControls(true);
}

// ---- record stop ----

void CSettingsPage1::OnRecordStopButton() {
    if (IsDownloadInProgress()) return;
    if (g_pollRunning) WaitPumpingMessages(50);
    if (IsUsbMode()) {
        SuspendDevicePolling();
        RecordStopUsb();
        ResumeDevicePolling();
    } else {
        RecordStopBle();
    }
}

void CSettingsPage1::OnRecordStop() {
    if (IsUsbMode()) RecordStopUsb();
    else RecordStopBle();
}

void CSettingsPage1::RecordStopUsb() { RunRecordStop(false); }
void CSettingsPage1::RecordStopBle() { RunRecordStop(true); }

// Stops each selected logger after one question for all of them, and refreshes the entries of
// those that stopped. As in the start run, one failure does not keep the others from being
// stopped.
void CSettingsPage1::RunRecordStop(bool ble) {
    int first = 0;
    if (!AnySelected(first)) return;
    if (messageBoxText(kTextAskStop, MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    if (dialog_) updateData(*dialog_, true);
    EnableControls(false);
    if (!ble && !AcquireCommLock(1000)) {
        ShowCommBusyMessage();
        EnableControls(true);
        return;
    }
    bool ok = true;
    std::vector<uint32_t> failed;
    std::vector<int> results;
    for (int i : SelectedIndexes()) {
        std::optional<DeviceEntry> rec = EntryAt(i);
        if (!rec) continue;
        const uint32_t s = rec->serial;
        const int r = ble ? RunBleOperation(s, sorel::bleop::RecStop(s)) : UsbRetry_RecStop(s);
        if (UsbCommandSucceeded(r)) {
            // The logger gets a second to finish before its table is read. If that read fails, the
            // stop still counts as done and the list keeps the old entry.
            qx::time::sleepMs(1000);
            DeviceEntry e = *rec;
            if ((ble ? RereadRecTableBle(e) : RereadRecTableUsb(e)) == 0)
                WithEntry(i, [&](DeviceEntry& x) {
                    if (x.serial == s) x = e;
                });
        } else if (!(IsOmvikModel(s) && r == (ble ? kBleNotAvailable : kUsbRefused))) {
            // Reached for real failures only: an Omvik model that answers with the refusal code of
            // its road is passed over without a report. The same code from another model is
            // counted.
            failed.push_back(s);
            results.push_back(r);
            ok = false;
        }
    }
    if (!ble) ReleaseCommLock();
    if (!ok) {
        if (ble) ShowDeviceErrorReportBrief(failed, results);
        else ShowDeviceErrorReport(failed, results);
    } else {
        // Also shown when the loggers merely refused as described above, since nothing was noted
        // as failed.
        messageBoxText(kTextStopped, MB_ICONINFORMATION);
    }
    EnableControls(true);
    PostRedrawDevice(first);
}

}  // namespace sorel::recording
