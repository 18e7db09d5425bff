// The merged list of USB and network printers.
#include <qxnet/constants.h>
#include <qxnet/discovery.h>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include "discovery/internal.h"
#include "foundation/log.h"
#include "transport/cancel.h"
#include "transport/tmlx_internal.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

extern "C" {
TMLXContext *gTMLXContext = nullptr;
}

namespace {

// Serialises publishing, cancelling and withdrawing gTMLXContext.
std::mutex gSearchLock;
// One list is built at a time in the process.
std::mutex gBuildLock;

constexpr int kNCCOpenAttempts = 4;

void markDisabled(targetRec &t) {
    qx::log::msg("err disable!");
    t.disable = 1;
}

}  // namespace

void qx::discovery::fillFromDeviceID(targetRec &t, const uint8_t *id, size_t idSize) {
    auto find = [&](char *field, const char *key, const char *longKey) {
        qxnet_findStrFromDeviceIDN(id, idSize, key, field, 256);
        if (!field[0] && longKey) qxnet_findStrFromDeviceIDN(id, idSize, longKey, field, 256);
    };
    find(t.printerName, "MDL:", "MODEL:");
    find(t.vendorName, "MFG:", "MANUFACTURER:");
    find(t.commandName, "CMD:", "COMMAND:");
    find(t.sojName, "SOJ:", nullptr);
    find(t.serialNumber, "PSE:", nullptr);
    if (!t.sojName[0] || !paramExistInParams(t.sojName, "TMLX")) t.disable = 1;
}

namespace {

using qx::discovery::fillFromDeviceID;

// Opens NCC on an open lower driver, retrying while the printer is held by
// another host, and reads the current settings into the entry.
int32_t readNCCInfo(targetRec &t, void *lower, uint8_t *deviceID) {
    NCCContext *ncc = nullptr;
    int32_t status = 0;
    for (int attempt = 1; attempt <= kNCCOpenAttempts; ++attempt) {
        status = NCCOpen(&ncc, lower, deviceID, 0);
        if (status != kStatusAlreadyUsed) break;
        qx::log::msg("AleadyUsed at NCCOpen");
        if (attempt == kNCCOpenAttempts) {
            qx::log::msg("** retry end **");
            break;
        }
        if (qx::cancel::sleepMs(1000) != 0) break;
        qx::log::msg("** retry **");
    }
    if (status) {
        qx::log::err("NCCOpen", status);
        return status;
    }
    uint32_t size = sizeof t.nccParam;
    status = NCC_GetNetworkInfo(ncc, kNCCInfoCurrentBasic, &t.nccParam, &size);
    if (status) qx::log::err("NCC_GetNetworkInfo", status);
    NCCClose(ncc, 0);
    return status;
}

void visit(targetRec &t, bool getNCCInfo, bool getDeviceID, bool keepDeviceID) {
    void *lower = nullptr;
    int32_t status = 0;
    if (t.type == kTargetTypeUSB) {
        std::strcpy(t.interfaeceName, "USB");
        USBContext *usb = nullptr;
        status = USBInit(&usb, &t.usb);
        lower = usb;
    } else if (t.type == kTargetTypeTMLX) {
        std::strcpy(t.interfaeceName, "LAN");
        TMLXContext *tmlx = nullptr;
        status = TMLXInit(&tmlx, t.tmlx.nicInfo.ipAddr, kTMLXPort, kCmdSetPrinter, true);
        lower = tmlx;
    } else {
        status = kStatusParamErr;
    }
    if (status || !lower) {
        markDisabled(t);
        return;
    }

    bool failed = false;
    uint8_t deviceID[kDeviceIDSize] = {};
    bool readOK = true;
    if (getDeviceID || keepDeviceID) {
        uint32_t size = sizeof deviceID;
        status = z_getLowerDeviceID(lower, t.type, deviceID, &size);
        readOK = status == 0;
        if (keepDeviceID) std::memcpy(t.deviceID, deviceID, sizeof deviceID);
        if (readOK)
            fillFromDeviceID(t, deviceID, sizeof deviceID);
        else
            failed = true;
    }
    if (getNCCInfo && readOK && !t.disable)
        if (readNCCInfo(t, lower, deviceID)) failed = true;

    if (t.type == kTargetTypeUSB)
        USBTerm(static_cast<USBContext *>(lower));
    else
        TMLXTerm(static_cast<TMLXContext *>(lower));
    if (failed) markDisabled(t);
}

void logList(const targetList &list) {
    if (!qx::log::enabled()) return;
    qx::log::msg("**** PrinterList ****");
    for (uint32_t i = 0; i < list.count; ++i) {
        const targetRec &t = list.targets[i];
        qx::log::num("iii", i);
        if (t.disable) qx::log::msg("disable");
        qx::log::msg(t.type == kTargetTypeUSB ? "USB" : "TMLX");
        qx::log::str("PrinterName", t.printerName);
        qx::log::str("VendorName", t.vendorName);
        qx::log::msg("------------");
    }
}

// The network part: a broadcast search, or a unicast one to `addresses`.
int32_t searchNetwork(targetList &list, const uint32_t *addresses, uint32_t addressCount,
                      uint32_t sendCount) {
    TMLXContext *ctx = nullptr;
    int32_t status = TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true);
    if (status) return status;
    {
        std::lock_guard lock(gSearchLock);
        gTMLXContext = ctx;
    }
    tmlxPrinterList *found = nullptr;
    status = addresses ? TMLXGetPrinterListUC(ctx, addresses, addressCount, &found, sendCount)
                       : TMLXGetPrinterList(ctx, &found, sendCount);
    if (status) qx::log::err("TMLXGetPrinterList", status);
    if (found) {
        for (uint32_t i = 0; i < found->count && list.count < kTargetMax; ++i) {
            targetRec &t = list.targets[list.count++];
            t.type = kTargetTypeTMLX;
            t.tmlx = found->printers[i];
        }
        TMLXDisposePrinterList(found);
    }
    {
        std::lock_guard lock(gSearchLock);
        gTMLXContext = nullptr;
    }
    TMLXTerm(ctx);
    return 0;
}

int32_t build(targetList **out, uint32_t flags, const uint32_t *addresses, uint32_t addressCount,
              bool getNCCInfo, bool getDeviceID, bool keepDeviceID, MakePrinterListCallback callback,
              void *userData, uint32_t sendCount) {
    qx::log::Scope scope("MakePrinterList");
    if (!out) return kStatusParamErr;
    *out = nullptr;
    std::lock_guard buildLock(gBuildLock);
    auto *list = static_cast<targetList *>(std::calloc(1, sizeof(targetList)));
    if (!list) return kStatusNoMemory;

    int32_t status = 0;
    if (flags & kSearchUSB) {
        usbPrinterList *usb = nullptr;
        status = USBGetPrinterList(kMakerVendorID, 65535, &usb);
        if (status) {
            qx::log::err("USBGetPrinterList", status);
        } else {
            for (uint32_t i = 0; i < usb->count && i < kUSBPrinterMax && !status; ++i) {
                targetRec &t = list->targets[i];
                t.type = kTargetTypeUSB;
                t.usb = usb->printers[i];
                list->count = i + 1;
                if (callback && userData) status = callback(userData, &t);
            }
            USBDisposePrinterList(usb);
        }
    }
    if (!status && (flags & kSearchNetwork)) status = searchNetwork(*list, addresses, addressCount, sendCount);

    if (!status && (getNCCInfo || getDeviceID || keepDeviceID))
        for (uint32_t i = 0; i < list->count; ++i) visit(list->targets[i], getNCCInfo, getDeviceID, keepDeviceID);

    if (!status) {
        for (uint32_t u = 0; u < list->count; ++u) {
            targetRec &usb = list->targets[u];
            if (usb.type != kTargetTypeUSB) continue;
            for (uint32_t n = 0; n < list->count; ++n) {
                targetRec &net = list->targets[n];
                if (net.type != kTargetTypeTMLX || !is_sameTarget(&usb, &net)) continue;
                qx::log::msg("sameTarget");
                net.disable = 1;
                usb.connectNICInfo = net.tmlx.nicInfo;
            }
        }
        logList(*list);
        *out = list;
        return 0;
    }
    qx::log::err("MakePrinterList", status);
    std::free(list);
    return status;
}

}  // namespace

extern "C" {

int32_t z_getLowerDeviceID(void *lower, uint32_t type, void *deviceID, uint32_t *size) {
    if (!lower || !deviceID || !size) return kStatusParamErr;
    if (type == kTargetTypeUSB) return USBGetDeviceID(static_cast<USBContext *>(lower), deviceID, size);
    if (type == kTargetTypeTMLX) {
        int32_t status = TMLX_Get_Device_ID(static_cast<TMLXContext *>(lower), deviceID, size);
        if (status == kStatusTimeout) qx::log::msg("retry TMLX_Get_Device_ID end");
        return status;
    }
    return kStatusParamErr;
}

int32_t MakePrinterList(targetList **list, uint32_t searchFlags, bool getNCCInfo, bool getDeviceID,
                        bool keepDeviceID, MakePrinterListCallback callback, void *userData,
                        uint32_t broadcastNumber) {
    return build(list, searchFlags, nullptr, 0, getNCCInfo, getDeviceID, keepDeviceID, callback, userData,
                 broadcastNumber);
}

int32_t MakePrinterListUC(targetList **list, uint32_t searchFlags, const uint32_t *addresses,
                          uint32_t addressCount, bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                          MakePrinterListCallback callback, void *userData, uint32_t sendCount) {
    if ((searchFlags & kSearchNetwork) && (!addresses || addressCount == 0)) return kStatusParamErr;
    return build(list, searchFlags, addresses, addressCount, getNCCInfo, getDeviceID, keepDeviceID, callback,
                 userData, sendCount);
}

int32_t MakePrinterList_Cancel(void) {
    std::lock_guard lock(gSearchLock);
    // The context is live while published; its search may not have started.
    if (gTMLXContext) qx::transport::cancelSearch(gTMLXContext);
    return 0;
}

void DisposePrinterList(targetList *list) { std::free(list); }

bool is_sameTarget(const targetRec *usb, const targetRec *net) {
    if (!usb || !net) return false;
    const nccParam &p = usb->nccParam;
    struct Section {
        const char *id;
        const char *hw;
    } sections[] = {{p.dataWIRELESS.szID, p.dataWIRELESS.dataIP.szHWAddr},
                    {p.dataWIRELESSAP.szID, p.dataWIRELESSAP.dataIP.szHWAddr},
                    {p.dataWIRELESSWFD.szID, p.dataWIRELESSWFD.dataIP.szHWAddr},
                    {p.dataWIRED.szID, p.dataWIRED.dataIP.szHWAddr}};
    for (const auto &s : sections) {
        if (!s.id[0]) continue;
        char hw[sizeof p.dataWIRED.dataIP.szHWAddr + 1] = {};
        std::memcpy(hw, s.hw, sizeof p.dataWIRED.dataIP.szHWAddr);
        uint8_t mac[6];
        if (MACStrToAddress(hw, mac, ':') && std::memcmp(mac, net->tmlx.nicInfo.hwAddr, 6) == 0) return true;
    }
    return false;
}

}  // extern "C"
