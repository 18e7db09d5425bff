// SPDX-License-Identifier: Apache-2.0
// USB devices on the simulated bus with descriptors, strings and device IDs
// from the input, listed, opened and asked for their device ID, then made
// into a printer list (USB only: nothing goes to a network).
//
// Per device four parts: a descriptor part (vendor u16 used when flag 0x10
// is set, product u16, configuration value, flags, interface count, then
// number and class per interface), the product string, the serial string and
// the device ID text. Flags: 0x1 strings unreadable, 0x2 no product string,
// 0x4 no serial string, 0x8 a device ID length field of its own (the
// product u16), 0x10 another vendor.
#include <qxnet/constants.h>
#include <qxnet/discovery.h>
#include <qxnet/status.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include "parts.h"
#include "platform/usb/sim_usb.h"

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

void terminated(const char *field, size_t size) {
    if (!std::memchr(field, 0, size)) std::abort();
}

void checkRecord(const usbPrinterRec &r) {
    terminated(r.printerName, sizeof r.printerName);
    terminated(r.serialNo, sizeof r.serialNo);
}

void openAndAsk(const usbPrinterRec &listed) {
    usbPrinterRec r = listed;
    USBContext *usb = nullptr;
    if (USBInit(&usb, &r) == kStatusOK) {
        for (uint32_t room : {1024u, 2u, 40u}) {
            std::vector<uint8_t> id(room, 0xA5);
            uint32_t size = room;
            if (USBGetDeviceID(usb, id.data(), &size) == kStatusOK) {
                if (size > room) std::abort();
                char value[256];
                for (const char *key : {"MDL:", "MFG:", "CMD:", "SOJ:", "PSE:"}) {
                    qxnet_findStrFromDeviceIDN(id.data(), size, key, value, sizeof value);
                    terminated(value, sizeof value);
                }
            }
        }
        USBTerm(usb);
    }
    r = listed;
    if (USBInitScanner(&usb, &r) == kStatusOK) USBTerm(usb);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    qxfuzz::Parts parts(data, size);
    auto bus = std::make_shared<qx::usb::SimUsbBus>();
    std::vector<uint8_t> desc, product, serial, id;
    for (int n = 0; n < 20 && parts.next(desc); ++n) {
        parts.next(product);
        parts.next(serial);
        parts.next(id);
        auto p = qx::usb::SimUsbPrinter::make("", "");
        auto at = [&](size_t i) { return i < desc.size() ? desc[i] : uint8_t(0); };
        uint8_t flags = at(5);
        p->vendorID = (flags & 0x10) ? uint16_t(at(0) << 8 | at(1)) : kMakerVendorID;
        p->productID = uint16_t(at(2) << 8 | at(3));
        p->configValue = at(4);
        p->stringsReadable = !(flags & 0x1);
        p->product = (flags & 0x2) ? std::nullopt : std::optional<std::string>(std::string(product.begin(), product.end()));
        p->serial = (flags & 0x4) ? std::nullopt : std::optional<std::string>(std::string(serial.begin(), serial.end()));
        if (flags & 0x8) p->deviceIDLengthField = p->productID;
        p->deviceID.assign(id.begin(), id.end());
        p->interfaces.clear();
        for (size_t i = 0; i < at(6) % 8; ++i)
            p->interfaces.push_back({at(7 + 2 * i), at(8 + 2 * i), bool(at(8 + 2 * i) & 0x80)});
        bus->add(p);
    }
    qx::usb::useSimulatedBackend(bus);

    usbPrinterList *list = nullptr;
    if (USBGetPrinterList(kMakerVendorID, 65535, &list) == kStatusOK && list) {
        if (list->count > 16) std::abort();
        for (uint32_t i = 0; i < list->count; ++i) {
            checkRecord(list->printers[i]);
            openAndAsk(list->printers[i]);
        }
    }
    USBDisposePrinterList(list);

    targetList *targets = nullptr;
    if (MakePrinterList(&targets, kSearchUSB, false, true, true, nullptr, nullptr, 1) == 0 && targets) {
        if (targets->count > 16) std::abort();
        for (uint32_t i = 0; i < targets->count; ++i) {
            const targetRec &t = targets->targets[i];
            checkRecord(t.usb);
            for (const char *f : {t.printerName, t.vendorName, t.commandName, t.sojName, t.serialNumber})
                terminated(f, 256);
        }
    }
    DisposePrinterList(targets);
    qx::usb::useSimulatedBackend(nullptr);
    return 0;
}
