/*
 * Runs logger operations on a worker thread while the UI thread keeps dispatching messages, and
 * opens the link first when it is down. RunBleOperation is the centre: it calls OpenBleDevice,
 * which asks for a passcode where needed and shows DlgBleOpen, then starts the operation and waits
 * for it. ReadBleDeviceEntry chains many such operations into one device entry and stops with an
 * exception at the first that fails. Operations started from the UI thread need an application
 * register set through SetAppBleRegister if the link has to be opened.
 */
#include "sorel/core/ble/ble_runner.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>

#include "blecom/QxVelkBleCom.h"
#include "platform/bytes/bytes.h"
#include "platform/sync/sync.h"
#include "platform/time/time.h"
#include "platform/ui/control_extras.h"
#include "platform/ui/host.h"
#include "sorel/core/ble/ble_dialogs.h"
#include "sorel/core/ble/ble_register.h"
#include "sorel/core/comm/comm_errors.h"
#include "sorel/core/format.h"
#include "sorel/core/profile.h"
#include "sorel/core/resources.h"

namespace {

// Not owned: whoever sets the pointer keeps the register alive while it is set.
std::atomic<BleRegister*> g_store{nullptr};
// Counts operations started on the UI thread. Those run from other threads are not included.
std::atomic<int> g_running{0};

constexpr int64_t kOpenHoldMs = 1500;
constexpr int64_t kOpenRetryMs = 300;

int64_t steadyMs() { return qx::time::clock().steadyMillis(); }

// The thread that shows dialogs: the application's, or any thread while no
// application object exists (headless use).
bool onUiThread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

// Joins the worker however the wait ends.
struct Joiner {
    std::thread& t;
    ~Joiner() {
        if (t.joinable()) t.join();
    }
};

template <size_t N>
void copyText(char (&field)[N], const char* text, size_t maxBytes) {
    // The scan stops at maxBytes, so the source needs no NUL within them. The copy is further
    // limited to N - 1, which with the clearing keeps the field terminated and free of old bytes.
    const size_t n = std::min({strnlen(text, maxBytes), maxBytes, N - 1});
    std::memset(field, 0, N);
    std::memcpy(field, text, n);
}

// Turns an error result into an exception carrying contextCode, which tells the steps of
// ReadBleDeviceEntry apart.
void step(uint32_t serial, int contextCode, const BleOperation& op) {
    ThrowIfBleError(RunBleOperation(serial, op), contextCode);
}

}  // namespace

void SetAppBleRegister(BleRegister* store) { g_store.store(store); }
BleRegister* AppBleRegister() { return g_store.load(); }

BleRegister& GetBleRegister() {
    // Read once into a local, so the pointer tested is the one returned even if another thread
    // changes the global in between.
    BleRegister* s = g_store.load();
    if (!s) throw std::logic_error("GetBleRegister: no application store");
    return *s;
}

bool IsBluetoothEnabled() { return QxVelkBleCom_IsBluetoothEnable() != 0; }

bool IsBleDevice(uint32_t serial) {
    // The device list is shared, so the lookup holds its mutex throughout.
    std::lock_guard lock(DeviceListMutex());
    return IsBleEntry(serial, g_deviceList);
}

void PumpMessagesFor(uint32_t totalMs, uint32_t sleepMs) {
    const int64_t end = steadyMs() + totalMs;
    for (;;) {
        qx::sync::pump();
        // Tested after the pump, so a totalMs of 0 still dispatches once. The wait may overrun by
        // about one sleepMs.
        if (steadyMs() >= end) return;
        qx::time::sleepMs(sleepMs);
    }
}

bool IsBleOperationRunning() { return g_running.load() > 0; }

// Blocks until the operation is done and returns its result, or the error of the open that had to
// come first. Called on the UI thread it dispatches messages meanwhile, so handlers can run inside
// this call; they can ask IsBleOperationRunning. Elsewhere it simply waits for the worker.
int RunBleOperation(uint32_t serial, BleOperation operation) {
    const bool ui = onUiThread();
    int result = 0;
    // A second pass comes only after kBleCommunicationError. It checks the link again and reopens
    // it if it has dropped.
    for (int pass = 0; pass < 2; ++pass) {
        // Opening shows dialogs, so other threads go straight to the operation with the link as it
        // stands.
        if (ui && QxVelkBleCom_IsOpen(serial) == 0) {
            const int r = OpenBleDevice(serial, GetBleRegister(), false);
            if (r != 0) {
                QxVelkBleCom_Close(serial);
                return r;
            }
        }
        // Counted from before the worker starts until after it was joined.
        struct Count {
            bool on;
            explicit Count(bool on) : on(on) {
                // Counts only on the UI thread. The destructor takes it back even if the pump
                // throws.
                if (on) ++g_running;
            }
            ~Count() {
                if (on) --g_running;
            }
        } count(ui);
        std::atomic<bool> running{true};
        std::thread worker([&] {
            // Sent ahead of the operation on each pass. Its result is not used, so the operation's
            // own result decides.
            QxVelkBleCom_SendBreak(serial);
            result = operation();
            // Set after result is written. The caller reads result only after the join, which
            // makes the plain int safe to share.
            running.store(false);
        });
        {
            Joiner join{worker};
            // Dispatching, sleeping 50 ms between, until the worker is done.
            while (ui && running.load()) {
                qx::sync::pump();
                if (running.load()) qx::time::sleepMs(50);
            }
        }
        if (result != kBleCommunicationError) break;
    }
    return result;
}

// Returns 0 when the link is open, otherwise the error: kBleDisabled without Bluetooth,
// kBleNotFound if the serial is not in the register, kBleCancelled if the passcode dialog is
// dismissed. It runs modal dialogs, so it belongs on the UI thread.
int OpenBleDevice(uint32_t serial, BleRegister& store, bool retryWhileNotFound) {
    if (!IsBluetoothEnabled()) return kBleDisabled;
    std::shared_ptr<BleRegister::BleDevice> device = store.Find(serial);
    if (!device) return kBleNotFound;

    uint32_t passcode = device->passcode;
    // A stored passcode is tried without asking. The dialog comes first only if the logger wants
    // one and none is stored.
    bool ask = device->IsPasscodeRequired() && passcode == 0;
    bool asked = false, remember = false;
    int result = kBleCancelled;
    for (;;) {
        if (ask) {
            DlgBlePasscode dlg(serial, passcode);
            asked = true;
            // Leaving the passcode dialog ends the whole attempt, also when an earlier try with
            // another passcode was refused.
            if (qx::ui::host().runModal(dlg) != qx::ui::IDOK) {
                result = kBleCancelled;
                QxVelkBleCom_Close(serial);
                break;
            }
            passcode = dlg.Passcode();
            remember = dlg.Remember();
        }
        DlgBleOpen open(serial, passcode);
        // Applies to kBleNotFound alone, for a logger that may still come into range. Other
        // results end the dialog after one try.
        if (retryWhileNotFound) open.SetRetryRule([](int r) { return r == kBleNotFound; });
        qx::ui::host().runModal(open);
        result = open.GetResult();
        // Only a refused passcode goes round again. The next pass asks, starting from the passcode
        // just refused.
        if (result != kBleAuthError) break;
        qx::ui::messageBoxText(2807, qx::ui::MB_OK | qx::ui::MB_ICONWARNING);
        ask = true;
    }
    // Nothing is stored until the logger has accepted the passcode, and nothing changes if the
    // stored one worked without asking.
    if (result == 0 && asked) {
        // AddOrUpdate saves only if the record differs from the stored device, so the edit is made
        // on a copy. Changing *device directly would leave nothing to compare.
        BleRegister::BleDevice copy = *device;
        copy.remember = remember ? 1 : 0;
        // Without "remember" a passcode stored earlier is cleared too, so a logger that requires
        // one will be asked about next time.
        copy.passcode = remember ? passcode : 0;
        store.AddOrUpdate(copy.ToRecord());
    }
    return result;
}

// ---------------------------------------------------------------- DlgBleOpen

DlgBleOpen::DlgBleOpen(uint32_t serial, uint32_t passcode, Opener opener)
    : DialogProcedure(kDialogId), serial_(serial), passcode_(passcode), opener_(std::move(opener)) {
    // An empty opener falls back to the library's open call.
    if (!opener_) opener_ = [](uint32_t s, uint32_t p) { return QxVelkBleCom_Open(s, p); };
}

DlgBleOpen::~DlgBleOpen() {
    // The worker uses members of this object and must end before they are destroyed.
    if (worker_.joinable()) worker_.join();
}

void DlgBleOpen::onInit(qx::ui::DialogContext& dialog) {
    dialog.setTitle(LoadResString(2050));
    qx::ui::setMarquee(dialog, kProgress, true);
    // Reset before the worker starts, since its loop reads the flag at once.
    cancel_.store(false);
    qx::ui::DialogContext* d = &dialog;
    worker_ = std::thread([this, d] {
        // The dialog stays up for 1.5 s of the steady clock even when the
        // logger answers at once; retries after the first are not held.
        const int64_t hold = steadyMs() + kOpenHoldMs;
        int r = kBleCancelled;
        while (!cancel_.load()) {
            r = opener_(serial_, passcode_);
            while (steadyMs() < hold) qx::time::sleepMs(50);
            if (retry_ && retry_(r) && !cancel_.load()) {
                qx::time::sleepMs(kOpenRetryMs);
                continue;
            }
            break;
        }
        // Dialog calls belong to the dialog's thread, so the result is queued to the receiver and
        // not delivered from the worker.
        QMetaObject::invokeMethod(&receiver_, [this, d, r] { OnOpenDone(*d, r); }, Qt::QueuedConnection);
    });
}

bool DlgBleOpen::onCancel(qx::ui::DialogContext& dialog) {
    // An open that has started is not interrupted: the dialog waits for it.
    cancel_.store(true);
    dialog.enable(qx::ui::IDCANCEL, false);
    return false;
}

// Runs from the queued call. The worker has nothing left to do after posting it, so the join is
// short. The dialog ends with IDOK whatever happened; callers must look at GetResult.
void DlgBleOpen::OnOpenDone(qx::ui::DialogContext& dialog, int r) {
    result_ = r;
    if (worker_.joinable()) worker_.join();
    if (cancel_.load()) QxVelkBleCom_Close(serial_);
    dialog.endDialog(qx::ui::IDOK);
}

// ---------------------------------------------------------------- read-all

int ReadBleDeviceEntry(uint32_t serial, DeviceEntry& out) {
    // Collected in a local and copied to out at the end, so an exception halfway leaves the
    // caller's entry untouched.
    DeviceEntry e;
    e.serial = serial;
    e.isBle = 1;

    // 1. Names.
    {
        char dev[32] = {}, group[32] = {}, ch1[32] = {}, ch2[32] = {};
        step(serial, 1500, [&] { return QxVelkBleCom_GetName(serial, dev, group, ch1, ch2, kBleTimeout); });
        copyText(e.deviceName, dev, 26);
        copyText(e.groupName, group, 16);
        copyText(e.ch1Name, ch1, 16);
        copyText(e.ch2Name, ch2, 16);
    }
    // 2. The recorded-data header.
    {
        uint8_t h[128] = {};
        step(serial, 1501, [&] { return QxVelkBleCom_GetRecTbl_Omvik(serial, h, 1, kBleTimeout); });
        // Multi-byte values in the table are little-endian: bytes 0x3C, 0x00 give an interval of
        // 60.
        e.interval = qx::bytes::le16(h);
        e.recordingState = h[2];
        e.lcdDisplay = h[3];
        e.startTime = int64_t(qx::bytes::le32(h + 18));
        e.tableValue = qx::bytes::le32(h + 26);
        e.chType[0] = h[30];
        e.chType[1] = h[31];
        e.sensorType[0] = h[32];
        e.sensorType[1] = h[33];
        e.startMode = h[40];
        e.recordMode = h[41];
        e.readingCount = qx::bytes::le16(h + 112);
    }
    // 3. The current settings: only the temperature unit, for the type defaults.
    {
        uint8_t s[128] = {};
        step(serial, 1502, [&] { return QxVelkBleCom_GetRecTbl_Omvik(serial, s, 0, kBleTimeout); });
        // The top bit of settings byte 3 selects Fahrenheit.
        const bool fahrenheit = (s[3] & 0x80) != 0;
        const uint8_t temperature = fahrenheit ? 14 : 13;
        auto defaultTemperature = [&](uint8_t& t) {
            // Replaces an unset type or the Celsius type with the one for the logger's unit: 0
            // becomes 14 if the Fahrenheit bit is set, otherwise 13. Other types stay as read.
            if (t == 13 || t == 0) t = temperature;
        };
        defaultTemperature(e.chType[0]);
        if (IsVelkisModel(serial)) {
            // On these models an unset second channel is not a temperature channel and gets its
            // own default.
            if (e.chType[1] == 0) e.chType[1] = 208;
        } else {
            defaultTemperature(e.chType[1]);
        }
    }
    // 4. Calibration.
    {
        int16_t a1 = 0, b1 = 0, a2 = 0, b2 = 0;
        step(serial, 1503, [&] { return QxVelkBleCom_GetCalibration(serial, &a1, &b1, &a2, &b2, kBleTimeout); });
        // The cast keeps the 16 bits, so -5 is held as 65535 - 4 = 65531 and reads as -5 again
        // when cast back.
        e.correctionA[0] = uint16_t(a1);
        e.correctionB[0] = uint16_t(b1);
        e.correctionA[1] = uint16_t(a2);
        e.correctionB[1] = uint16_t(b2);
    }
    // 5. Alarm limits and their switches.
    {
        uint16_t v[6] = {};
        uint8_t bits = 0, battery = 0, unit = 0, w2 = 0, w1 = 0, w0 = 0;
        step(serial, 1504, [&] {
            return QxVelkBleCom_GetLimit_Omvik(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &bits, &battery,
                                               &unit, &w2, &w1, &w0, kBleTimeout);
        });
        for (int ch = 0; ch < 2; ++ch) {
            // Three values per channel: indexes 0 to 2 are channel 1's upper limit, lower limit
            // and judge time, 3 to 5 channel 2's.
            e.upperLimit[ch] = v[3 * ch];
            e.lowerLimit[ch] = v[3 * ch + 1];
            e.judgeTime[ch] = v[3 * ch + 2];
            // Three switch bits per channel, in the order lower, upper, alarm. With bits = 0x0A,
            // bits 1 and 3 are set: upper is on for channel 1 and lower for channel 2.
            e.lowerEnabled[ch] = (bits >> (3 * ch)) & 1;
            e.upperEnabled[ch] = (bits >> (3 * ch + 1)) & 1;
            e.alarmSwitch[ch] = (bits >> (3 * ch + 2)) & 1;
        }
        e.batteryAlarm = battery;
        e.warnFlags[0] = w2;
        e.warnFlags[1] = w1;
        e.warnFlags[2] = w0;
    }
    // 6. Battery.
    step(serial, 1505,
         [&] { return QxVelkBleCom_GetBattery(serial, &e.batteryValue, &e.batteryLevel, kBleTimeout); });
    // 7. Registration code.
    {
        uint32_t code = 0;
        step(serial, 1506, [&] { return QxVelkBleCom_GetRegiCode(serial, &code, kBleTimeout); });
        e.registrationCode = code;
    }
    // 8. The Wi-Fi sets: only whether one is in use.
    bool wifi = false;
    for (int set = 1; set <= 3; ++set) {
        int enable = 0, channel = 0, security = 0, length = 0, dhcp = 0, proxy = 0;
        char ssid[33] = {}, ip[16] = {}, mask[16] = {}, gateway[16] = {}, dns1[16] = {}, dns2[16] = {};
        step(serial, 1507, [&] {
            return QxVelkBleCom_GetWirelessLan(serial, set, &enable, ssid, &channel, &security, &length, &dhcp, ip,
                                               mask, gateway, dns1, dns2, &proxy, kBleTimeout);
        });
        // One enabled set is enough. The loop still reads the remaining sets, and a failure in one
        // of them still throws.
        if (enable) wifi = true;
    }
    // 9. The upload schedule.
    if (IsLiskarDevice(serial)) {
        int enabled = 0, interval = 0;
        step(serial, 1508, [&] {
            return QxVelkBleCom_GetAutoTransmitTime_Liskar(serial, &enabled, &interval, &e.pauseWindow[0],
                                                           &e.pauseWindow[1], &e.pauseWindow[2], &e.pauseWindow[3],
                                                           kBleTimeout);
        });
        e.autoSendEnabled = uint32_t(enabled);
        e.autoSendInterval = uint32_t(interval);
    } else {
        int o[11] = {};
        step(serial, 1509, [&] {
            return QxVelkBleCom_GetAutoTransmitTime(serial, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5], &o[6], &o[7],
                                                    &o[8], &o[9], &o[10], kBleTimeout);
        });
        // The values come in the order SetAutoTransmitTime sends them, so o[0] is the interval
        // switch and o[2] the interval. The rest are read because the call requires the pointers.
        e.autoSendEnabled = uint32_t(o[0]);
        e.autoSendInterval = uint32_t(o[2]);
    }
    if (wifi) e.wifiEnabled = 1;
    // 10. MAC address.
    e.macAddress[0] = 0;
    step(serial, 1510, [&] { return QxVelkBleCom_GetMacAddr(serial, e.macAddress, kBleTimeout); });
    // 11. Firmware.
    {
        uint16_t r1 = 0, r2 = 0, r3 = 0;
        step(serial, 1511, [&] { return QxVelkBleCom_GetRomRevision_Omvik(serial, &r1, &r2, &r3, kBleTimeout); });
        e.firmwareRevision = r1;
    }
    // 12. Upload destination.
    {
        char address[129] = {};
        uint16_t port = 0, kind = 0;
        step(serial, 1512,
             [&] { return QxVelkBleCom_GetAutoSendAddress_Omvik(serial, address, &port, &kind, kBleTimeout); });
        // The source holds up to 128 characters; a longer address than the entry's field is cut,
        // with room for the NUL.
        copyText(e.destination, address, sizeof e.destination - 1);
        e.destinationPort = port;
    }
    // 13, 14. The max/min clear timers.
    e.maxMinTimer1[0] = -1;
    e.maxMinTimer2[0] = -1;
    for (int set = 1; set <= 2; ++set) {
        int enable = 0, hour = 0, minute = 0, second = 0;
        // Gives context code 1513 for timer 1 and 1514 for timer 2, following 1512 of the previous
        // step.
        step(serial, 1512 + set, [&] {
            return QxVelkBleCom_GetMaxMinClearTimer(serial, set, &enable, &hour, &minute, &second, kBleTimeout);
        });
        int32_t* t = set == 1 ? e.maxMinTimer1 : e.maxMinTimer2;
        // Hour and minute are stored only for an enabled timer, so readers must check element 0
        // first.
        if (enable == 1) {
            t[0] = 1;
            t[1] = hour;
            t[2] = minute;
        } else {
            t[0] = 0;
        }
    }
    // 15. The data folder from the profile.
    {
        QString folder;
        ProfileSaveFolder('r', serial, folder);
        const QByteArray utf8 = folder.toUtf8();
        copyText(e.saveFolder, utf8.constData(), sizeof e.saveFolder - 1);
    }
    out = e;
    return 0;
}
