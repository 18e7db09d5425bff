// SPDX-License-Identifier: Apache-2.0
// USB platform interface: what the USB lower driver needs from the host's
// USB stack. Two back-ends: libusb-1.0 (the real one) and a simulated bus of
// in-process printers (sim_usb.h).
//
// Selection at run time: the libusb back-end by default; the simulated one
// when the environment holds QXNET_USB_BACKEND=sim (then the process's own
// simulated bus, SimUsbBus::processBus(), is used) or when a test or the
// simulator installs one with setBackend / useSimulatedBackend.
#pragma once

#include <qxnet/status.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::usb {

// Request types and printer-class requests both ends of the bus speak.
inline constexpr uint8_t kReqTypeVendorOut = 0x41;
inline constexpr uint8_t kReqTypeClassIn = 0xA1;
inline constexpr uint8_t kReqTypeClassOut = 0x21;
inline constexpr uint8_t kClassGetDeviceID = 0;
inline constexpr uint8_t kClassSoftReset = 2;

// Platform result codes: 0 on success, otherwise libusb's error numbers moved
// into their reserved range (QXNET_LIBUSB_STATUS, status.h). The simulated
// back-end answers with the same codes.
enum : int32_t {
    kPlatformOK = 0,
    kPlatformIO = QXNET_LIBUSB_STATUS(-1),
    kPlatformInvalidParam = QXNET_LIBUSB_STATUS(-2),
    kPlatformAccess = QXNET_LIBUSB_STATUS(-3),
    kPlatformNoDevice = QXNET_LIBUSB_STATUS(-4),
    kPlatformNotFound = QXNET_LIBUSB_STATUS(-5),
    kPlatformBusy = QXNET_LIBUSB_STATUS(-6),
    kPlatformTimeout = QXNET_LIBUSB_STATUS(-7),
    kPlatformOverflow = QXNET_LIBUSB_STATUS(-8),
    kPlatformPipe = QXNET_LIBUSB_STATUS(-9),
    kPlatformInterrupted = QXNET_LIBUSB_STATUS(-10),
    kPlatformNoMem = QXNET_LIBUSB_STATUS(-11),
    kPlatformNotSupported = QXNET_LIBUSB_STATUS(-12),
    kPlatformOther = QXNET_LIBUSB_STATUS(-99),
};

enum class EndpointType : uint8_t { Control = 0, Isochronous = 1, Bulk = 2, Interrupt = 3 };

struct Endpoint {
    uint8_t address = 0;  // bit 7 set: IN
    EndpointType type = EndpointType::Bulk;
    bool isIn() const { return (address & 0x80) != 0; }
};

struct Interface {
    uint8_t number = 0;
    uint8_t altSetting = 0;
    uint8_t interfaceClass = 0;
    std::vector<Endpoint> endpoints;
};

// One device on the bus, from its descriptors (no I/O with the device).
struct Device {
    std::string key;  // the back-end's name for it on the bus
    std::string node;  // its device node ("/dev/bus/usb/001/002"), for messages
    uint16_t vendorID = 0;
    uint16_t productID = 0;
    uint8_t configValue = 0;  // configuration whose interfaces are listed
    std::vector<Interface> interfaces;  // alternate setting 0 of each
};

// The device's strings; empty when the device has none or they cannot be read.
struct DeviceStrings {
    std::optional<std::string> product;
    std::optional<std::string> serial;
};

// One claimed interface of an opened device.
class Handle {
public:
    virtual ~Handle() = default;  // closes when still open
    // Releases the interface (giving it back to a kernel driver that had
    // it) and closes the device.
    virtual int32_t close() = 0;
    virtual int32_t configuration(uint8_t &value) = 0;
    // `done` receives the bytes transferred (data stage).
    virtual int32_t control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            uint8_t *data, uint16_t length, uint32_t timeoutMs,
                            uint32_t &done) = 0;
    // Direction from the endpoint address. `done` is set also on failure.
    virtual int32_t bulk(uint8_t endpoint, uint8_t *data, uint32_t length, uint32_t timeoutMs,
                         uint32_t &done) = 0;
    // Clears the halt on the device's endpoint and the host's side of it.
    virtual int32_t clearHalt(uint8_t endpoint) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;
    // Every device on the bus. A failure means the bus cannot be walked.
    virtual int32_t devices(std::vector<Device> &out) = 0;
    // kPlatformAccess when this process may not open the device.
    virtual int32_t strings(const Device &device, DeviceStrings &out) = 0;
    // Opens the device and claims the interface. kPlatformBusy when another
    // client holds it; kPlatformNoDevice when the device is gone.
    virtual int32_t open(const Device &device, uint8_t interfaceNumber,
                         std::unique_ptr<Handle> &out) = 0;
    // The driver's waits between retries.
    virtual void sleep(std::chrono::milliseconds duration) = 0;
};

// The back-end in use (never null).
std::shared_ptr<Backend> backend();
// Installs a back-end for the whole process; null returns to the default.
void setBackend(std::shared_ptr<Backend> backend);
// The libusb-1.0 back-end. `sleep` replaces the real wait (tests); empty
// for the real one.
using SleepFunction = std::function<void(std::chrono::milliseconds)>;
std::shared_ptr<Backend> makeLibusbBackend(SleepFunction sleep = {});

}  // namespace qx::usb
