// SPDX-License-Identifier: Apache-2.0
// NCC responses from a printer: a session over the simulated USB bus whose
// printer answers each NCC request with the next part of the input, after
// a device ID (the first part: its big-endian length field, then the text).
// The session walks device ID checks, occupancy and job start, runs the
// operation the selector byte picks and closes; waits run on a fake clock.
// After the last part the printer gives plain answers.
// A read that fails must leave the caller's record as it was.
#include <qxnet/constants.h>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/usb.h>

#include "ncc/ncc_internal.h"
#include "parts.h"
#include "platform/usb/sim_usb.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <vector>

namespace {

// Once the input's answers are used up the printer answers as a plain one
// does (granted, or "done" without data), so that a session always ends.
std::vector<uint8_t> plainAnswer(const uint8_t *request, size_t size) {
    if (size < 4) return {};
    uint16_t code = uint16_t(request[0] << 8 | request[1]);
    if (code == kNCCCmdStartOccupancy || code == kNCCCmdEndOccupancy)
        return {request[0], request[1], 0, 1, 0, 0, 0, 1};
    std::vector<uint8_t> r(20, 0);
    std::memcpy(r.data() + 2, "SRC80;100;", 10);
    r[12] = request[0], r[13] = request[1], r[15] = 1;
    return r;
}

struct World {
    std::shared_ptr<qx::usb::SimUsbBus> bus = std::make_shared<qx::usb::SimUsbBus>();
    std::shared_ptr<qx::usb::SimUsbPrinter> printer = qx::usb::SimUsbPrinter::make("QX 1000", "SIM000001");
    std::deque<std::vector<uint8_t>> answers;
    usbPrinterRec record{};
    uint64_t now = 1000;
    qx::ncc::Clock clock{[this] { return now; }, [this](uint32_t ms) { now += ms; }};

    World() {
        printer->nccResponder = [this](qx::usb::SimUsbPrinter &, const uint8_t *request, size_t size) {
            if (answers.empty()) return plainAnswer(request, size);
            std::vector<uint8_t> a = std::move(answers.front());
            answers.pop_front();
            return a;
        };
        bus->add(printer);
        qx::usb::useSimulatedBackend(bus);
        qx::ncc::setClock(&clock);
        usbPrinterList *list = nullptr;
        if (USBGetPrinterList(kMakerVendorID, 65535, &list) != 0 || !list || list->count != 1) std::abort();
        record = list->printers[0];
        USBDisposePrinterList(list);
    }
};

template <class T>
void readInto(NCCContext *ncc, uint32_t type) {
    auto rec = std::make_unique<T>();
    std::memset(static_cast<void *>(rec.get()), 0x5A, sizeof(T));
    auto before = std::make_unique<T>(*rec);
    uint32_t size = sizeof(T);
    if (NCC_GetNetworkInfo(ncc, type, rec.get(), &size) != kStatusOK &&
        std::memcmp(rec.get(), before.get(), sizeof(T)) != 0)
        std::abort();
}

void operate(NCCContext *ncc, uint8_t selector) {
    static const uint32_t kTypes[] = {kNCCInfoCurrentBasic, kNCCInfoCurrentTest, kNCCInfoAvailBasic,
                                      kNCCInfoAvailTest, kNCCInfoBasicStatus};
    switch (selector % 8) {
    case 0: {
        uint32_t type = kTypes[(selector >> 3) % 5];
        if (type <= kNCCInfoCurrentTest)
            readInto<nccParam>(ncc, type);
        else if (type == kNCCInfoBasicStatus)
            readInto<nccStatus>(ncc, type);
        else
            readInto<nccRange>(ncc, type);
        break;
    }
    case 1: {
        std::vector<uint8_t> doc(kNCCBufferSize);
        uint32_t size = (selector >> 3) ? (selector >> 3) * 97u : uint32_t(doc.size());
        if (NCC_GetNetworkInfoXML(ncc, kTypes[selector % 5], doc.data(), &size) == kStatusOK && size > doc.size())
            std::abort();
        break;
    }
    case 2: {
        std::vector<APSearchEntry> aps(kAPSearchMaxEntries);
        uint32_t count = (selector >> 3) % 2 ? 3 : uint32_t(aps.size());
        uint32_t asked = count;
        if (NCC_APSearch(ncc, aps.data(), &count) == kStatusOK && count > asked) std::abort();
        break;
    }
    case 3: {
        uint32_t total = 0;
        if (NCC_StartDownload(ncc, &total) == kStatusOK) {
            std::vector<uint8_t> buf(1024);
            uint32_t n = uint32_t(buf.size());
            if (NCC_Download(ncc, buf.data(), &n) == kStatusOK && n > buf.size()) std::abort();
            NCC_EndDownload(ncc);
        }
        break;
    }
    case 4: {
        if (NCC_StartUpload(ncc, 16) == kStatusOK) {
            uint8_t block[16] = {1, 2, 3};
            uint32_t n = sizeof block;
            NCC_Upload(ncc, block, &n);
            NCC_EndUpload(ncc);
        }
        break;
    }
    case 5: {
        NCC_Reset(ncc);
        uint8_t data[8] = {};
        uint32_t n = sizeof data;
        NCC_TxStart(ncc, 1, data, &n);
        break;
    }
    case 6: {
        auto p = std::make_unique<nccParam>();
        p->dataMISC.lEnable = 0x1;
        std::strcpy(p->dataMISC.szAdminID, "ADMIN");
        uint32_t size = sizeof *p;
        NCC_SetNetworkInfo(ncc, kNCCInfoCurrentBasic, p.get(), &size);
        break;
    }
    default:
        readInto<nccParam>(ncc, kNCCInfoCurrentBasic);
        readInto<nccRange>(ncc, kNCCInfoAvailBasic);
        readInto<nccStatus>(ncc, kNCCInfoBasicStatus);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static World w;
    qxfuzz::Parts parts(data, size);
    const uint8_t selector = parts.byte();
    std::vector<uint8_t> id;
    parts.next(id);
    w.answers.clear();
    std::vector<uint8_t> a;
    while (w.answers.size() < 64 && parts.next(a)) {
        // Every answer also through the exported check, as the HTTPS path uses it.
        std::vector<uint8_t> copy = a;
        uint32_t dataSize = 0;
        uint16_t code = copy.size() >= 14 ? uint16_t(copy[12] << 8 | copy[13]) : 0x1003;
        if (CommandStatus(copy.data(), uint32_t(copy.size()), code, &dataSize) == kStatusOK &&
            (copy.size() < 20 || dataSize > copy.size() - 20))
            std::abort();  // the data lies within the bytes received
        w.answers.push_back(a);
    }
    {
        std::lock_guard lock(w.bus->mutex());
        if (id.size() >= 2) {
            w.printer->deviceIDLengthField = uint16_t(id[0] << 8 | id[1]);
            w.printer->deviceID.assign(id.begin() + 2, id.end());
        } else {
            w.printer->deviceIDLengthField.reset();
            w.printer->deviceID = "MFG:Vorel;MDL:QX 1000;CMD:QXPL,NCCe;SOJ:TMLX;PSE:SIM000001;";
        }
        w.printer->pendingReply.clear();
        w.printer->configMode = w.printer->occupied = false;
        w.printer->controls.clear();
        w.printer->bulks.clear();
    }
    usbPrinterRec rec = w.record;
    USBContext *usb = nullptr;
    if (USBInit(&usb, &rec) != kStatusOK) std::abort();
    NCCContext *ncc = nullptr;
    if (NCCOpen(&ncc, usb, nullptr, 0) == kStatusOK) {
        operate(ncc, selector);
        NCCClose(ncc, 0);
    }
    USBTerm(usb);
    return 0;
}
