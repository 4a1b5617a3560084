#pragma once
// A user-mode stand-in for the parts of the Windows driver model the logger
// driver's logic calls: device and driver objects, I/O requests with stack
// locations and completion routines, pending and cancel, events, spin locks,
// work items, tagged pool, partial MDLs, device interfaces, hardware-key
// values and the version check. Interrupt levels are tracked per thread so a
// wait at dispatch level is caught. Requests run in the caller's thread; a
// lower driver may complete them later from any thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qx::kernel {

using NTSTATUS = int32_t;
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_PENDING = 0x103;
constexpr NTSTATUS STATUS_DEVICE_BUSY = int32_t(0x80000011);
constexpr NTSTATUS STATUS_UNSUCCESSFUL = int32_t(0xC0000001);
constexpr NTSTATUS STATUS_INVALID_HANDLE = int32_t(0xC0000008);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = int32_t(0xC000000D);
constexpr NTSTATUS STATUS_MORE_PROCESSING_REQUIRED = int32_t(0xC0000016);
constexpr NTSTATUS STATUS_ACCESS_DENIED = int32_t(0xC0000022);
constexpr NTSTATUS STATUS_DELETE_PENDING = int32_t(0xC0000056);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = int32_t(0xC000009A);
constexpr NTSTATUS STATUS_DEVICE_DATA_ERROR = int32_t(0xC000009C);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = int32_t(0xC00000BB);
constexpr NTSTATUS STATUS_CANCELLED = int32_t(0xC0000120);
constexpr NTSTATUS STATUS_INVALID_BUFFER_SIZE = int32_t(0xC0000206);
constexpr NTSTATUS STATUS_POWER_STATE_INVALID = int32_t(0xC00002D3);
inline bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// ---- interrupt levels ----
enum Irql : uint8_t { PASSIVE_LEVEL = 0, APC_LEVEL = 1, DISPATCH_LEVEL = 2 };
Irql currentIrql();
// Runs at the level for its lifetime on this thread (completion routines run
// at dispatch level).
class ScopedIrql {
public:
    explicit ScopedIrql(Irql level);
    ~ScopedIrql();
    ScopedIrql(const ScopedIrql&) = delete;
    ScopedIrql& operator=(const ScopedIrql&) = delete;

private:
    Irql previous_;
};
// How many waits were made at dispatch level or above (each is a fault).
int dispatchWaitViolations();
void resetDispatchWaitViolations();

// ---- synchronisation ----
class KEvent {
public:
    enum Type { Notification, Synchronization };
    explicit KEvent(Type type = Notification, bool signalled = false) : type_(type), set_(signalled) {}
    void set();
    void clear();
    bool isSet() const;
    // Waits (a wait at dispatch level is counted as a fault); false on time-out.
    bool wait(int64_t timeoutMs = -1);

private:
    Type type_;
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_;
};

class SpinLock {
public:
    void acquire();  // raises to dispatch level
    void release();

private:
    std::mutex m_;
    Irql saved_ = PASSIVE_LEVEL;
};
class SpinGuard {
public:
    explicit SpinGuard(SpinLock& l) : l_(l) { l_.acquire(); }
    ~SpinGuard() { l_.release(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    SpinLock& l_;
};

// Work items run in order on one system worker thread at passive level.
void queueWorkItem(std::function<void()> work);
// Waits until every queued item ran (tests).
void waitForWorkItems();

// ---- pool ----
enum class PoolType { NonPaged, NonPagedNx };
constexpr uint32_t makeTag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
// Zeroed memory; null when allocation fails (or a failure was injected).
void* allocatePool(PoolType type, size_t bytes, uint32_t tag);
void freePool(void* p);
size_t outstandingAllocations(uint32_t tag);
PoolType lastPoolType();
// The next n allocations fail (tests).
void failAllocations(int n);

// ---- version ----
constexpr uint32_t NTDDI_WIN8 = 0x06020000;
void setSystemVersion(uint32_t ntddi);  // default: Windows 10
bool isNtddiVersionAvailable(uint32_t ntddi);

// ---- memory descriptor lists ----
constexpr size_t kPageSize = 4096;
struct Mdl {
    uint8_t* virtualAddress = nullptr;  // start of the described bytes
    size_t byteCount = 0;
    size_t capacityPages = 0;           // pages this MDL can describe (partial MDLs)
    size_t byteOffset() const { return reinterpret_cast<uintptr_t>(virtualAddress) % kPageSize; }
};
size_t pagesSpanned(const void* va, size_t bytes);
// An MDL able to describe `pages` pages; from pool.
Mdl* allocateMdl(size_t pages, uint32_t tag);
void freeMdl(Mdl* m);
// Points target at bytes [va, va+len) of source; false when they leave the
// source or need more pages than target can hold.
bool buildPartialMdl(const Mdl& source, Mdl& target, uint8_t* va, size_t len);

// ---- objects ----
struct DriverObject;
struct DeviceObject;
struct Irp;
using DispatchRoutine = std::function<NTSTATUS(DeviceObject*, Irp*)>;

enum Major : uint8_t {
    IRP_MJ_CREATE = 0x00, IRP_MJ_CLOSE = 0x02, IRP_MJ_READ = 0x03, IRP_MJ_WRITE = 0x04,
    IRP_MJ_DEVICE_CONTROL = 0x0E, IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F, IRP_MJ_POWER = 0x16,
    IRP_MJ_SYSTEM_CONTROL = 0x17, IRP_MJ_PNP = 0x1B, IRP_MJ_COUNT = 0x1C
};
enum PnpMinor : uint8_t {
    IRP_MN_START_DEVICE = 0x00, IRP_MN_QUERY_REMOVE_DEVICE = 0x01, IRP_MN_REMOVE_DEVICE = 0x02,
    IRP_MN_CANCEL_REMOVE_DEVICE = 0x03, IRP_MN_STOP_DEVICE = 0x04, IRP_MN_QUERY_STOP_DEVICE = 0x05,
    IRP_MN_CANCEL_STOP_DEVICE = 0x06, IRP_MN_QUERY_CAPABILITIES = 0x09, IRP_MN_SURPRISE_REMOVAL = 0x17,
};
enum PowerMinor : uint8_t { IRP_MN_WAIT_WAKE = 0x00, IRP_MN_SET_POWER = 0x02, IRP_MN_QUERY_POWER = 0x03 };
enum class PowerType { System, Device };
// S0 working .. S5 off; D0 working .. D3 off (1-based as the system numbers them).
enum SystemPowerState : int { PowerSystemUnspecified = 0, PowerSystemWorking = 1, PowerSystemSleeping1,
                              PowerSystemSleeping2, PowerSystemSleeping3, PowerSystemHibernate, PowerSystemShutdown };
enum DevicePowerState : int { PowerDeviceUnspecified = 0, PowerDeviceD0 = 1, PowerDeviceD1, PowerDeviceD2, PowerDeviceD3 };

struct DeviceCapabilities {
    uint16_t size = 0;
    uint16_t version = 0;
    bool surpriseRemovalOK = false;
    uint32_t address = 0, uiNumber = 0;
    DevicePowerState deviceState[7] = {};  // per system state
    SystemPowerState systemWake = PowerSystemUnspecified;
    DevicePowerState deviceWake = PowerDeviceUnspecified;
};

// Who may open a device and how (the device object's security).
enum Access : uint32_t { kAccessRead = 1, kAccessWrite = 2 };
struct SecurityDescriptor {
    bool restricted = false;         // false: anybody, any access
    uint32_t interactiveUid = 0;     // the interactive user: read and write
    // system (uid 0) and administrators have full access
    std::vector<uint32_t> administrators;
};

struct FileObject {
    std::u16string fileName;   // after the device's name
    void* fsContext = nullptr;
    void* fsContext2 = nullptr;  // a second word of the driver's own
    uint32_t grantedAccess = kAccessRead | kAccessWrite;
    DeviceObject* device = nullptr;
};

struct IoStatus {
    NTSTATUS status = STATUS_SUCCESS;
    uint64_t information = 0;
};

using CompletionRoutine = std::function<NTSTATUS(DeviceObject*, Irp*)>;
using CancelRoutine = std::function<void(Irp*)>;

struct StackLocation {
    uint8_t major = 0, minor = 0;
    DeviceObject* device = nullptr;
    FileObject* file = nullptr;
    // device control
    uint32_t ioControlCode = 0;
    uint32_t inputLength = 0, outputLength = 0;
    // read and write
    uint32_t length = 0;
    int64_t byteOffset = 0;
    // power
    PowerType powerType = PowerType::System;
    int powerState = 0;
    SystemPowerState wakeState = PowerSystemUnspecified;
    // PnP capabilities
    DeviceCapabilities* capabilities = nullptr;
    // internal device control: the bus request (an URB or a port status word)
    void* argument1 = nullptr;
    CompletionRoutine completion;
};

struct Irp {
    explicit Irp(int stackSize);
    std::vector<StackLocation> stack;
    int current;  // index of the current location; stack.size() before the first call
    IoStatus ioStatus;
    std::vector<uint8_t> systemBuffer;  // buffered codes: max(in, out)
    Mdl* mdl = nullptr;                 // direct I/O
    bool pendingReturned = false;
    std::atomic<bool> cancel{false};
    CancelRoutine cancelRoutine;        // set while cancellable
    std::mutex cancelLock;
    // Runs when the request has completed all the way up.
    std::function<void(Irp*)> onCompleted;
    uint32_t requestorUid = 0;

    StackLocation& currentLocation() { return stack.at(size_t(current)); }
    StackLocation& nextLocation() { return stack.at(size_t(current - 1)); }
};

// Builds a request for the top of a device's stack.
std::unique_ptr<Irp> allocateIrp(int stackSize);
// Sends the request to the device: the next location becomes current.
NTSTATUS callDriver(DeviceObject* device, Irp* irp);
// Completes the request at the current level: completion routines run upward
// (at dispatch level) until one asks for more processing.
void completeRequest(Irp* irp);
// The current location's parameters reach the next lower driver unchanged.
void skipCurrentLocation(Irp* irp);
void copyCurrentToNext(Irp* irp);
void setCompletionRoutine(Irp* irp, CompletionRoutine routine);
void markPending(Irp* irp);
// Sets the cancel routine (null clears it); returns the previous one.
CancelRoutine setCancelRoutine(Irp* irp, CancelRoutine r);
// Marks the request cancelled and runs its cancel routine, if any.
bool cancelIrp(Irp* irp);
// Forwards and waits for the lower driver to finish; the request stays with the caller.
NTSTATUS forwardAndWait(DeviceObject* lower, Irp* irp);

struct DriverObject {
    DispatchRoutine majorFunction[IRP_MJ_COUNT];
    std::function<NTSTATUS(DriverObject*, DeviceObject* pdo)> addDevice;
    std::function<void(DriverObject*)> unload;
};

enum DeviceFlags : uint32_t { DO_BUFFERED_IO = 0x4, DO_DIRECT_IO = 0x10, DO_DEVICE_INITIALIZING = 0x80,
                              DO_POWER_PAGABLE = 0x2000 };
constexpr uint32_t FILE_DEVICE_UNKNOWN = 0x22;

struct DeviceObject {
    DriverObject* driver = nullptr;
    DeviceObject* attachedDevice = nullptr;  // the device above, when attached
    DeviceObject* lower = nullptr;           // what it was attached to
    uint32_t flags = DO_DEVICE_INITIALIZING;
    uint32_t deviceType = 0;
    int stackSize = 1;
    std::vector<uint8_t> extensionBytes;
    std::shared_ptr<void> extension;
    SecurityDescriptor security;
    bool deleted = false;
    // The bus driver's part: its own request handler when it is a physical device.
    DispatchRoutine busDispatch;
    // hardware-key values (device parameters) of a physical device
    std::map<std::string, uint32_t> hardwareKey;
    DevicePowerState reportedPowerState = PowerDeviceD0;
    template <class T> T* ext() { return static_cast<T*>(extension.get()); }
};

std::unique_ptr<DeviceObject> makePhysicalDevice(DispatchRoutine busDispatch);
// A function device object with an extension of type T.
DeviceObject* createDevice(DriverObject* driver, uint32_t type, const SecurityDescriptor& security);
void deleteDevice(DeviceObject* device);
// Attaches on top of target's stack; returns the device it is attached to.
DeviceObject* attachDeviceToStack(DeviceObject* device, DeviceObject* target);
void detachDevice(DeviceObject* lower);
// Live device objects made by createDevice (tests look for leaks).
size_t liveDeviceObjects();

// Device interfaces: one name per registration; enable counts kept for tests.
std::u16string registerDeviceInterface(DeviceObject* pdo, const std::string& guid);
NTSTATUS setDeviceInterfaceState(const std::u16string& name, bool enable);
int interfaceStateChanges(const std::u16string& name, bool enable);
bool interfaceEnabled(const std::u16string& name);

// Hardware-key DWORD; false when missing.
bool readHardwareKeyValue(DeviceObject* pdo, const std::string& name, uint32_t& value);

// Power manager: requests a power IRP for the top of pdo's stack and calls
// done with its final status, from the completing thread.
using PowerCompletion = std::function<void(DeviceObject*, uint8_t minor, int state, NTSTATUS)>;
NTSTATUS requestPowerIrp(DeviceObject* pdo, uint8_t minor, int state, PowerCompletion done, Irp** created = nullptr);
void startNextPowerIrp(Irp*);
NTSTATUS callPowerDriver(DeviceObject* device, Irp* irp);
void setPowerState(DeviceObject* device, DevicePowerState state);

}  // namespace qx::kernel
