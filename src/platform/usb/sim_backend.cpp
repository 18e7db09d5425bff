// SPDX-License-Identifier: Apache-2.0
// Simulated USB bus and printers.
#include "platform/usb/sim_usb.h"

#include <algorithm>
#include <cstring>

namespace qx::usb {

namespace {


// Plays a USB bus in memory: printers are added and removed, listed as devices, and opened as
// handles that answer from the printer's own fields. Each add() takes a new slot number, from
// which the device key is made, and a handle stays bound to that number. Handles and bus methods
// take the bus mutex, which covers the slots, the counters and the printer state they touch. Time
// is only counted, by sleep() and by simulated time-outs, so nothing here waits.
std::string keyOf(unsigned id) { return "sim:" + std::to_string(id); }

}  // namespace

std::shared_ptr<SimUsbPrinter> SimUsbPrinter::make(std::string product, std::string serial,
                                                   uint16_t productID) {
    auto p = std::make_shared<SimUsbPrinter>();
    p->product = std::move(product);
    p->serial = std::move(serial);
    p->productID = productID;
    // Built from the stored fields because the parameters have been moved from.
    p->deviceID = "MFG:Vorel;MDL:" + *p->product + ";CMD:NCCe,ESC;SOJ:TMLX,TMLX2;PSE:" +
                  *p->serial + ";";
    return p;
}

// An open, claimed interface of a simulated printer.
class SimHandle : public Handle {
public:
    SimHandle(std::shared_ptr<SimUsbBus> bus, std::shared_ptr<SimUsbPrinter> printer,
              unsigned slotID, uint8_t interfaceNumber)
        : bus_(std::move(bus)), printer_(std::move(printer)), slotID_(slotID),
          number_(interfaceNumber) {}
    ~SimHandle() override { close(); }

    int32_t close() override {
        std::lock_guard lock(bus_->mutex_);
        if (!open_) return kPlatformOK;
        open_ = false;
        printer_->claimed.erase(number_);
        // Works once: the printer drops off the bus as its handle closes. leftAtWalk notes the
        // walk count at that moment, so later walks can be counted from it.
        if (printer_->leaveOnClose) {
            printer_->leaveOnClose = false;
            printer_->leftAtWalk = bus_->walks_;
            std::erase_if(bus_->slots_, [&](const SimUsbBus::Slot &s) { return s.printer == printer_; });
        }
        return kPlatformOK;
    }

    int32_t configuration(uint8_t &value) override {
        std::lock_guard lock(bus_->mutex_);
        if (!present()) return kPlatformNoDevice;
        value = printer_->configValue;
        return kPlatformOK;
    }

    int32_t control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                    uint8_t *data, uint16_t length, uint32_t, uint32_t &done) override {
        std::lock_guard lock(bus_->mutex_);
        done = 0;
        if (!present()) return kPlatformNoDevice;
        SimUsbPrinter &p = *printer_;
        // Logged before the request is examined, so rejected requests appear too, but not those
        // made after the printer has gone.
        p.controls.push_back({requestType, request, value, index, length});
        if (requestType == kReqTypeVendorOut) {
            // These requests switch two flags that transfer() reads; while either is set, bulk
            // output goes to nccResponder instead of printData.
            switch (request) {
            case 120: p.configMode = true; break;
            case 121: p.configMode = false; break;
            case 122: p.occupied = true; break;
            case 123: p.occupied = false; break;
            default: return kPlatformPipe;
            }
            done = length;
            return kPlatformOK;
        }
        if (requestType == kReqTypeClassIn && request == kClassGetDeviceID) {
            std::vector<uint8_t> reply(2 + p.deviceID.size());
            // The length is big-endian and counts its own two bytes: a 60-character ID gives 62,
            // sent as 0x00 0x3E. deviceIDLengthField changes only these two bytes, not how much is
            // returned.
            uint16_t len = p.deviceIDLengthField ? *p.deviceIDLengthField
                                                 : uint16_t(std::min<size_t>(reply.size(), 0xFFFF));
            reply[0] = uint8_t(len >> 8);
            reply[1] = uint8_t(len);
            std::memcpy(reply.data() + 2, p.deviceID.data(), p.deviceID.size());
            // A short request gets the start of the reply, so asking for 2 bytes returns the
            // length alone.
            size_t n = std::min<size_t>(reply.size(), length);
            if (n && data) std::memcpy(data, reply.data(), n);
            done = uint32_t(n);
            return kPlatformOK;
        }
        if (requestType == kReqTypeClassOut && request == kClassSoftReset) {
            ++p.softResets;
            return kPlatformOK;
        }
        return kPlatformPipe;
    }

    int32_t bulk(uint8_t endpoint, uint8_t *data, uint32_t length, uint32_t timeoutMs,
                 uint32_t &done) override {
        std::lock_guard lock(bus_->mutex_);
        done = 0;
        if (!present()) return kPlatformNoDevice;
        SimUsbPrinter &p = *printer_;
        int32_t result = transfer(p, endpoint, data, length, timeoutMs, done);
        // Logged after the transfer so that the entry carries its result and byte count; failed
        // transfers are included.
        p.bulks.push_back({endpoint, length, done, timeoutMs, result});
        return result;
    }

    int32_t clearHalt(uint8_t endpoint) override {
        std::lock_guard lock(bus_->mutex_);
        if (!present()) return kPlatformNoDevice;
        printer_->haltedEndpoints.erase(endpoint);
        ++printer_->clearedHalts;
        return kPlatformOK;
    }

private:
    bool present() const {
        if (!open_) return false;
        // Compares slot numbers, not printers: one that is removed and added again gets a new
        // number, and handles from before stay dead. Callers hold the bus mutex.
        return std::any_of(bus_->slots_.begin(), bus_->slots_.end(),
                           [&](const SimUsbBus::Slot &s) { return s.id == slotID_; });
    }

    int32_t transfer(SimUsbPrinter &p, uint8_t endpoint, uint8_t *data, uint32_t length,
                     uint32_t timeoutMs, uint32_t &done) {
        // A halted endpoint fails before the fault queue is touched, and goes on failing until
        // clearHalt().
        if (p.haltedEndpoints.count(endpoint)) return kPlatformPipe;
        if (!p.bulkFaults.empty()) {
            // Each transfer uses up one entry, and kPlatformOK lets it proceed. With {kPlatformOK,
            // kPlatformPipe} the first transfer works, the second stalls and halts its endpoint,
            // and a third there fails without using the queue.
            int32_t fault = p.bulkFaults.front();
            p.bulkFaults.pop_front();
            // The time-out is added to the clock instead of being waited for.
            if (fault == kPlatformTimeout) bus_->elapsed_ += std::chrono::milliseconds(timeoutMs);
            if (fault == kPlatformPipe) p.haltedEndpoints.insert(endpoint);
            if (fault != kPlatformOK) return fault;
        }
        // Bit 7 of the address marks an IN endpoint. With no reply pending, a read succeeds with 0
        // bytes.
        if (endpoint & 0x80) {
            if (p.pendingReply.empty()) return kPlatformOK;
            // With emptyReadsBeforeReply at 2, two reads return nothing and the third gets the
            // data.
            if (p.emptyReadsLeft > 0) {
                --p.emptyReadsLeft;
                return kPlatformOK;
            }
            size_t n = std::min<size_t>(length, p.pendingReply.size());
            if (n && data) std::memcpy(data, p.pendingReply.data(), n);
            // What did not fit stays for the next read: a 10-byte reply read 4 bytes at a time
            // comes as 4, 4 and 2.
            p.pendingReply.erase(p.pendingReply.begin(), p.pendingReply.begin() + long(n));
            done = uint32_t(n);
            return kPlatformOK;
        }
        if (p.configMode || p.occupied) {
            std::vector<uint8_t> answer;
            if (p.nccResponder) answer = p.nccResponder(p, data, length);
            // A new command replaces any unread reply, and without a responder it leaves none. The
            // responder runs with the bus mutex held.
            p.pendingReply = std::move(answer);
            p.emptyReadsLeft = p.emptyReadsBeforeReply;
        } else if (data) {
            p.printData.insert(p.printData.end(), data, data + length);
        }
        done = length;
        return kPlatformOK;
    }

    std::shared_ptr<SimUsbBus> bus_;
    std::shared_ptr<SimUsbPrinter> printer_;
    unsigned slotID_;
    uint8_t number_;
    bool open_ = true;
};

std::shared_ptr<SimUsbBus> SimUsbBus::processBus() {
    static const auto bus = std::make_shared<SimUsbBus>();
    return bus;
}

std::shared_ptr<SimUsbPrinter> SimUsbBus::add(std::shared_ptr<SimUsbPrinter> printer) {
    std::lock_guard lock(mutex_);
    // Adding the same printer twice gives two slots with separate keys; remove() takes out both.
    slots_.push_back({nextID_++, printer});
    return printer;
}

void SimUsbBus::remove(const std::shared_ptr<SimUsbPrinter> &printer) {
    std::lock_guard lock(mutex_);
    std::erase_if(slots_, [&](const Slot &s) { return s.printer == printer; });
}

std::chrono::milliseconds SimUsbBus::elapsed() {
    std::lock_guard lock(mutex_);
    return elapsed_;
}

int SimUsbBus::sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
}

int SimUsbBus::walks() {
    std::lock_guard lock(mutex_);
    return walks_;
}

void SimUsbBus::failNextWalk(int32_t code) {
    std::lock_guard lock(mutex_);
    // Held for one walk only; 0 withdraws a fault still waiting.
    walkFault_ = code;
}

std::shared_ptr<SimUsbPrinter> SimUsbBus::find(const std::string &key) {
    // Takes no lock itself; strings() calls it with the mutex held.
    for (const Slot &s : slots_)
        if (keyOf(s.id) == key) return s.printer;
    return nullptr;
}

int32_t SimUsbBus::devices(std::vector<Device> &out) {
    std::lock_guard lock(mutex_);
    out.clear();
    // Walks that fail are counted too.
    ++walks_;
    if (walkFault_) {
        int32_t fault = walkFault_;
        walkFault_ = 0;
        return fault;
    }
    for (const Slot &s : slots_) {
        const SimUsbPrinter &p = *s.printer;
        Device d;
        d.key = keyOf(s.id);
        d.node = d.key;
        d.vendorID = p.vendorID;
        d.productID = p.productID;
        d.configValue = p.configValue;
        for (size_t i = 0; i < p.interfaces.size(); ++i) {
            Interface intf;
            intf.number = p.interfaces[i].number;
            intf.interfaceClass = p.interfaces[i].interfaceClass;
            // Endpoint addresses follow the interface's position in the list, not its number.
            intf.endpoints.push_back({SimUsbPrinter::outEndpoint(i), EndpointType::Bulk});
            intf.endpoints.push_back({SimUsbPrinter::inEndpoint(i), EndpointType::Bulk});
            if (p.interfaces[i].interruptIn)
                intf.endpoints.push_back({SimUsbPrinter::interruptEndpoint(i), EndpointType::Interrupt});
            d.interfaces.push_back(std::move(intf));
        }
        out.push_back(std::move(d));
    }
    return kPlatformOK;
}

int32_t SimUsbBus::strings(const Device &device, DeviceStrings &out) {
    std::lock_guard lock(mutex_);
    out = {};
    auto p = find(device.key);
    if (!p) return kPlatformNoDevice;
    if (!p->stringsReadable) return kPlatformAccess;
    out.product = p->product;
    out.serial = p->serial;
    return kPlatformOK;
}

int32_t SimUsbBus::open(const Device &device, uint8_t interfaceNumber,
                        std::unique_ptr<Handle> &out) {
    std::lock_guard lock(mutex_);
    out.reset();
    unsigned id = 0;
    std::shared_ptr<SimUsbPrinter> p;
    for (const Slot &s : slots_)
        if (keyOf(s.id) == device.key) {
            id = s.id;
            p = s.printer;
        }
    if (!p) return kPlatformNoDevice;
    bool has = std::any_of(p->interfaces.begin(), p->interfaces.end(),
                           [&](const SimUsbInterfaceDesc &i) { return i.number == interfaceNumber; });
    if (!has) return kPlatformNotFound;
    // A positive count makes that many opens fail and then runs out; a negative one never does.
    // Opens that fail the checks above do not use it up.
    if (p->busyOpens != 0) {
        if (p->busyOpens > 0) --p->busyOpens;
        return kPlatformBusy;
    }
    if (p->claimed.count(interfaceNumber)) return kPlatformBusy;
    p->claimed.insert(interfaceNumber);
    // The handle shares ownership of the bus, whose mutex it needs even when closing. This
    // requires the bus itself to be held by a shared_ptr, as processBus() does.
    out = std::make_unique<SimHandle>(shared_from_this(), p, id, interfaceNumber);
    return kPlatformOK;
}

void SimUsbBus::sleep(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    ++sleeps_;
}

void useSimulatedBackend(std::shared_ptr<SimUsbBus> bus) { setBackend(std::move(bus)); }

}  // namespace qx::usb
