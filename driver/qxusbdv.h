#pragma once
// qxusbdv's logic: the function driver of the loggers' vendor-specific USB
// interface, written against the kernel stand-in (platform/kernel). It
// attaches above the bus's physical device, selects one configuration and
// interface, follows Plug and Play and power, and offers the interface's
// endpoints as pipes: opened by name below the device interface, read and
// written in segments, and driven by the device-control codes.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/usb.h"

namespace qxusbdv {

namespace k = qx::kernel;
namespace u = qx::kernel::usb;

inline constexpr uint32_t kPoolTag = k::makeTag('I', 'T', 'F', 'U');
inline constexpr char kInterfaceGuid[] = "{89E44822-D3AD-4713-BFFB-18F70ECF2924}";
inline constexpr uint32_t kDefaultMaxTransferSize = 4096;
inline constexpr uint32_t kFirstConfigRead = 521;

// Device-control codes (device type 0x23; the method is in the low two bits).
enum : uint32_t {
    IOCTL_GET_CONFIG_DESCRIPTOR = 0x230000,
    IOCTL_RESET_DEVICE = 0x230004,
    IOCTL_RESET_PIPE = 0x230008,
    IOCTL_GET_PIPE_INFO = 0x23000C,
    IOCTL_VENDOR_REQUEST = 0x23001C,
    IOCTL_ABORT_PIPE = 0x230020,
    IOCTL_CONTROL_TRANSFER = 0x230024,
    IOCTL_GET_MAX_PACKET = 0x230028,
    IOCTL_RESET_PORT = 0x23002C,
    IOCTL_CYCLE_PORT = 0x230030,
    IOCTL_POWER_WAKE_STATE = 0x230034,
    IOCTL_POWER_D0 = 0x230038,
    IOCTL_PIPE_READ_BUFFERED = 0x23003C,
    IOCTL_PIPE_WRITE_BUFFERED = 0x230040,
    IOCTL_PIPE_READ_DIRECT = 0x23003E,
    IOCTL_PIPE_WRITE_DIRECT = 0x230041,
    IOCTL_CONTROL_OUT_DIRECT = 0x230045,
    IOCTL_CONTROL_IN_DIRECT = 0x23004A,
};
enum Method { METHOD_BUFFERED = 0, METHOD_IN_DIRECT = 1, METHOD_OUT_DIRECT = 2, METHOD_NEITHER = 3 };
inline Method methodOf(uint32_t code) { return Method(code & 3); }

struct PipeContext {
    u::PipeInformation* info = nullptr;  // its PipeFlags is the open flag
    uint32_t segmentSize = 0;            // 0: none (isochronous, control, or no packet size)
};

struct ConfigRecord {
    std::vector<uint8_t> deviceDescriptor;
    std::vector<uint8_t> configDescriptor;
    u::InterfaceInformation iface;
    uintptr_t configHandle = 0;
    std::vector<PipeContext> pipes;
};

enum WaitWakeFlag : int { kWakeArmed = 1, kWakeCancelRequested = 2, kWakeCompleted = 4 };

struct DeviceExtension {
    k::DeviceObject* lowerDevice = nullptr;
    k::DeviceObject* fdo = nullptr;
    k::DeviceObject* pdo = nullptr;
    k::DeviceCapabilities capabilities;
    uint32_t maxTransferSize = kDefaultMaxTransferSize;
    int openPipes = 0;
    int ioCount = 0;
    k::KEvent removeEvent{k::KEvent::Notification, false};
    k::KEvent stopEvent{k::KEvent::Notification, false};
    bool removed = false, started = false, surpriseRemoved = false, removePending = false, stopPending = false;
    std::u16string symbolicLinkName;
    ConfigRecord* config = nullptr;
    // Changes whenever the configuration record is freed: a pipe handle
    // opened under an earlier one is bound to no pipe.
    uintptr_t configGeneration = 1;
    k::SystemPowerState systemPowerState = k::PowerSystemWorking;
    k::DevicePowerState devicePowerState = k::PowerDeviceD0;
    int deviceState = 0;  // 0 not working, 1 working, 2 removed
    bool remoteWake = false;
    std::atomic<k::Irp*> waitWakeIrp{nullptr};
    std::atomic<int> waitWakeFlags{0};
    std::atomic<int> waitWakeCancels{0};      // how often the outstanding wait-wake was cancelled
    std::atomic<int> waitWakeCompletions{0};  // how often a wait-wake request ended
    std::atomic<int> waitWakeHandshake{0};    // completion and cancel meet here
    std::atomic<int> systemPowerIrps{0};      // system power requests between dispatch and completion
    k::SpinLock ioLock, stateLock;
    // registry targets
    int targetAlternate = -1, targetClass = -1, targetSubClass = -1, targetProtocol = -1;
};

// Driver entry: the dispatch table, the pool type and the add-device routine.
k::NTSTATUS DriverEntry(k::DriverObject* driver);
k::NTSTATUS AddDevice(k::DriverObject* driver, k::DeviceObject* pdo);
// The interactive user, who may open the device for reading and writing;
// system and these administrators have full access; nobody else any.
void SetAccessPolicy(uint32_t interactiveUid, std::vector<uint32_t> administrators = {});

void IncrementIoCount(DeviceExtension* x);
void DecrementIoCount(DeviceExtension* x);
bool CanAcceptIoRequests(DeviceExtension* x);

// Arms wait-wake: STATUS_DEVICE_BUSY while one is outstanding, else the power
// request's status.
k::NTSTATUS ArmWaitWake(DeviceExtension* x);
// Cancels the outstanding wait-wake request, if any (exactly once).
void CancelWaitWake(DeviceExtension* x);

// The segment size rule of one pipe (v: the registry value, when present).
uint32_t SegmentSizeFor(const u::PipeInformation& pipe, const uint32_t* registryValue);
// The pipe a file name selects, or -1.
int PipeIndexForName(const std::u16string& name, const std::vector<PipeContext>& pipes);

}  // namespace qxusbdv
