#pragma once
// Every Bluetooth LE exchange of the main program with a logger: the runner
// that opens the link when needed, runs one library call on a worker while the
// calling thread keeps dispatching, and repeats it once after a communication
// error; the connect procedure with its passcode and connecting dialogs; and the
// read-all that fills a DeviceEntry.
#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "platform/ui/dialog.h"
#include "sorel/core/device_entry.h"

class BleRegister;

// One call into the Bluetooth LE library; its result (0 or a BleComResult). It
// may refer to the caller's locals: the runner returns only after it ended.
using BleOperation = std::function<int()>;

inline constexpr int kBleDisabled = -200;
inline constexpr int kBleNotFound = -201;
inline constexpr int kBleCancelled = -203;
inline constexpr int kBleCommunicationError = -211;
inline constexpr int kBleAuthError = -212;
inline constexpr int kBleBusy = -213;
// The time-out every export call of the program passes, in seconds.
inline constexpr uint32_t kBleTimeout = 5;

// The application's store (set by the application object for its lifetime).
void SetAppBleRegister(BleRegister* store);
BleRegister* AppBleRegister();
// Throws std::logic_error when no application store is set.
BleRegister& GetBleRegister();

bool IsBluetoothEnabled();
// The logger of this serial in the main list is reached over Bluetooth.
bool IsBleDevice(uint32_t serial);

// Dispatches the thread's waiting events (the pump hook), sleeping sleepMs
// whenever none is waiting, for at least totalMs on the injectable clock.
void PumpMessagesFor(uint32_t totalMs, uint32_t sleepMs);

// Runs the operation for the logger: opens the link first when it is not open
// (on the user-interface thread only; elsewhere the library's own reconnect
// with the stored passcode serves), then the break and the operation on a
// worker, at most twice (again only after -211). Returns the operation's last
// result, or the failing result of the open (the link is then closed and the
// operation not run).
int RunBleOperation(uint32_t serial, BleOperation operation);
// True while some RunBleOperation pumps on the user-interface thread; the frame
// refuses to close meanwhile.
bool IsBleOperationRunning();

// The connect procedure: 0 when the link is open and authenticated, else a
// BleComResult (-200 radio off, -201 not registered, -203 cancelled, ...).
int OpenBleDevice(uint32_t serial, BleRegister& store, bool retryWhileNotFound);

// Fills `out` with every setting of the logger (15 steps); throws
// CommBusyException or BleException with the step's context code (1500-1514)
// and then leaves `out` as it was.
int ReadBleDeviceEntry(uint32_t serial, DeviceEntry& out);

// Dialog 383: holds while a worker opens the link, at least until 1.5 s have
// passed on the steady clock, retrying every 300 ms while the rule says so.
class DlgBleOpen : public qx::ui::DialogProcedure {
public:
    static constexpr int kDialogId = 383;
    static constexpr int kProgress = 1472;
    using Opener = std::function<int(uint32_t serial, uint32_t passcode)>;

    // opener: QxVelkBleCom_Open unless given.
    DlgBleOpen(uint32_t serial, uint32_t passcode, Opener opener = {});
    ~DlgBleOpen() override;

    void SetRetryRule(std::function<bool(int)> rule) { retry_ = std::move(rule); }
    // -203 when the user cancelled, else the open's result.
    int GetResult() const { return cancel_.load() ? kBleCancelled : result_; }
    bool IsCancelling() const { return cancel_.load(); }

    void onInit(qx::ui::DialogContext& dialog) override;
    bool onOk(qx::ui::DialogContext&) override { return true; }
    bool onCancel(qx::ui::DialogContext& dialog) override;

private:
    void OnOpenDone(qx::ui::DialogContext& dialog, int r);

    const uint32_t serial_;
    const uint32_t passcode_;
    Opener opener_;
    std::function<bool(int)> retry_;
    std::atomic<bool> cancel_{false};
    int result_ = kBleCancelled;
    std::thread worker_;
    QObject receiver_;  // the worker's report is queued to it, on the dialog's thread
};
