// SPDX-License-Identifier: Apache-2.0
// Simulated USB bus: in-process printers with descriptors, strings,
// interfaces, the vendor requests of configuration mode and occupancy, the
// device ID and soft reset class requests, and the bulk NCC exchange, for
// the tests, the printer simulator and the demo.
//
//   auto bus = std::make_shared<qx::usb::SimUsbBus>();
//   auto p = bus->add(qx::usb::SimUsbPrinter::make("QX 1000", "SN0001"));
//   qx::usb::useSimulatedBackend(bus);   // USBGetPrinterList ... now see it
//   ...
//   qx::usb::useSimulatedBackend(nullptr);  // back to the default back-end
//
// With QXNET_USB_BACKEND=sim in the environment, the default back-end is
// SimUsbBus::processBus(), empty until someone adds printers to it.
//
// Every member of a printer is guarded by its bus's mutex(): set and read
// them before the printer is added, or while holding the lock. The NCC
// responder runs with the lock held and must not call back into the bus.
#pragma once

#include "platform/usb/usb_backend.h"

#include <qxnet/constants.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qx::usb {

class SimUsbPrinter;

// Answers one NCC request (the bytes of a bulk write in configuration mode)
// with the bytes the following bulk reads return. An empty answer: nothing
// to read.
using SimNccResponder =
    std::function<std::vector<uint8_t>(SimUsbPrinter &printer, const uint8_t *request, size_t size)>;

struct SimUsbInterfaceDesc {
    uint8_t number = 0;
    uint8_t interfaceClass = 7;
    bool interruptIn = false;  // an interrupt IN endpoint besides the bulk pair
};

struct SimControlRecord {
    uint8_t requestType, request;
    uint16_t value, index, length;
};

struct SimBulkRecord {
    uint8_t endpoint;
    uint32_t length;     // asked for
    uint32_t done;       // transferred
    uint32_t timeoutMs;  // the time-out the driver gave
    int32_t result;
};

class SimUsbPrinter {
public:
    // A printer-class device of the maker with interface 0 (class 7).
    static std::shared_ptr<SimUsbPrinter> make(std::string product, std::string serial,
                                               uint16_t productID = 0x0001);

    // ---- descriptors and strings (set before adding) ----
    uint16_t vendorID = kMakerVendorID;
    uint16_t productID = 0x0001;
    std::optional<std::string> product;  // nullopt: the device has no such string
    std::optional<std::string> serial;
    bool stringsReadable = true;  // false: reading strings fails (no access)
    uint8_t configValue = 1;
    std::vector<SimUsbInterfaceDesc> interfaces{{0, 7, false}};
    // The IEEE 1284 text the device ID request answers ("MFG:...;MDL:...;").
    std::string deviceID;
    // Overrides the reply's big-endian length prefix (default: text + 2).
    std::optional<uint16_t> deviceIDLengthField;
    SimNccResponder nccResponder;

    // ---- faults ----
    int busyOpens = 0;              // opens answered "busy"; -1 for ever
    int emptyReadsBeforeReply = 0;  // reads giving 0 bytes before each answer
    std::deque<int32_t> bulkFaults;  // results of the next bulk transfers (0: normal)
    std::set<uint8_t> haltedEndpoints;  // stalled until cleared
    // Unplugged as soon as a host closes its handle (a printer restarting its
    // network side); `leftAtWalk` is then the bus's walk count.
    bool leaveOnClose = false;
    std::optional<int> leftAtWalk;

    // ---- what the printer saw and its state ----
    bool configMode = false;
    bool occupied = false;
    int softResets = 0;
    int clearedHalts = 0;
    std::vector<SimControlRecord> controls;
    std::vector<SimBulkRecord> bulks;
    std::vector<uint8_t> printData;  // bulk data written outside configuration mode
    std::vector<uint8_t> pendingReply;
    int emptyReadsLeft = 0;
    std::set<uint8_t> claimed;  // interfaces claimed by open handles

    // Endpoint addresses of an interface (by its position in `interfaces`).
    static uint8_t outEndpoint(size_t position) { return uint8_t(1 + (3 * position) % 15); }
    static uint8_t inEndpoint(size_t position) { return uint8_t(0x80 | (2 + (3 * position) % 15)); }
    static uint8_t interruptEndpoint(size_t position) {
        return uint8_t(0x80 | (3 + (3 * position) % 15));
    }
};

class SimUsbBus : public Backend, public std::enable_shared_from_this<SimUsbBus> {
public:
    // The bus QXNET_USB_BACKEND=sim selects.
    static std::shared_ptr<SimUsbBus> processBus();

    std::shared_ptr<SimUsbPrinter> add(std::shared_ptr<SimUsbPrinter> printer);
    // Unplugs a printer: gone from the bus, its open handles answer "no device".
    void remove(const std::shared_ptr<SimUsbPrinter> &printer);
    std::mutex &mutex() { return mutex_; }
    // Virtual time: the driver's waits plus the time-outs of timed-out transfers.
    std::chrono::milliseconds elapsed();
    // Number of waits the driver asked for.
    int sleeps();
    // Number of device walks (printer searches) so far.
    int walks();
    // Makes the next devices() walk fail with this platform code.
    void failNextWalk(int32_t code);

    int32_t devices(std::vector<Device> &out) override;
    int32_t strings(const Device &device, DeviceStrings &out) override;
    int32_t open(const Device &device, uint8_t interfaceNumber,
                 std::unique_ptr<Handle> &out) override;
    void sleep(std::chrono::milliseconds duration) override;

private:
    friend class SimHandle;
    struct Slot {
        unsigned id;
        std::shared_ptr<SimUsbPrinter> printer;
    };
    std::shared_ptr<SimUsbPrinter> find(const std::string &key);

    std::mutex mutex_;
    std::vector<Slot> slots_;
    unsigned nextID_ = 1;
    std::chrono::milliseconds elapsed_{0};
    int sleeps_ = 0;
    int walks_ = 0;
    int32_t walkFault_ = 0;
};

// Installs `bus` as the process's USB back-end; null returns to the default.
void useSimulatedBackend(std::shared_ptr<SimUsbBus> bus);

}  // namespace qx::usb
