/*
 * Edits a logger's upload settings in three child panels, and sends, receives or tests them.
 * BuildSettings gathers the panels into one record and ApplySettings spreads a record over them
 * again. upload_ keeps the last record read, and its time info converts between the pause picker's
 * local minute and the minute the logger stores, so it must be current before a pause is built. A
 * send reads the device context, validates, writes, reads back and then updates the list entry, so
 * page and list show what the logger reported. Panels must exist before SetDevice can reach them,
 * so onInit creates them first.
 */
#include "sorel/network/pages/upload_page.h"

#include <QDateTime>
#include <QTimeZone>

#include "blecom/common/model_names.h"
#include "platform/text/text.h"
#include "platform/time/time.h"
#include "platform/ui/host.h"
#include "sorel/core/certutil/cert_util.h"
#include "sorel/core/comm_lock.h"
#include "sorel/core/controls/control_rules.h"
#include "sorel/core/device_entry.h"
#include "sorel/core/format.h"
#include "sorel/core/resources.h"
#include "sorel/core/targets.h"
#include "sorel/core/utility.h"
#include "sorel/network/pages/connection_test.h"

using namespace qx::ui;

namespace sorel::network {

namespace {

constexpr int kTextSent = 2054;
constexpr int kTextReceived = 2190;
constexpr int kTextHostCharacter = 2360;
constexpr int kPauseEndToday = 2691;
constexpr int kPauseEndTomorrow = 2690;
constexpr int kDurationItems = 11;  // "6" .. "16"
constexpr int kDurationHours[12] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};

// These model codes get the HTTPS box, and with HTTPS on a custom address they get the fixed port
// text in place of the port edit.
bool IsNewFamilyCode(int code) { return (code >= 29 && code <= 31) || (code >= 85 && code <= 87); }

void RemoveAll(std::string& s, const std::string& what) {
    // The search resumes where the text was cut, so it ends after a finite number of cuts. The
    // text to remove must not be empty: find would match at the same place for ever.
    for (size_t i = s.find(what); i != std::string::npos; i = s.find(what, i)) s.erase(i, what.size());
}

// Some position before the last byte starts a legal double-byte character.
bool HasDoubleByteCharacter(const std::string& s) {
    // Adding 1 to i, rather than subtracting 1 from the size, keeps the unsigned comparison right
    // for an empty string.
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        const uint8_t a = uint8_t(s[i]), b = uint8_t(s[i + 1]);
        if (a == 0 || b == 0) continue;
        // 0x7F lies between the two ranges and is not accepted as a second byte.
        const bool trail = (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC);
        if (qx::text::isLeadByte(a) && trail) return true;
    }
    return false;
}

// The C++ remainder takes the sign of the dividend, so a negative minute needs the second step:
// -60 % 1440 is -60, and adding 1440 gives 1380, which is 23:00.
int Mod(int a, int m) { return ((a % m) + m) % m; }

}  // namespace

// ---- cloud destinations ----

QString DestinationText(const DestinationSettings& d) { return FromAnsi(corvane::CertUtil::DestinationText(d)); }

// ---- destination panel ----

DestinationSettings DlgCtrlDestinationSettings::GetSettings(TypedTexts* typed) const {
    DestinationSettings d;
    if (!dialog_) return d;
    const int radio = dialog_->radioIndex(dest::kJapan);
    const bool japan = radio == 0, overseas = radio == 1, cloud = japan || overseas;
    const int port = LeadingInt(dialog_->text(dest::kPort));
    // A tick in a hidden box does not count, since it may remain from a model that did show the
    // box.
    uint8_t https = dialog_->checked(dest::kHttps) && dialog_->isShown(dest::kHttps) ? 1 : 0;
    // Port 443 on a custom address implies HTTPS even without the tick. The cloud is left out
    // because its port is derived from the HTTPS flag below, not from the edit.
    if (!https && !cloud && port == 443) https = 1;
    d.https = https;
    if (cloud) {
        d.host = MakeCloudEndpoint(modelCode_, japan);
        d.port = https ? 443 : 80;
        d.isCloud = 1;
    } else {
        // A caller that passes no collector still gets a conversion; the refusal is then dropped
        // and the host is empty.
        TypedTexts local;
        std::string host = (typed ? *typed : local).Convert(dest::kHost, dialog_->text(dest::kHost));
        RemoveAll(host, "http://");
        RemoveAll(host, "https://");
        d.host = host;
        d.port = port;
        d.isCloud = 0;
    }
    return d;
}

void DlgCtrlDestinationSettings::SetSettings(const DestinationSettings& d) {
    if (!dialog_) return;
    const bool japan = IsJapanCloudDestination(d), overseas = IsOverseasCloudDestination(d);
    // The radio group counts 0 for Japan, 1 for overseas and 2 for a custom address. A cloud host
    // is not shown in the edit, because GetSettings rebuilds it from the model code.
    dialog_->setRadioIndex(dest::kJapan, japan ? 0 : overseas ? 1 : 2);
    dialog_->setText(dest::kHost, japan || overseas ? QString() : FromAnsi(d.host));
    dialog_->setText(dest::kPort, QString::number(d.port));
    dialog_->setChecked(dest::kHttps, d.https != 0);
}

void DlgCtrlDestinationSettings::SetDevice(uint32_t serial) {
    deviceSerial_ = serial;
    // The model code must be set before GetSettings runs: the panel is read and written back so
    // that a chosen cloud gets the endpoint of the new model. Enabling and showing controls is
    // left to UpdateControls, which the page calls next.
    modelCode_ = modelCodeFromSerial(serial);
    TypedTexts typed;
    DestinationSettings d = GetSettings(&typed);
    // For a cloud destination HTTPS follows the model, on for Omvik and off for the others. Liskar
    // keeps the user's choice, and a custom address is left alone.
    if (!IsLiskarDevice(serial) && IsCloudDestination(d)) d.https = IsOmvikSerial(serial) ? 1 : 0;
    // An address that cannot be converted stays as typed, for the send to refuse.
    const QString host = dialog_ ? dialog_->text(dest::kHost) : QString();
    SetSettings(d);
    // A refused host came back empty from the conversion, so SetSettings has just blanked the
    // edit.
    if (typed.RefusedControl() && dialog_) dialog_->setText(dest::kHost, host);
}

void DlgCtrlDestinationSettings::UpdateControls() {
    if (!dialog_) return;
    const bool custom = dialog_->radioIndex(dest::kJapan) == 2;
    const bool newFamily = IsNewFamilyCode(modelCode_);
    const bool httpsOn = dialog_->checked(dest::kHttps);
    for (int id : {dest::kHostLabel, dest::kHost, dest::kPortLabel, dest::kPort, dest::kPortSpin, dest::kFixedPort})
        dialog_->enable(id, custom);
    // With a cloud destination, Liskar is the one model family whose user may switch HTTPS.
    dialog_->enable(dest::kHttps, custom || IsLiskarDevice(deviceSerial_));
    if (custom) {
        // With HTTPS on a new-family logger the port edit and its spin button give way to the
        // fixed text, which onInit sets to 443.
        const bool fixed = newFamily && httpsOn;
        dialog_->show(dest::kPort, !fixed);
        dialog_->show(dest::kPortSpin, !fixed);
        dialog_->show(dest::kFixedPort, fixed);
    }
    dialog_->show(dest::kHttps, newFamily);
}

void DlgCtrlDestinationSettings::OnPortKillFocus() {
    if (!dialog_) return;
    if (auto t = ClampedPortText(dialog_->text(dest::kPort), 1, 65535)) dialog_->setText(dest::kPort, *t);
}

void DlgCtrlDestinationSettings::onInit(DialogContext& dialog) {
    // UpdateControls works on dialog_ and does nothing while it is null, so the pointer is stored
    // first.
    dialog_ = &dialog;
    dialog.setRadioIndex(dest::kJapan, 0);
    dialog.setText(dest::kFixedPort, QStringLiteral("443"));
    dialog.show(dest::kFixedPort, false);
    dialog.show(dest::kCertButton, false);
    UpdateControls();
}

void DlgCtrlDestinationSettings::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if (code != Notify::Clicked) return;
    switch (id) {
    case dest::kJapan:
    case dest::kOverseas:
        // Choosing a cloud ticks HTTPS for codes 29 to 31. It happens before UpdateControls, which
        // reads the box.
        if (modelCode_ >= 29 && modelCode_ <= 31) dialog.setChecked(dest::kHttps, true);
        UpdateControls();
        break;
    case dest::kCustom:
    case dest::kHttps: UpdateControls(); break;
    default: break;
    }
}

// ---- interval panel ----

UploadInterval DlgCtrlUploadSettings::GetSettings() const {
    UploadInterval i;
    if (!dialog_) return i;
    const int item = dialog_->comboIndex(interval::kCombo);
    const int n = int(std::size(sorel::controls::kUploadIntervalChoices));
    // No selection (-1) or an index past the list gives 0 seconds. 0 is also the value for off, so
    // the enabled flag is derived from the seconds.
    i.seconds = item >= 0 && item < n ? uint32_t(sorel::controls::kUploadIntervalChoices[item]) : 0;
    i.enabled = i.seconds != 0 ? 1 : 0;
    return i;
}

void DlgCtrlUploadSettings::SetSettings(const UploadInterval& i) {
    if (!dialog_) return;
    // A disabled interval looks for the 0 choice whatever seconds it carries. A value that is not
    // in the list leaves the selection as it was.
    const int want = i.enabled ? int(i.seconds) : 0;
    const auto& c = sorel::controls::kUploadIntervalChoices;
    for (int k = 0; k < int(std::size(c)); ++k)
        if (c[k] == want) {
            dialog_->setComboIndex(interval::kCombo, k);
            return;
        }
}

void DlgCtrlUploadSettings::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    QStringList items;
    for (int s : sorel::controls::kUploadIntervalChoices) items << sorel::controls::UploadIntervalText(s);
    dialog.setComboItems(interval::kCombo, items);
    dialog.setComboIndex(interval::kCombo, 2);  // 300 s
}

// ---- pause-time panel ----

int PickerMinuteOfPause(uint16_t startMinute, const DeviceTimeInfo& t) {
    // Stored minute plus time difference plus daylight saving, wrapped to one day: 780 with a
    // difference of 540 and no daylight saving gives 1320, shown as 22:00.
    return Mod(int(startMinute) + t.timeDiffMinutes + (t.daylightSaving ? t.dstBiasMinutes : 0), 1440);
}

uint16_t PauseStartOfPicker(int pickerMinute, const DeviceTimeInfo& t) {
    // The exact reverse of PickerMinuteOfPause. 60 with a difference of -300 gives 360, and 1320
    // with 540 gives 780.
    return uint16_t(Mod(pickerMinute - t.timeDiffMinutes - (t.daylightSaving ? t.dstBiasMinutes : 0), 1440));
}

uint16_t PauseEndMinute(uint16_t startMinute, int durationHours) {
    // The end is the last minute inside the pause, hence the -1: 780 for 8 hours ends at 780 + 480
    // - 1 = 1259. A start of 1320 ends at 359 on the next day.
    return uint16_t(Mod(int(startMinute) + 60 * durationHours - 1, 1440));
}

int PauseDurationMinutes(uint16_t startMinute, uint16_t endMinute) {
    // The +1 counts the inclusive end. When the pause crosses midnight the difference is not
    // positive: 359 - 1320 + 1 = -960, and a day more gives 480. An end just before the start
    // counts as a full 1440 minutes.
    int d = int(endMinute) - int(startMinute) + 1;
    if (d <= 0) d += 1440;
    return d;
}

int PauseDurationItem(int durationMinutes) {
    // Part hours are dropped: 480 minutes give item 2, 479 give item 1. Less than 6 hours shows as
    // the first item; 17 hours or more gives -1, no selection.
    int item = durationMinutes / 60 - 6;
    if (item < 0) item = 0;
    return item < kDurationItems ? item : -1;
}

QString PauseEndText(int pickerHour, int durationHours) {
    // Hour 24 already belongs to tomorrow and shows as 0. A start at 22 for 8 hours gives 30,
    // shown as 6 tomorrow.
    const int h = pickerHour + durationHours;
    return h < 24 ? FormatResNumber(kPauseEndToday, h) : FormatResNumber(kPauseEndTomorrow, h - 24);
}

PauseTimeSettings DlgCtrlPauseTimeSettings::GetSettings(const DeviceTimeInfo& t) const {
    PauseTimeSettings p;
    if (!dialog_) return p;
    p.enabled = dialog_->checked(pause::kEnable) ? 1 : 0;
    p.startMinute = PauseStartOfPicker(pickerMinute_, t);
    const int item = dialog_->comboIndex(pause::kDuration);
    const int hours = item >= 0 && item < 12 ? kDurationHours[item] : 6;
    // The end is counted from the converted start, so both minutes are in the logger's time.
    // Without a usable duration item the pause lasts 6 hours.
    p.endMinute = PauseEndMinute(p.startMinute, hours);
    return p;
}

void DlgCtrlPauseTimeSettings::SetSettings(const PauseTimeSettings& p, const DeviceTimeInfo& t) {
    if (!dialog_) return;
    dialog_->setChecked(pause::kEnable, p.enabled != 0);
    // The picker and the duration are set before UpdateControls, because the end text is made from
    // both and SetPicker alone does not refresh it.
    SetPicker(PickerMinuteOfPause(p.startMinute, t));
    dialog_->setComboIndex(pause::kDuration, PauseDurationItem(PauseDurationMinutes(p.startMinute, p.endMinute)));
    UpdateControls();
}

void DlgCtrlPauseTimeSettings::UpdateControls() {
    if (!dialog_) return;
    const bool on = dialog_->checked(pause::kEnable);
    for (int id : {pause::kDuration, pause::kPicker, pause::kEndText}) dialog_->enable(id, on);
    const int item = dialog_->comboIndex(pause::kDuration);
    const int hours = item >= 0 && item < 12 ? kDurationHours[item] : 6;
    // The end text works in whole hours; the minutes of the start are dropped by the division.
    dialog_->setText(pause::kEndText, PauseEndText(pickerMinute_ / 60, hours));
}

void DlgCtrlPauseTimeSettings::SetPicker(int minuteOfDay) {
    pickerMinute_ = Mod(minuteOfDay, 1440);
    // SetPicker pushes the value out to the listener, while OnPickerChanged takes a value in and
    // does not call the listener. This split keeps a user's change from being echoed back.
    if (pickerListener_) pickerListener_(pickerMinute_);
}

void DlgCtrlPauseTimeSettings::OnPickerChanged(int minuteOfDay) {
    pickerMinute_ = Mod(minuteOfDay, 1440);
    UpdateControls();
}

void DlgCtrlPauseTimeSettings::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    const int64_t now = qx::time::clock().wallSeconds();
    const QDateTime at = QDateTime::fromSecsSinceEpoch(now, Qt::UTC);
    // Minutes to add to local standard time to get UTC, so the sign is turned: 32400 seconds at
    // UTC+9 give -540.
    pcBias_ = -QTimeZone::systemTimeZone().standardTimeOffset(at) / 60;
    // The local time of this day's 00:00 UTC.
    const QDateTime midnight = QDateTime::fromSecsSinceEpoch(now - Mod(int(now % 86400), 86400)).toLocalTime();
    SetPicker(midnight.time().hour() * 60 + midnight.time().minute());
    QStringList items;
    for (int h = 6; h <= 16; ++h) items << QString::number(h);
    dialog.setComboItems(pause::kDuration, items);
    dialog.setComboIndex(pause::kDuration, 0);
    UpdateControls();
}

void DlgCtrlPauseTimeSettings::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    // The two controls report changes differently: the check box with a click, the combo with a
    // selection change.
    if ((id == pause::kEnable && code == Notify::Clicked) || (id == pause::kDuration && code == Notify::SelChange))
        UpdateControls();
}

// ---- the upload page ----

PageUpload::PageUpload() : DialogProcedure(upload::kDialog) {}
PageUpload::~PageUpload() = default;

bool PageUpload::IsPanelsCreated() const { return destinationCreated_ && intervalCreated_ && pauseCreated_; }

void PageUpload::OnDeviceChanged(uint32_t serial) {
    // The destination panel goes first, since UpdateForModel shows and enables its controls by the
    // model code stored there.
    if (destinationCreated_) destination_.SetDevice(serial);
    UpdateForModel();
}

void PageUpload::SetControlsLocked(bool locked) {
    if (!dialog_) return;
    for (int id : {upload::kSend, upload::kReceive, upload::kTest, upload::kTime}) dialog_->enable(id, !locked);
}

// The key describes the target logger, which may differ from the page's own device; Validate
// compares the two.
DeviceModelKey PageUpload::MakeDeviceModelKey(uint32_t serial) {
    DeviceModelKey k;
    k.serial = serial;
    k.modelCode = modelCodeFromSerial(serial);
    k.isOmvikFamily = IsOmvikFamilyCode(k.modelCode) ? 1 : 0;
    k.isLiskar = IsLiskarDevice(serial) ? 1 : 0;
    return k;
}

UploadSettings PageUpload::BuildSettings(TypedTexts* typed) const {
    UploadSettings u;
    u.destination = destination_.GetSettings(typed);
    u.interval = interval_.GetSettings();
    // The pause is converted with the time info of upload_, not with that of the new record, whose
    // time info stays at its default.
    u.pauseTime = pause_.GetSettings(upload_.timeInfo);
    return u;
}

void PageUpload::ApplySettings(const UploadSettings& u) {
    destination_.SetSettings(u.destination);
    interval_.SetSettings(u.interval);
    pause_.SetSettings(u.pauseTime, u.timeInfo);
}

void PageUpload::ReadFromDevice(uint32_t serial) {
    // The answer goes into a fresh record, so an exception from the read leaves upload_ and the
    // panels as they were.
    UploadSettings fresh;
    CommFor(serial)->GetUploadSettings(serial, fresh);
    upload_ = fresh;
    ApplySettings(upload_);
}

void PageUpload::WriteToDevice(uint32_t serial, const UploadSettings& u) { CommFor(serial)->SetUploadSettings(serial, u); }

void PageUpload::ReadDeviceContext(DeviceModelKey& key) {
    key.firstProxySlot = 0;
    // Only the second revision may not combine HTTPS with a proxy.
    if (!key.isLiskar) return;
    CommPtr comm = CommFor(key.serial);
    UploadSettings fresh;
    comm->GetTimeInfo(key.serial, fresh);
    // The time info alone is taken over from this read; the other settings in upload_ stay.
    // BuildSettings needs it to convert the pause.
    upload_.timeInfo = fresh.timeInfo;
    for (int i = 0; i < 3; ++i) {
        NetworkSettings n;
        comm->GetNetworkSettings(key.serial, i, n);
        if (n.proxy.useProxy) {
            // Slots are counted from 1 here, because 0 means that no slot uses a proxy. The first
            // one found is enough for the check.
            key.firstProxySlot = i + 1;
            break;
        }
    }
}

// Returns 0 when the record may be sent, otherwise the code of the first failed rule for
// ShowValidationError. When several rules fail, the order below decides which message appears.
int PageUpload::Validate(uint32_t pageSerial, const UploadSettings& u, const DeviceModelKey& key) {
    const DestinationSettings& d = u.destination;
    const bool pageLiskar = IsLiskarDevice(pageSerial);
    if (pageLiskar != (key.isLiskar != 0)) return 1;
    // An Omvik-family logger must use HTTPS for the cloud, except a Liskar with a proxy in one of
    // its slots.
    if (d.isCloud && !d.https && key.isOmvikFamily && (!pageLiskar || key.firstProxySlot == 0)) return 14;
    if (d.https && !key.isOmvikFamily && !IsGalvoModel(pageSerial)) return 2;
    // Slots 1 to 3 become codes 3 to 5, which share one message.
    if (d.https && key.firstProxySlot >= 1 && key.firstProxySlot <= 3) return 2 + key.firstProxySlot;
    // Host and port come from the user just for a custom address. The double-byte test precedes
    // the length test, so a long Japanese address gives 8, not 7. The limit is 120 bytes, not
    // characters.
    if (!IsCloudDestination(d)) {
        if (d.host.empty()) return 6;
        if (HasDoubleByteCharacter(d.host)) return 8;
        if (d.host.size() > 120) return 7;
        if (d.port < 1 || d.port > 65535) return 9;
    }
    // An active pause cannot be combined with an upload interval of 14400 seconds (4 hours) or
    // more.
    if (u.pauseTime.enabled && u.interval.enabled && u.interval.seconds >= 14400) return 13;
    return 0;
}

void PageUpload::ShowValidationError(int code) {
    switch (code) {
    case 1: messageBox(QStringLiteral("E_DIFF_SUPPORTED_PAUSETIME"), MB_OK); break;
    case 2: messageBox(QStringLiteral("E_UNSUPPORTED_HTTPS"), MB_OK); break;
    case 3:
    case 4:
    case 5: messageBoxText(2815, MB_OK); break;
    case 6: messageBoxText(2322, MB_OK); break;
    case 7: messageBoxText(2351, MB_OK); break;
    case 8: messageBoxText(2323, MB_OK); break;
    case 10: messageBox(QStringLiteral("E_POWSAVE_DURATION_SHORT"), MB_OK); break;
    case 11: messageBox(QStringLiteral("E_POWSAVE_DURATION_LONG"), MB_OK); break;
    case 12: messageBox(QStringLiteral("E_POWSAVE_OVERLAP"), MB_OK); break;
    case 13: messageBoxText(2354, MB_OK); break;
    case 14: messageBoxText(2816, MB_OK); break;
    // This code comes from OnSend, not from Validate: the typed host could not be converted.
    case kRefusedHost: messageBoxText(kTextHostCharacter, MB_OK); break;
    default: break;  // 9: the send is refused without a word
    }
}

std::string DeviceEntryHost(const std::string& host) {
    // One byte less than the field, which leaves room for the terminating zero.
    return qx::text::cutAnsi(host, sizeof(DeviceEntry::destination) - 1);
}

void PageUpload::UpdateDeviceEntry() {
    int index = -1;
    {
        // The index, the entry pointer and the writes belong under one hold of the list mutex, as
        // the pointer refers into the shared list. The redraw is posted after the release.
        std::lock_guard lock(DeviceListMutex());
        index = FindDeviceIndex(deviceSerial);
        DeviceEntry* e = FindDeviceEntry(deviceSerial);
        if (!e) return;
        const std::string host = DeviceEntryHost(upload_.destination.host);
        // Clearing the whole field removes the rest of a longer old host and supplies the
        // terminator, as memcpy copies none.
        std::memset(e->destination, 0, sizeof e->destination);
        std::memcpy(e->destination, host.data(), host.size());
        e->destinationPort = uint16_t(upload_.destination.port);
        e->autoSendEnabled = upload_.interval.enabled != 0 ? 1 : 0;
        e->autoSendInterval = upload_.interval.seconds;
        // For this model alone the network flag in the list follows from the upload: it needs
        // automatic sending switched on and a positive interval.
        if (IsPimraModel(deviceSerial))
            e->wifiEnabled = e->autoSendEnabled && int32_t(upload_.interval.seconds) > 0 ? 1 : 0;
    }
    PostRedrawDevice(index);
}

void PageUpload::UpdateForModel() {
    destination_.UpdateControls();
    const bool liskar = IsLiskarDevice(deviceSerial);
    if (liskar) pause_.UpdateControls();
    // The pause panel is for Liskar loggers; for the others it stays created but hidden.
    if (pauseCreated_) ShowPanel(pause_.context(), liskar);
    if (dialog_) dialog_->show(upload::kTest, IsOmvikSerial(deviceSerial) || liskar);
}

void PageUpload::OnSend() {
    RunFramed([this](uint32_t target) {
        DeviceModelKey key = MakeDeviceModelKey(target);
        try {
            // Must come before BuildSettings, which converts the pause with the time info read
            // here. For loggers other than Liskar nothing is read.
            ReadDeviceContext(key);
        } catch (const CommException& e) {
            ShowCommError(e);
            return;
        }
        TypedTexts typed;
        const UploadSettings record = BuildSettings(&typed);
        // A refusal is tested before Validate because a refused host is empty and would be
        // reported as a missing address. The record is checked with the page's serial against the
        // target's key.
        if (const int code = typed.RefusedControl() ? kRefusedHost : Validate(deviceSerial, record, key)) {
            ShowValidationError(code);
            return;
        }
        try {
            WriteToDevice(target, record);
            // Reading back puts what the logger stored into upload_ and the panels, and the list
            // entry is filled from that. An exception on the way skips the success message.
            ReadFromDevice(target);
            UpdateDeviceEntry();
            UpdateForModel();
        } catch (const CommException& e) {
            ShowCommError(e);
            return;
        }
        messageBoxText(kTextSent, MB_ICONINFORMATION);
    });
}

void PageUpload::OnReceive() {
    RunFramed([this](uint32_t target) {
        try {
            ReadFromDevice(target);
            UpdateDeviceEntry();
            UpdateForModel();
            messageBoxText(kTextReceived, MB_ICONINFORMATION);
        } catch (const CommException& e) {
            ShowCommError(e);
        }
    });
}

void PageUpload::OnConnectionTest() {
    DlgConnectionTest dialog(1);
    // The frame of the load has ended when this returns, so the dialog runs outside RunFramed.
    if (!LoadConnectionTest(dialog)) return;
    dialog.SetDebug(IsDebugMode());
    dialog.Run();
}

void PageUpload::OnTimeSettings() {
    int index = -1;
    uint32_t serial = 0;
    // The frame serves just to find the target and its list index. If it is refused, the index
    // stays -1 and nothing opens; otherwise the dialog opens after the frame is over.
    RunFramed([&](uint32_t target) {
        serial = target;
        index = FindDeviceIndex(target);
    });
    if (index < 0) return;
    if (IsOmvikSerial(serial) || IsLiskarDevice(serial)) {
        RunTimeSettings(1, index, 1);
        PostRedrawDevice(index);
        UpdateForModel();
    } else {
        RunTimeSettingsGalvo(index);
    }
}

void PageUpload::onInit(DialogContext& dialog) {
    dialog_ = &dialog;
    dialog.show(upload::kPlaceholder, false);
    dialog.show(upload::kTime, false);
    destinationCreated_ = CreatePanel(dialog, destination_) != nullptr;
    if (destinationCreated_) ShowPanel(destination_.context(), true);
    intervalCreated_ = CreatePanel(dialog, interval_) != nullptr;
    if (intervalCreated_) ShowPanel(interval_.context(), true);
    pauseCreated_ = CreatePanel(dialog, pause_) != nullptr;
    // Hidden at first; SetDevice below shows it if the logger is a Liskar.
    if (pauseCreated_) ShowPanel(pause_.context(), false);
    // Repeats the stored serial now that the panels exist. If one of them could not be created,
    // SetDevice stores the serial and goes no further.
    SetDevice(deviceSerial);
    if (IsPanelsCreated() && layout_) layout_();
}

void PageUpload::onCommand(DialogContext& dialog, int id, Notify code) {
    dialog_ = &dialog;
    if (code != Notify::Clicked) return;
    switch (id) {
    case upload::kSend: OnSend(); break;
    case upload::kReceive: OnReceive(); break;
    case upload::kTest: OnConnectionTest(); break;
    case upload::kTime: OnTimeSettings(); break;
    case upload::kHelp: ShowHelp(upload::kHelpTopic); break;
    default: break;
    }
}

bool PageUpload::onHelp(DialogContext&) {
    ShowHelp(upload::kHelpTopic);
    return true;
}

}  // namespace sorel::network
