/*
 * Runs an access point test on a logger from a dialog and turns the reply into a text, a colour
 * and five pictures. LoadDevice has to come before Run, because it reads the network names, the
 * upload destination and the last result that the dialog shows. OnRun takes the communication
 * lock, compares the clocks, starts the test and polls into last_, which Refresh hands to the
 * preview panel. One debug dialog feeds invented codes through the same Refresh, and another shows
 * the time settings of the logger beside those of the PC.
 */
#include "sorel/network/pages/connection_test.h"

#include <QDate>
#include <QDateTime>
#include <QTimeZone>

#include <algorithm>
#include <cstdlib>

#include "blecom/QxVelkBleCom.h"
#include "blecom/common/model_names.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_runner.h"
#include "sorel/core/comm/comm_ble.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/usb_retry_device.h"
#include "sorel/core/utility.h"
#include "sorel/network/pages/page_base.h"
#include "sorel/network/pages/upload_page.h"

using namespace qx::ui;

namespace sorel::network {

namespace {

constexpr int kTextConnections[3] = {400, 401, 402};
constexpr int kTextClockOff = 2702;
constexpr int kTextNotSupported = 2700;

// A text of 0 means that the main line stands alone; withCode adds the reply code in hex after the
// detail.
struct Detail {
    int text = 0;
    bool withCode = false;
};

// The codes of the first group need no detail. A code without a case of its own still gets text
// 2725 with its number, so an unknown reply can be told from the others on screen.
Detail DetailOf(int code) {
    switch (code) {
    case 0:
    case 1:
    case 7:
    case 30:
    case 53: return {};
    case 2: return {2710, true};
    case 4: return {2711, false};
    case 5: return {2712, true};
    case 6: return {2713, true};
    case 10: return {2714, false};
    case 20: return {2715, false};
    case 21: return {2716, false};
    case 31: return {2717, false};
    case 32: return {2718, false};
    case 33: return {2719, true};
    case 34: return {2720, true};
    case 35: return {2721, false};
    case 36: return {2722, false};
    case 37: return {2723, true};
    case 38: return {2724, true};
    case 39: return {2736, true};
    case 40: return {2737, true};
    case 41: return {2738, false};
    case 42: return {2739, true};
    case 50: return {2740, false};
    case 51: return {2741, false};
    case 52: return {2742, false};
    default: return {2725, true};
    }
}

// Expects the stage that ResultStage gave for the same code. The code refines stages 2 and 3
// alone: in stage 2, code 20 gives 2728 while code 5 gives 2726.
int MainLineOf(int stage, int code) {
    switch (stage) {
    case 1: return 2731;
    case 2:
        if (code == 7) return 2727;
        if (code == 20 || code == 21) return 2728;
        if (code == 50) return 2729;
        if (code == 51) return 2730;
        return 2726;
    case 3: return code == 53 ? 2735 : 2729;
    case 4: return 2730;
    default: return 2726;
    }
}

}  // namespace

// ---- result panel ----

int ResultStage(const ApTestResult& r) {
    // A replyValue of 0 means there is no result, whatever replyDetail holds. The dialog sets it
    // to 0 to blank the panel.
    if (r.replyValue == 0) return 0;
    switch (r.replyDetail) {
    case 0:
    case 3: return 0;
    case 1: return 1;
    case 2:
    case 5:
    case 6:
    case 7:
    case 20:
    case 21:
    case 40:
    case 42:
    case 50:
    case 51: return 2;
    case 10:
    case 30:
    case 31:
    case 53: return 3;
    case 4:
    case 41:
    case 52: return 4;
    // Codes 32 to 39 belong to stage 4 and the remaining unlisted ones to stage 5, so 35 gives 4
    // and 60 gives 5.
    default: return r.replyDetail >= 32 && r.replyDetail <= 39 ? 4 : 5;
    }
}

// Against the row of stage 0, stage 2 changes the first picture, stage 3 the first two, stage 4
// the first four and stage 1 all five. Stage 5 looks like stage 2 and differs by its detail text.
std::array<int, 5> StagePictures(int stage) {
    switch (stage) {
    case 1: return {350, 348, 338, 348, 343};
    case 2:
    case 5: return {351, 346, 335, 346, 341};
    case 3: return {350, 347, 335, 346, 341};
    case 4: return {350, 348, 338, 347, 341};
    default: return {349, 346, 335, 346, 341};
    }
}

// Code 33 with a non-zero replyValue is stage 4: the main line is text 2730, and below it text
// 2719 stands in brackets, followed by [0x21].
QString ResultText(const ApTestResult& r) {
    const int stage = ResultStage(r);
    if (stage == 0) return {};
    const int code = r.replyDetail;
    QString text = LoadResString(MainLineOf(stage, code));
    const Detail d = DetailOf(code);
    if (d.text) {
        QString detail = LoadResString(d.text);
        if (d.withCode) detail += QString::asprintf("[0x%02x]", code);
        text += QStringLiteral("\n(") + detail + QStringLiteral(")");
    }
    return text;
}

// Stage 0 gets the red as well, which does not show because ResultText is empty there.
Rgb ResultColor(int stage) { return stage == 1 ? Rgb{34, 139, 34} : Rgb{220, 20, 60}; }

void DlgCtrlConnectionPreview::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    pictures_ = {preview::kStartPictures[0], preview::kStartPictures[1], preview::kStartPictures[2],
                 preview::kStartPictures[3], preview::kStartPictures[4]};
    if (listener_) listener_();
}

// The pictures and the colour are worked out even without a dialog, so that the listener can still
// be told about them.
void DlgCtrlConnectionPreview::Refresh() {
    const int stage = ResultStage(result_);
    pictures_ = StagePictures(stage);
    color_ = ResultColor(stage);
    if (dialog_) {
        dialog_->setText(preview::kApLabel, FormatResNumber(2732, result_.replyIndex));
        dialog_->setText(preview::kResult, ResultText(result_));
        dialog_->setText(preview::kServerLabel, LoadResString(cloud_ ? 2733 : 2734));
        if (result_.replyValue != 0)
            dialog_->setText(preview::kDate, QString::fromStdString(FormatTime(result_.replyValue, true)));
        // Without a result the date is hidden and its old text is left in the control.
        dialog_->show(preview::kDate, result_.replyValue != 0);
    }
    if (listener_) listener_();
}

// ---- the connection test ----

DlgConnectionTest::DlgConnectionTest(int opener) : DialogProcedure(aptest::kDialog), opener_(opener) {}
DlgConnectionTest::~DlgConnectionTest() = default;

// The serial is stored last, so a read that throws leaves serial_ as it was.
void DlgConnectionTest::LoadDevice(uint32_t serial) {
    CommPtr comm = CreateComm(modelCodeFromSerial(serial), IsBleDevice(serial));
    for (int i = 0; i < 3; ++i) {
        NetworkSettings n;
        comm->GetNetworkSettings(serial, i, n);
        ssids_[size_t(i)] = n.wlan.ssid;
    }
    UploadSettings u;
    comm->GetUploadSettings(serial, u);
    destinationText_ = DestinationText(u.destination);
    cloud_ = IsCloudDestination(u.destination);
    uploadEnabled_ = u.interval.enabled != 0;
    last_ = comm->GetApResult(serial);
    serial_ = serial;
}

int DlgConnectionTest::Run() { return host().runModal(*this); }

void DlgConnectionTest::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    DecorateDialog(dialog, *this);
    dialog.setComboItems(aptest::kConnection, {LoadResString(kTextConnections[0]), LoadResString(kTextConnections[1]),
                                               LoadResString(kTextConnections[2])});
    dialog.setComboIndex(aptest::kConnection, 0);
    dialog.show(aptest::kPlace, false);
    dialog.show(aptest::kCancel, false);
    // The panel may fail to be created; panelCreated_ guards the later calls that need its window.
    panelCreated_ = CreatePanel(dialog, panel_) != nullptr;
    if (panelCreated_) ShowPanel(panel_.context(), true);
    dialog.show(aptest::kProgress, false);
    dialog.show(aptest::kRunningText, false);
    dialog.show(aptest::kDebug, debug_);
    int selection = preset_;
    // Without a preset the connection of the last result is selected. replyIndex counts from 1 and
    // the combo box from 0, so 3 selects entry 2, and a replyIndex of 0 gives -1, which is clamped
    // to 0.
    if (selection < 0) selection = std::clamp(last_.replyIndex - 1, 0, 2);
    dialog.setComboIndex(aptest::kConnection, selection);
    // Has to precede Refresh, which picks the server label by this flag.
    panel_.SetCloud(cloud_);
    Refresh();
}

void DlgConnectionTest::Refresh() {
    if (!dialog_) return;
    const int s = std::clamp(dialog_->comboIndex(aptest::kConnection), 0, 2);
    dialog_->setText(aptest::kSsid, FromAnsi(ssids_[size_t(s)]));
    dialog_->setText(aptest::kDestination, destinationText_);
    panel_.SetResult(last_);
    // A result is shown for the connection it belongs to. With a result for connection 1 and the
    // third entry selected, s + 1 is 3, so the panel is labelled 3 and its replyValue of 0 leaves
    // it without a result.
    if (panel_.Result().replyIndex != s + 1) {
        panel_.Result().replyIndex = s + 1;
        panel_.Result().replyValue = 0;
    }
    panel_.Refresh();
    // A connection without a network name cannot be tested.
    dialog_->enable(aptest::kRun, !ssids_[size_t(s)].empty());
}

void DlgConnectionTest::SetRunning(bool running) {
    // Set even without a dialog, because onCancel relies on it.
    running_ = running;
    if (!dialog_) return;
    dialog_->enable(aptest::kConnection, !running);
    dialog_->enable(aptest::kCancel, !running);
    const int s = std::clamp(dialog_->comboIndex(aptest::kConnection), 0, 2);
    dialog_->enable(aptest::kRun, !running && !ssids_[size_t(s)].empty());
    dialog_->show(aptest::kProgress, running);
    dialog_->show(aptest::kRunningText, running);
    if (panelCreated_ && panel_.context()) panel_.context()->enable(kDialogItself, !running);
}

// Returns 0 to go on, or the error code of the library that was used. The caller has to judge the
// code by the same Bluetooth or USB choice.
int DlgConnectionTest::CheckDeviceClock() {
    uint8_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    const bool ble = IsBleDevice(serial_);
    int r = ble ? RunBleOperation(serial_,
                                  [&] { return QxVelkBleCom_GetDateTime_Omvik(serial_, &y, &mo, &d, &h, &mi, &s, kBleTimeout); })
                : UsbRetry_GetDateTime_Omvik(serial_, &y, &mo, &d, &h, &mi, &s);
    if (r != 0) return r;
    // The logger gives a two-digit year and its time is taken as UTC: 24 becomes 2024.
    const int64_t logger = qx::time::fromUtc(2000 + y, mo, d, h, mi, s);
    const int64_t now = qx::time::clock().wallSeconds();
    if (std::llabs(now - logger) < aptest::kClockTolerance) return 0;
    // Answering no lets the test go on with the clock as it is.
    if (messageBoxText(kTextClockOff, MB_YESNO) != IDYES) return 0;
    // The time is read again because the question may have stayed open for a while; the earlier
    // value would set the logger late.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(qx::time::clock().wallSeconds(), Qt::UTC);
    const QDate date = utc.date();
    const QTime time = utc.time();
    if (ble)
        return RunBleOperation(serial_, [&] {
            return QxVelkBleCom_SetDateTime(serial_, uint8_t(date.year() - 2000), uint8_t(date.month()),
                                            uint8_t(date.day()), uint8_t(time.hour()), uint8_t(time.minute()),
                                            uint8_t(time.second()), kBleTimeout);
        });
    return UsbRetry_SetDateTime(serial_, date.year() - 2000, date.month(), date.day(), time.hour(), time.minute(),
                                time.second());
}

void DlgConnectionTest::OnRun() {
    SetRunning(true);
    // No path below calls SetRunning(false) itself, neither the early returns nor the catch block.
    // Unlocking the controls rests on this callback.
    Stuff::CommFlag flag([this] { SetRunning(false); });
    if (!flag.IsAcquired()) {
        ShowCommBusyMessage();
        return;
    }
    if (!CheckTargetSerial(serial_, true)) return;
    const bool ble = IsBleDevice(serial_);
    try {
        const int clock = CheckDeviceClock();
        // A Bluetooth result is one of that library's codes.
        if (ble) ThrowIfBleError(clock, 1403);
        else ThrowIfUsbError(clock, 1403);
        const int s = dialog_ ? std::clamp(dialog_->comboIndex(aptest::kConnection), 0, 2) : 0;
        // The old result is cleared first, so it cannot be mistaken for the outcome of the run
        // that starts now.
        panel_.Result().replyValue = 0;
        panel_.Refresh();
        CommPtr comm = CreateComm(modelCodeFromSerial(serial_), ble);
        ThrowIfUsbError(comm->StartApTest(serial_, s), 1402);
        last_ = comm->GetApResult(serial_);
        // Steady time keeps the limit right even if the PC clock is changed during the test.
        const int64_t started = qx::time::clock().steadyMillis();
        while (last_.stillTesting) {
            // A logger that never stops answering busy ends the test as a failed poll.
            if (qx::time::clock().steadyMillis() - started >= aptest::kBusyLimitMs)
                throw CommBusyException(ble ? 1065 : aptest::kBusyLimitContext, ble ? -213 : -17);
            last_ = comm->GetApResult(serial_);
            WaitPumped(1000);
        }
        // An error skips this, and the panel keeps the blanked result.
        Refresh();
    } catch (const CommException& e) {
        ShowCommError(e);
    }
}

void DlgConnectionTest::SetDebugResult(uint8_t category, uint8_t code) {
    // A non-zero time is needed here, since 0 would make ResultStage report no result.
    last_.replyValue = uint32_t(qx::time::clock().wallSeconds());
    last_.replyStatus = category;
    last_.replyDetail = code;
    Refresh();
}

void DlgConnectionTest::OnDebug() {
    DlgConnectionTestDebug debug;
    // The callback captures this, which is fine because the debug dialog is modal and ends within
    // this function.
    debug.SetCallback([this](uint8_t category, uint8_t code) { SetDebugResult(category, code); });
    host().runModal(debug);
}

void DlgConnectionTest::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if (id == aptest::kConnection && code == Notify::SelChange) Refresh();
    if (code != Notify::Clicked) return;
    switch (id) {
    case aptest::kRun: OnRun(); break;
    case aptest::kDebug: OnDebug(); break;
    // Opener 1 leads to the upload topic and any other value to the network topic; the network
    // page passes 0.
    case aptest::kHelp: ShowHelp(opener_ == 1 ? aptest::kHelpFromUpload : aptest::kHelpFromNetwork); break;
    default: break;
    }
}

// Closing is refused during a test, because OnRun is then still using this object.
bool DlgConnectionTest::onCancel(DialogContext&) { return !running_; }

bool DlgConnectionTest::onHelp(DialogContext&) {
    ShowHelp(opener_ == 1 ? aptest::kHelpFromUpload : aptest::kHelpFromNetwork);
    return true;
}

// ---- debug: invented results ----

void DlgConnectionTestDebug::onInit(DialogContext& dialog) {
    DecorateDialog(dialog, *this);
    dialog.setText(aptestdebug::kCategory, QStringLiteral("0"));
    dialog.setText(aptestdebug::kCode, QStringLiteral("0"));
}

void DlgConnectionTestDebug::onCommand(DialogContext& dialog, int id, Notify code) {
    if (code != Notify::EditChange || (id != aptestdebug::kCategory && id != aptestdebug::kCode)) return;
    // Edits are ignored until spinsReady_ is set, so the texts written by onInit need not count as
    // input.
    if (!spinsReady_ || !callback_) return;
    // Only the low byte is kept: 258 becomes 2.
    const uint8_t category = uint8_t(LeadingInt(dialog.text(aptestdebug::kCategory)) & 0xFF);
    const uint8_t value = uint8_t(LeadingInt(dialog.text(aptestdebug::kCode)) & 0xFF);
    callback_(category, value);
}

// ---- debug: pause-time data ----

PcTimeZone CurrentPcTimeZone() {
    PcTimeZone z;
    const QTimeZone tz = QTimeZone::systemTimeZone();
    const QDateTime now = QDateTime::fromSecsSinceEpoch(qx::time::clock().wallSeconds(), Qt::UTC);
    // The sign is the opposite of Qt's. One hour east of UTC is 3600 seconds in Qt and -60 here.
    z.bias = -tz.standardTimeOffset(now) / 60;
    int dst = 0;
    if (tz.hasDaylightTime()) {
        const int year = now.date().year();
        // Summer time falls in opposite halves of the year north and south of the equator, so a
        // day in January and one in July are both tried. The larger offset wins, for example 0 and
        // 3600 give 3600.
        for (int month : {1, 7}) {
            const QDateTime probe(QDate(year, month, 15), QTime(12, 0), Qt::UTC);
            dst = std::max(dst, tz.daylightTimeOffset(probe));
        }
    }
    z.daylightBias = -dst / 60;
    // daylightBias is filled in winter too; this flag tells whether it applies now.
    z.daylightNow = tz.isDaylightTime(now);
    return z;
}

void DlgDebugPauseTime::LoadFromDevice(uint32_t serial) {
    serial_ = serial;
    // Reading into a fresh object keeps upload_ intact if the read throws.
    UploadSettings fresh;
    CreateComm(modelCodeFromSerial(serial), IsBleDevice(serial))->GetUploadSettings(serial, fresh);
    upload_ = fresh;
}

void DlgDebugPauseTime::onInit(DialogContext& dialog) {
    pc_ = CurrentPcTimeZone();
    // The sign is turned back for display, so a bias of -60 reads "60 min.".
    dialog.setText(pausedebug::kPcDiff, QString::asprintf("%d min.", -pc_.bias));
    dialog.setText(pausedebug::kPcSummer,
                   pc_.daylightNow ? QStringLiteral("ON") + QString::asprintf(" : %d min.", -pc_.daylightBias)
                                   : QStringLiteral("OFF"));
    const ModelNameEntry* entry = findModelNameEntry(modelCodeFromSerial(serial_));
    const QString model = entry ? FromAnsi(ToAnsi(QString::fromUtf16(entry->name))) : QStringLiteral("UNKOWN");
    dialog.setText(pausedebug::kGroup, model + QString::asprintf("(%08X)", serial_));
    const DeviceTimeInfo& t = upload_.timeInfo;
    dialog.setText(pausedebug::kDiff, QString::asprintf("%d min.", t.timeDiffMinutes));
    dialog.setText(pausedebug::kSummer, QString(t.daylightSaving ? "ON" : "OFF") +
                                            QString::asprintf(" : %d min.", t.dstBiasMinutes));
    const PauseTimeSettings& p = upload_.pauseTime;
    dialog.setText(pausedebug::kPause1,
                   QString(p.enabled ? "ON" : "OFF") + QString::asprintf(" : %d - %d", p.startMinute, p.endMinute));
    dialog.setText(pausedebug::kPause2, QString(p.enabled2 ? "ON" : "OFF") +
                                            QString::asprintf(" : %d - %d", p.startMinute2, p.endMinute2));
}

void OpenDebugPauseTime() {
    DlgDebugPauseTime dialog;
    {
        // The flag lives in this inner block and is gone before the dialog runs, so communication
        // is not held while the user reads. The dialog object is declared outside to outlive the
        // block.
        Stuff::CommFlag flag;
        if (!flag.IsAcquired()) {
            ShowCommBusyMessage();
            return;
        }
        const uint32_t target = GetSingleTargetSerial(true);
        if (target == 0) return;
        if (!IsLiskarCode(ModelCodeOfSerial(target))) {
            messageBoxText(kTextNotSupported, MB_ICONINFORMATION);
            return;
        }
        try {
            dialog.LoadFromDevice(target);
        } catch (const CommException& e) {
            ShowCommError(e);
            return;
        }
    }
    host().runModal(dialog);
}

}  // namespace sorel::network
