#pragma once
// The USB bus interface below a function driver: descriptors, the requests a
// driver submits to the bus (URBs, through the internal device-control code
// IOCTL_INTERNAL_USB_SUBMIT_URB), pipe information, the port codes, and the
// descriptor parsing and configuration-request helpers.
#include <cstdint>
#include <vector>

#include "platform/kernel/kernel.h"

namespace qx::kernel::usb {

constexpr uint32_t IOCTL_INTERNAL_USB_SUBMIT_URB = 0x220003;
constexpr uint32_t IOCTL_INTERNAL_USB_RESET_PORT = 0x220007;
constexpr uint32_t IOCTL_INTERNAL_USB_GET_PORT_STATUS = 0x220013;
constexpr uint32_t IOCTL_INTERNAL_USB_ENABLE_PORT = 0x220017;
constexpr uint32_t IOCTL_INTERNAL_USB_CYCLE_PORT = 0x22001F;
constexpr uint32_t USBD_PORT_ENABLED = 1, USBD_PORT_CONNECTED = 2;

enum UrbFunction : uint16_t {
    URB_FUNCTION_SELECT_CONFIGURATION = 0x0000,
    URB_FUNCTION_ABORT_PIPE = 0x0002,
    URB_FUNCTION_GET_CURRENT_FRAME_NUMBER = 0x0007,
    URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009,
    URB_FUNCTION_ISOCH_TRANSFER = 0x000A,
    URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B,
    URB_FUNCTION_VENDOR_DEVICE = 0x0017,
    URB_FUNCTION_VENDOR_INTERFACE = 0x0018,
    URB_FUNCTION_VENDOR_ENDPOINT = 0x0019,
    URB_FUNCTION_CLASS_DEVICE = 0x001A,
    URB_FUNCTION_CLASS_INTERFACE = 0x001B,
    URB_FUNCTION_CLASS_ENDPOINT = 0x001C,
    URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL = 0x001E,
    URB_FUNCTION_CLASS_OTHER = 0x001F,
    URB_FUNCTION_VENDOR_OTHER = 0x0020,
};
constexpr uint32_t USBD_TRANSFER_DIRECTION_IN = 1, USBD_SHORT_TRANSFER_OK = 2, USBD_START_ISO_TRANSFER_ASAP = 4;
constexpr int32_t USBD_STATUS_SUCCESS = 0, USBD_STATUS_STALL_PID = int32_t(0xC0000004),
                  USBD_STATUS_CANCELED = int32_t(0xC0010000), USBD_STATUS_ERROR = int32_t(0xC0007000);

enum PipeType : uint32_t { UsbdPipeTypeControl = 0, UsbdPipeTypeIsochronous = 1, UsbdPipeTypeBulk = 2,
                           UsbdPipeTypeInterrupt = 3 };

struct PipeInformation {
    uint16_t maximumPacketSize = 0;
    uint8_t endpointAddress = 0;
    uint8_t interval = 0;
    PipeType pipeType = UsbdPipeTypeBulk;
    uintptr_t pipeHandle = 0;
    uint32_t maximumTransferSize = 0;
    uint32_t pipeFlags = 0;
};

struct InterfaceInformation {
    uint8_t interfaceNumber = 0, alternateSetting = 0, cls = 0, subClass = 0, protocol = 0;
    uintptr_t interfaceHandle = 0;
    std::vector<PipeInformation> pipes;
};

struct IsoPacket {
    uint32_t offset = 0, length = 0;
    int32_t status = 0;
};

struct Urb {
    UrbFunction function = URB_FUNCTION_SELECT_CONFIGURATION;
    int32_t status = USBD_STATUS_SUCCESS;
    // descriptors
    uint8_t descriptorType = 0, index = 0;
    uint16_t languageId = 0;
    // select configuration: null descriptor = deconfigure
    const uint8_t* configurationDescriptor = nullptr;
    std::vector<InterfaceInformation> interfaces;
    uintptr_t configurationHandle = 0;
    // pipe requests and transfers
    uintptr_t pipeHandle = 0;
    uint32_t transferFlags = 0;
    uint8_t* transferBuffer = nullptr;  // or the MDL's bytes
    Mdl* transferMdl = nullptr;
    uint32_t transferBufferLength = 0;  // in: asked; out: moved
    // control (class and vendor)
    uint8_t requestTypeReservedBits = 0, request = 0;
    uint16_t value = 0, indexField = 0;
    // isochronous
    uint32_t startFrame = 0;
    std::vector<IsoPacket> packets;
    // current frame
    uint32_t frameNumber = 0;
    uint8_t* buffer() const { return transferMdl ? transferMdl->virtualAddress : transferBuffer; }
};

// Descriptor helpers over the raw configuration descriptor bytes.
struct InterfaceDescriptor {
    size_t offset = 0;  // within the configuration descriptor
    uint8_t number = 0, alternate = 0, endpoints = 0, cls = 0, subClass = 0, protocol = 0;
};
// The first interface descriptor with that number and alternate setting,
// class, subclass and protocol (-1 matches anything); false when none.
bool parseConfigurationDescriptor(const std::vector<uint8_t>& config, int number, int alternate, int cls,
                                  int subClass, int protocol, InterfaceDescriptor& out);
// A select-configuration request for the interfaces, with their endpoints as
// pipes (handles still empty).
Urb createConfigurationRequest(const std::vector<uint8_t>& config, const std::vector<InterfaceDescriptor>& list);

// Sends an URB down synchronously (passive level); the URB's USBD status is in urb.status.
NTSTATUS submitUrbAndWait(DeviceObject* lower, Urb& urb);
// Sends a port code down synchronously; argument receives the port status word when asked.
NTSTATUS internalIoctlAndWait(DeviceObject* lower, uint32_t code, uint32_t* argument);

}  // namespace qx::kernel::usb
