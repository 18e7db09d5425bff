// SPDX-License-Identifier: Apache-2.0
// USB lower driver: listing the maker's printers, matching, record refresh
// and the interface search.
#include "transport/usb_internal.h"

#include "foundation/log.h"

#include <cstring>
#include <new>

namespace qx::usb {

namespace {

// The operands are widened to int before shifting, so the cast is what cuts the surplus byte:
// 0x1234 gives 0x12 | 0x123400 = 0x123412, and the cast leaves 0x3412.
uint16_t swapped(uint16_t v) { return uint16_t((v >> 8) | (v << 8)); }

// The stored ID equals the wanted one, as stored or byte-swapped, or the
// wanted one is the wildcard.
bool idMatches(uint16_t stored, uint16_t wanted, uint16_t any) {
    // The wildcard is a parameter because the callers differ: the list and the access check pass
    // 0xFFFF, the interface search passes 0.
    return wanted == any || stored == wanted || swapped(stored) == wanted;
}

// The device's strings, read once per device during a walk.
class LazyStrings {
public:
    // Keeps references, so the backend and the device must outlive it. The callers create one per
    // device inside their device loop.
    LazyStrings(Backend &backend, const Device &device) : backend_(backend), device_(device) {}
    const DeviceStrings &get() {
        if (!read_) {
            // Set before the call, so a device whose strings can't be read is asked once and not
            // again for each of its interfaces.
            read_ = true;
            int32_t s = backend_.strings(device_, strings_);
            if (s == kPlatformAccess) log::str(" no access to", device_.node);
            // After a failure whatever was partly filled in is dropped, and callers see a device
            // without product and serial.
            if (s != kPlatformOK) strings_ = {};
        }
        return strings_;
    }

private:
    Backend &backend_;
    const Device &device_;
    DeviceStrings strings_;
    bool read_ = false;
};

// intfClass indexed by interface number, 0 to 15; other numbers are left out.
void fillInterfaceClasses(usbPrinterRec &record, const Device &device) {
    // The record may already hold the classes of an earlier enumeration, so the slots without an
    // interface have to be cleared. If two entries share a number, the later one wins.
    std::memset(record.intfClass, 0, sizeof record.intfClass);
    for (const Interface &intf : device.interfaces)
        if (intf.number < sizeof record.intfClass) record.intfClass[intf.number] = intf.interfaceClass;
}

}  // namespace

// Zeroing the field first supplies both the terminator and the padding. With room 4, "ABCDEF"
// gives n = 3 and the field holds "ABC" and a zero byte. A null field or no room leaves everything
// untouched.
void copyField(char *field, size_t room, const std::string &text) {
    if (!field || room == 0) return;
    // Stops at a zero byte inside the text, so the count matches what a C reader of the field
    // would see.
    size_t n = strnlen(text.c_str(), text.size());
    if (n > room - 1) n = room - 1;
    std::memset(field, 0, room);
    std::memcpy(field, text.data(), n);
}

// Cutting the text the same way lets a long device string still match the record made from it:
// with room 4, the field "ABC" equals the text "ABCDEF". Strings that differ only past the cut
// therefore compare equal. `room` must be at least 1, because room - 1 is unsigned.
bool fieldEquals(const char *field, size_t room, const std::string &text) {
    size_t n = strnlen(text.c_str(), text.size());
    if (n > room - 1) n = room - 1;
    return strnlen(field, room) == n && std::memcmp(field, text.data(), n) == 0;
}

// Name and serial number are the key and stay as they are; the IDs and the class table are
// overwritten from the first device that has both. intfNumber is not touched. A failed enumeration
// and a missing device both answer kStatusNotSupport. `record` must not be null.
int32_t z_getUSBPrinterRecByProductAndSerial(usbPrinterRec *record) {
    auto bus = backend();
    std::vector<Device> devices;
    if (bus->devices(devices) == kPlatformOK) {
        for (const Device &device : devices) {
            if (device.interfaces.empty()) continue;
            DeviceStrings strings;
            if (bus->strings(device, strings) != kPlatformOK) continue;
            if (!strings.product || !strings.serial) continue;
            if (!fieldEquals(record->printerName, sizeof record->printerName, *strings.product) ||
                !fieldEquals(record->serialNo, sizeof record->serialNo, *strings.serial))
                continue;
            log::msg(" found");
            record->vendorID = device.vendorID;
            record->productID = device.productID;
            fillInterfaceClasses(*record, device);
            return kStatusOK;
        }
    }
    log::msg(" not found!!");
    return kStatusNotSupport;
}

// An ID or class of 0 accepts any value, but the serial number has no wildcard: a null serialNo
// matches no device. The order of the checks keeps the string request for last, so devices that
// fail on IDs or class are not asked.
std::optional<FoundInterface> z_searchUSBInterface(uint16_t vendorID, uint16_t productID,
                                                   uint8_t intfClass, const char *serialNo) {
    auto bus = backend();
    std::vector<Device> devices;
    if (bus->devices(devices) == kPlatformOK) {
        for (const Device &device : devices) {
            LazyStrings strings(*bus, device);
            for (const Interface &intf : device.interfaces) {
                log::num("search vendorID", device.vendorID);
                // IDs and serial number belong to the whole device, so a mismatch leaves the
                // interface loop with break. The class belongs to one interface, so there the loop
                // continues with the next.
                if (!idMatches(device.vendorID, vendorID, 0)) break;
                log::num("search productID", device.productID);
                if (!idMatches(device.productID, productID, 0)) break;
                log::num("search intfClass", intf.interfaceClass);
                if (intfClass != 0 && intf.interfaceClass != intfClass) continue;
                const auto &serial = strings.get().serial;
                log::str("search serialNo", serial ? *serial : std::string());
                // The bound is the size of the record's field, since the wanted serial number
                // normally comes from one and may have been cut to fit it.
                if (!serial || !serialNo ||
                    !fieldEquals(serialNo, sizeof(usbPrinterRec::serialNo), *serial))
                    break;
                log::msg("mitsuketa");
                // Both are copied into the result, because `devices` ends with this call.
                return FoundInterface{device, intf};
            }
        }
    }
    log::msg(" mitsukaranai !!");
    return std::nullopt;
}

}  // namespace qx::usb

using namespace qx;
using namespace qx::usb;

extern "C" {

// Makes one record per printer-class interface, so a device with two of them appears twice with
// different intfNumber values. No match is still kStatusOK, with a count of 0. On success the
// caller owns the list and gives it back through USBDisposePrinterList; on failure *list is null.
int32_t USBGetPrinterList(uint16_t vendorID, uint16_t productID, usbPrinterList **list) {
    log::Scope scope("USBGetPrinterList");
    if (!list) {
        log::err("USBGetPrinterList", kStatusParamErr);
        return kStatusParamErr;
    }
    *list = nullptr;
    auto *result = new (std::nothrow) usbPrinterList{};
    if (!result) {
        log::err("USBGetPrinterList", kStatusNoMemory);
        return kStatusNoMemory;
    }
    auto bus = backend();
    std::vector<Device> devices;
    if (bus->devices(devices) != kPlatformOK) {
        log::msg(" IOServiceMatching Fail");
        delete result;
        log::err("USBGetPrinterList", kStatusDeviceNotFound);
        return kStatusDeviceNotFound;
    }
    for (const Device &device : devices) {
        LazyStrings strings(*bus, device);
        for (const Interface &intf : device.interfaces) {
            // The array is full: further printers are left out and the call still succeeds. The
            // break ends just this device's loop, and each later device stops here too.
            if (result->count >= kUSBPrinterMax) break;
            log::msg(" check vendorID");
            if (!idMatches(device.vendorID, vendorID, 0xFFFF)) {
                log::msg(" vendorID NG");
                break;
            }
            log::msg(" check productID");
            if (!idMatches(device.productID, productID, 0xFFFF)) {
                log::msg(" productID NG");
                break;
            }
            log::msg(" check bInterfaceClass");
            // Checked before the strings are fetched, so a device without a printer interface is
            // not asked for them.
            if (intf.interfaceClass != kUSBClassPrinter) {
                log::msg(" interfaceClass NG");
                continue;
            }
            const DeviceStrings &s = strings.get();
            if (!s.product) {
                log::msg(" IORegistryEntryGetProperty kUSBProductString Fail");
                continue;
            }
            if (!s.serial) {
                log::msg(" IORegistryEntryGetProperty kUSBSerialNumberString Fail");
                continue;
            }
            usbPrinterRec &rec = result->printers[result->count];
            rec = usbPrinterRec{};
            rec.intfNumber = intf.number;
            copyField(rec.printerName, sizeof rec.printerName, *s.product);
            copyField(rec.serialNo, sizeof rec.serialNo, *s.serial);
            fillInterfaceClasses(rec, device);
            rec.vendorID = device.vendorID;
            rec.productID = device.productID;
            // Counted once the record is complete, so a skipped interface leaves no gap in the
            // array.
            ++result->count;
        }
    }
    log::num("count", result->count);
    *list = result;
    return kStatusOK;
}

// Pairs with the new in USBGetPrinterList; a null list is allowed.
void USBDisposePrinterList(usbPrinterList *list) { delete list; }

// Looks for a matching printer that is present but whose strings may not be read. kStatusOK does
// not mean a printer exists: it is also the answer when nothing matches or the enumeration fails.
// `node` is empty unless the result is kStatusUSBNoAccess.
int32_t qxnet_usb_check_access(uint16_t vendorID, uint16_t productID, char *node, size_t nodeSize) {
    log::Scope scope("qxnet_usb_check_access");
    if (!node || nodeSize == 0) {
        log::err("qxnet_usb_check_access", kStatusParamErr);
        return kStatusParamErr;
    }
    node[0] = 0;
    auto bus = backend();
    std::vector<Device> devices;
    if (bus->devices(devices) != kPlatformOK) return kStatusOK;
    for (const Device &device : devices) {
        if (!idMatches(device.vendorID, vendorID, 0xFFFF) || !idMatches(device.productID, productID, 0xFFFF)) continue;
        bool printer = false;
        for (const Interface &intf : device.interfaces) printer |= intf.interfaceClass == kUSBClassPrinter;
        DeviceStrings strings;
        // Other string errors are passed over; just a refused access is reported, for the first
        // device that has one.
        if (!printer || bus->strings(device, strings) != kPlatformAccess) continue;
        copyField(node, nodeSize, device.node);
        log::str("no access to", device.node);
        log::err("qxnet_usb_check_access", kStatusUSBNoAccess);
        return kStatusUSBNoAccess;
    }
    return kStatusOK;
}

// Name and interface number are not compared, so two records for different interfaces of one
// device count as the same. The IDs must be equal as stored, without the byte swap of idMatches.
// Two null records are not the same device.
bool IsSameUSBDevice(const usbPrinterRec *a, const usbPrinterRec *b) {
    if (!a || !b) return false;
    return a->vendorID == b->vendorID && a->productID == b->productID &&
           std::strncmp(a->serialNo, b->serialNo, sizeof a->serialNo) == 0;
}

bool IsSupportIntfClass(const usbPrinterRec *record, uint8_t intfClass) {
    if (!record) return false;
    // Slots without an interface hold 0, so asking for class 0 is true as soon as one slot is
    // unused.
    for (uint8_t c : record->intfClass)
        if (c == intfClass) return true;
    return false;
}

}  // extern "C"
