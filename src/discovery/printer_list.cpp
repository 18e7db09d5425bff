// SPDX-License-Identifier: Apache-2.0
// The merged list of USB and network printers.
#include <qxnet/constants.h>
#include <qxnet/discovery.h>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include "discovery/internal.h"
#include "discovery/packed.h"
#include "foundation/log.h"
#include "foundation/cancel.h"
#include "ncc/ncc_internal.h"
#include "transport/tmlx_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
// Set only while searchNetwork is searching, so that MakePrinterList_Cancel can reach the search
// from another thread.
TMLXContext *gTMLXContext = nullptr;
}

namespace {

// Serialises publishing, cancelling and withdrawing gTMLXContext.
std::mutex gSearchLock;
// One list is built at a time in the process.
std::mutex gBuildLock;
// Network printers visited at once; a setting (MakePrinterList_SetWorkers).
std::atomic<uint32_t> gWorkers{kMakePrinterListDefaultWorkers};
// Set while the entries are visited; a cancel then stops the visits not yet
// begun. Both under gSearchLock.
bool gVisiting = false;
// The visiting threads read this without the lock, which is why it is atomic. visitAll clears it
// first, so a cancel of an earlier build does not carry over.
std::atomic<bool> gVisitCancel{false};
// Network printers the last build on this thread found.
thread_local uint32_t tNetworkFound = 0;

// With one second between attempts, a printer that stays in use costs three sleeps, about three
// seconds, beside the opens themselves.
constexpr int kNCCOpenAttempts = 4;

void markDisabled(targetRec &t) {
    qx::log::msg("err disable!");
    t.disable = 1;
}

}  // namespace

void qx::discovery::fillFromDeviceID(targetRec &t, const uint8_t *id, size_t idSize) {
    auto find = [&](char *field, const char *key, const char *longKey) {
        qxnet_findStrFromDeviceIDN(id, idSize, key, field, 256);
        // The long key is tried only when the short one left the field empty: an ID that has
        // "MANUFACTURER:" but no "MFG:" fills vendorName on this second search.
        if (!field[0] && longKey) qxnet_findStrFromDeviceIDN(id, idSize, longKey, field, 256);
    };
    find(t.printerName, "MDL:", "MODEL:");
    find(t.vendorName, "MFG:", "MANUFACTURER:");
    find(t.commandName, "CMD:", "COMMAND:");
    find(t.sojName, "SOJ:", nullptr);
    find(t.serialNumber, "PSE:", nullptr);
    // The mark is only ever set here, never cleared, so one that the entry already carries stays.
    // visit reads it next and leaves out the NCC step for such a printer.
    if (!t.sojName[0] || !paramExistInParams(t.sojName, "TMLX")) t.disable = 1;
}

namespace {

using qx::discovery::fillFromDeviceID;
using qx::discovery::Packed;

// What a visit learns of a printer, kept apart from its entry until the
// visit ends: a visit waiting on its printer holds no full record.
struct Probe {
    uint8_t deviceID[kDeviceIDSize] = {};
    bool opened = false;  // the lower driver opened
    bool readID = false;  // the device ID was asked for
    bool readOK = true;
    bool failed = false;
    Packed settings;  // the current settings, when read
};

// Opens NCC on an open lower driver, retrying while the printer is held by
// another host, and reads the current settings.
int32_t readNCCInfo(Probe &p, void *lower) {
    NCCContext *ncc = nullptr;
    int32_t status = 0;
    for (int attempt = 1; attempt <= kNCCOpenAttempts; ++attempt) {
        status = NCCOpen(&ncc, lower, p.deviceID, 0);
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
    std::unique_ptr<uint8_t[]> param;
    status = qx::ncc::readRecord(ncc, kNCCInfoCurrentBasic, sizeof(nccParam), param);
    if (status) {
        qx::log::err("NCC_GetNetworkInfo", status);
    } else {
        p.settings = Packed::of(param.get(), sizeof(nccParam));
        if (!p.settings) status = kStatusNoMemory;
    }
    param.reset();
    NCCClose(ncc, 0);
    return status;
}

// True when the device ID's protocols name TMLX (fillFromDeviceID's test).
bool speaksTMLX(const uint8_t *id) {
    char soj[256];
    qxnet_findStrFromDeviceIDN(id, kDeviceIDSize, "SOJ:", soj, sizeof soj);
    return soj[0] && paramExistInParams(soj, "TMLX");
}

// What a visit starts from: an entry's kind, where it is, and whether it is
// already marked.
struct Target {
    uint32_t type;
    usbPrinterRec *usb;
    uint32_t ipAddr;
    bool disabled;
    static Target of(targetRec &t) { return {t.type, &t.usb, t.tmlx.nicInfo.ipAddr, t.disable != 0}; }
};

void probe(const Target &t, Probe &p, bool getNCCInfo, bool getDeviceID, bool keepDeviceID) {
    void *lower = nullptr;
    int32_t status = 0;
    if (t.type == kTargetTypeUSB) {
        USBContext *usb = nullptr;
        status = USBInit(&usb, t.usb);
        lower = usb;
    } else if (t.type == kTargetTypeTMLX) {
        TMLXContext *tmlx = nullptr;
        status = TMLXInit(&tmlx, t.ipAddr, kTMLXPort, kCmdSetPrinter, true);
        lower = tmlx;
    } else {
        status = kStatusParamErr;
    }
    if (status || !lower) return;
    p.opened = true;

    p.readID = getDeviceID || keepDeviceID;
    if (p.readID) {
        uint32_t size = sizeof p.deviceID;
        status = z_getLowerDeviceID(lower, t.type, p.deviceID, &size);
        p.readOK = status == 0;
        if (!p.readOK) p.failed = true;
    }
    if (getNCCInfo && p.readOK && !t.disabled && !(p.readID && !speaksTMLX(p.deviceID)))
        if (readNCCInfo(p, lower)) p.failed = true;

    if (t.type == kTargetTypeUSB)
        USBTerm(static_cast<USBContext *>(lower));
    else
        TMLXTerm(static_cast<TMLXContext *>(lower));
}

// Writes what the visit learnt into its entry.
void record(targetRec &t, const Probe &p, bool keepDeviceID) {
    if (t.type == kTargetTypeUSB) std::strcpy(t.interfaeceName, "USB");
    if (t.type == kTargetTypeTMLX) std::strcpy(t.interfaeceName, "LAN");
    if (!p.opened) {
        markDisabled(t);
        return;
    }
    if (p.readID) {
        if (keepDeviceID) std::memcpy(t.deviceID, p.deviceID, sizeof p.deviceID);
        if (p.readOK) fillFromDeviceID(t, p.deviceID, sizeof p.deviceID);
    }
    if (p.settings) p.settings.unpack(&t.nccParam, sizeof t.nccParam);
    if (p.failed) markDisabled(t);
}

// What to read of each printer.
struct Reads {
    bool getNCCInfo, getDeviceID, keepDeviceID;
    bool any() const { return getNCCInfo || getDeviceID || keepDeviceID; }
};

// A probe on the heap, not on the visit's stack: with a thousand visits on
// threads of their own, every page a stack touches stays resident.
std::unique_ptr<Probe> newProbe() { return std::unique_ptr<Probe>(new (std::nothrow) Probe); }

void visit(targetRec &t, const Reads &r) {
    auto p = newProbe();
    if (!p) {
        markDisabled(t);
        return;
    }
    probe(Target::of(t), *p, r.getNCCInfo, r.getDeviceID, r.keepDeviceID);
    record(t, *p, r.keepDeviceID);
}

// Network visits start paced as the unicast search sends: kPaceBatch at
// once, kPaceBatch more every kPaceStepMs, and one more for each visit that
// has ended, so that a thousand printers' first requests do not all arrive
// in the same instant.
constexpr size_t kPaceBatch = 64;
constexpr uint32_t kPaceStepMs = 10;

class Pace {
public:
    // Waits until visit `k` (in taking order) may start; false on a cancel.
    bool wait(size_t k) {
        while (k >= allowed()) {
            if (gVisitCancel || qx::cancel::stopped()) return false;
            const uint64_t now = qx::cancel::nowMs();
            const uint64_t next = start_ + ((now - start_) / kPaceStepMs + 1) * kPaceStepMs;
            std::this_thread::sleep_for(std::chrono::milliseconds(next - now));
        }
        return true;
    }
    void ended() { ended_.fetch_add(1, std::memory_order_relaxed); }
    size_t allowed() const {
        const uint64_t steps = (qx::cancel::nowMs() - start_) / kPaceStepMs;
        return kPaceBatch * (steps + 1) + ended_.load(std::memory_order_relaxed);
    }

private:
    const uint64_t start_ = qx::cancel::nowMs();
    std::atomic<size_t> ended_{0};
};

// Visits the entries: USB ones in order on a thread of their own (they share
// the bus), network ones on up to gWorkers threads, all in flight at once by
// default, started at the pace above. A thread is added only when a visit may
// start that no running thread is free to take, so quick printers are
// visited by few threads. Every visit writes its own entry only, so the list
// is the one a visit in order would build. `one(usb, k, skip)` visits the
// k-th USB or network entry, or marks it (`skip`) when a cancel left it
// unvisited.
using VisitOne = std::function<void(bool usb, size_t k, bool skip)>;

void visitAll(size_t usbCount, size_t networkCount, const VisitOne &one) {
    {
        std::lock_guard lock(gSearchLock);
        gVisiting = true;
        gVisitCancel = false;
    }
    auto visitUSB = [&] {
        for (size_t k = 0; k < usbCount; ++k) one(true, k, gVisitCancel);
    };
    const size_t want = std::min<size_t>(gWorkers.load(), networkCount);
    std::thread usbThread;
    if (usbCount && want > 1) {
        try {
            usbThread = std::thread(visitUSB);
        } catch (const std::system_error &) {
        }
    }
    if (usbCount && !usbThread.joinable()) visitUSB();

    std::atomic<size_t> next{0};
    Pace pace;
    auto work = [&] {
        for (size_t k; (k = next++) < networkCount;) {
            if (gVisitCancel || !pace.wait(k)) {
                one(false, k, true);
                continue;
            }
            one(false, k, false);
            pace.ended();
        }
    };
    std::vector<std::thread> pool;
    pool.reserve(want);
    while (pool.size() + 1 < want && next < networkCount) {
        if (next < pace.allowed()) {
            try {
                pool.emplace_back(work);
            } catch (const std::system_error &) {
                break;  // fewer threads; the calling thread still works
            }
            // The new thread takes its visit before another is considered.
            for (size_t taken = next; next == taken && taken < networkCount && !gVisitCancel;)
                std::this_thread::yield();
        } else {
            if (gVisitCancel || qx::cancel::stopped()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    work();
    for (auto &t : pool) t.join();
    if (usbThread.joinable()) usbThread.join();
    std::lock_guard lock(gSearchLock);
    gVisiting = false;
}

void logEntry(uint32_t i, const targetRec &t) {
    qx::log::num("iii", i);
    if (t.disable) qx::log::msg("disable");
    qx::log::msg(t.type == kTargetTypeUSB ? "USB" : "TMLX");
    qx::log::str("PrinterName", t.printerName);
    qx::log::str("VendorName", t.vendorName);
    qx::log::msg("------------");
}

struct FreeRec {
    void operator()(targetRec *t) const { std::free(t); }
};
using RecPtr = std::unique_ptr<targetRec, FreeRec>;
RecPtr newRec() { return RecPtr(static_cast<targetRec *>(std::calloc(1, sizeof(targetRec)))); }

// Where the entries go: the fixed list's own room, or an array grown to fit;
// or, for a list handed out one entry at a time (`packed`), the USB entries
// in that room and the network ones packed, each made whole only to be
// handed out.
struct Entries {
    Entries(targetRec *room, uint32_t roomCount, bool grow, bool pack = false)
        : targets(room), capacity(roomCount), grows(grow), packed(pack) {}
    targetRec *targets;
    uint32_t count = 0;
    uint32_t capacity;
    bool grows;
    uint32_t networkFound = 0;  // network printers found, also those left out
    bool packed;
    std::vector<tmlxPrinterRec> found;  // packed: the network printers
    std::vector<Packed> net;            // packed: their entries once visited
    std::atomic<bool> packFailed{false};

    // Fresh zeroed room: the parts of a record a visit never writes (the
    // settings of a plain discovery) are never touched.
    bool reserve(uint32_t n) {
        if (n <= capacity) return true;
        if (!grows) return false;
        auto *t = static_cast<targetRec *>(std::calloc(n, sizeof(targetRec)));
        if (!t) return false;
        std::memcpy(t, targets, size_t(count) * sizeof(targetRec));
        std::free(targets);
        targets = t;
        capacity = n;
        return true;
    }

    // Network entry k of a packed list made whole in `into` (zeroed room);
    // its plain form when it was never visited.
    bool unpackNet(size_t k, targetRec &into) const {
        if (net[k]) return net[k].unpack(&into, sizeof into);
        std::memset(&into, 0, sizeof into);
        into.type = kTargetTypeTMLX;
        into.tmlx = found[k];
        return true;
    }
    // Packs network entry k of a packed list from its probe (null: a cancel
    // left it unvisited).
    void packNet(size_t k, const Probe *p, bool keepDeviceID) {
        RecPtr t = newRec();
        if (t) {
            t->type = kTargetTypeTMLX;
            t->tmlx = found[k];
            if (p)
                record(*t, *p, keepDeviceID);
            else
                markDisabled(*t);
            net[k] = Packed::of(t.get(), sizeof *t);
        }
        if (!t || !net[k]) packFailed = true;
    }
};

void logList(const Entries &list) {
    if (!qx::log::enabled()) return;
    qx::log::msg("**** PrinterList ****");
    for (uint32_t i = 0; i < list.count; ++i) logEntry(i, list.targets[i]);
    RecPtr t = list.net.empty() ? nullptr : newRec();
    for (size_t k = 0; t && k < list.net.size(); ++k)
        if (list.unpackNet(k, *t)) logEntry(uint32_t(list.count + k), *t);
}

// The network part: a broadcast search, or a unicast one to `addresses`.
int32_t searchNetwork(Entries &list, const uint32_t *addresses, uint32_t addressCount, uint32_t sendCount) {
    TMLXContext *ctx = nullptr;
    int32_t status = TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true);
    if (status) return status;
    {
        std::lock_guard lock(gSearchLock);
        gTMLXContext = ctx;
    }
    std::vector<tmlxPrinterRec> found;
    status = qx::transport::searchPrinters(ctx, addresses, addressCount, sendCount, found);
    if (status && status != kStatusCanceled) qx::log::err("TMLXGetPrinterList", status);
    {
        std::lock_guard lock(gSearchLock);
        gTMLXContext = nullptr;
    }
    TMLXTerm(ctx);
    list.networkFound = uint32_t(found.size());
    if (list.packed) {
        list.net.resize(found.size());
        list.found = std::move(found);
        return 0;
    }
    // The fixed list keeps room for kTMLXPrinterMax network printers.
    size_t take = list.grows ? found.size() : std::min<size_t>(found.size(), kTMLXPrinterMax);
    if (!list.reserve(uint32_t(list.count + take))) {
        if (list.grows) return kStatusNoMemory;
        take = list.capacity - list.count;
    }
    for (size_t i = 0; i < take; ++i) {
        targetRec &t = list.targets[list.count++];
        t.type = kTargetTypeTMLX;
        t.tmlx = found[i];
    }
    if (take < found.size()) qx::log::num("printers left out", found.size() - take);
    return 0;
}

// Visits every entry of the list.
void visitEntries(Entries &list, const Reads &reads) {
    std::vector<uint32_t> usb, network;
    for (uint32_t i = 0; i < list.count; ++i) (list.targets[i].type == kTargetTypeUSB ? usb : network).push_back(i);
    const size_t networkCount = list.packed ? list.found.size() : network.size();
    visitAll(usb.size(), networkCount, [&](bool isUSB, size_t k, bool skip) {
        if (isUSB || !list.packed) {
            targetRec &t = list.targets[isUSB ? usb[k] : network[k]];
            if (skip)
                markDisabled(t);
            else
                visit(t, reads);
            return;
        }
        if (skip) {
            list.packNet(k, nullptr, reads.keepDeviceID);
            return;
        }
        auto p = newProbe();
        if (!p) {
            list.packFailed = true;
            return;
        }
        probe(Target{kTargetTypeTMLX, nullptr, list.found[k].nicInfo.ipAddr, false}, *p, reads.getNCCInfo,
              reads.getDeviceID, reads.keepDeviceID);
        list.packNet(k, p.get(), reads.keepDeviceID);
    });
}

// A USB entry and a network entry that are the same printer: the network one
// is marked, the USB one told where it is on the network.
void mergeTwins(Entries &list) {
    RecPtr scratch;
    for (uint32_t u = 0; u < list.count; ++u) {
        targetRec &usb = list.targets[u];
        if (usb.type != kTargetTypeUSB) continue;
        for (uint32_t n = 0; n < list.count; ++n) {
            targetRec &net = list.targets[n];
            if (net.type != kTargetTypeTMLX || !is_sameTarget(&usb, &net)) continue;
            qx::log::msg("sameTarget");
            net.disable = 1;
            usb.connectNICInfo = net.tmlx.nicInfo;
        }
        for (size_t k = 0; k < list.net.size(); ++k) {
            if (!scratch && !(scratch = newRec())) {
                list.packFailed = true;
                return;
            }
            targetRec &net = *scratch;
            if (!list.unpackNet(k, net) || !is_sameTarget(&usb, &net)) continue;
            qx::log::msg("sameTarget");
            net.disable = 1;
            usb.connectNICInfo = net.tmlx.nicInfo;
            list.net[k] = Packed::of(&net, sizeof net);
            if (!list.net[k]) list.packFailed = true;
        }
    }
}

int32_t build(Entries &list, uint32_t flags, const uint32_t *addresses, uint32_t addressCount, const Reads &reads,
              MakePrinterListCallback callback, void *userData, uint32_t sendCount) {
    qx::log::Scope scope("MakePrinterList");
    std::lock_guard buildLock(gBuildLock);
    tNetworkFound = 0;
    int32_t status = 0;
    if (flags & kSearchUSB) {
        usbPrinterList *usb = nullptr;
        status = USBGetPrinterList(kMakerVendorID, 65535, &usb);
        if (status) {
            qx::log::err("USBGetPrinterList", status);
        } else {
            for (uint32_t i = 0; i < usb->count && i < kUSBPrinterMax && !status; ++i) {
                targetRec &t = list.targets[i];
                t.type = kTargetTypeUSB;
                t.usb = usb->printers[i];
                list.count = i + 1;
                if (callback && userData) status = callback(userData, &t);
            }
            USBDisposePrinterList(usb);
        }
    }
    if (!status && (flags & kSearchNetwork)) status = searchNetwork(list, addresses, addressCount, sendCount);
    tNetworkFound = list.networkFound;

    if (!status && reads.any()) visitEntries(list, reads);

    if (status) {
        qx::log::err("MakePrinterList", status);
        return status;
    }
    mergeTwins(list);
    if (list.packFailed) return kStatusNoMemory;
    logList(list);
    return 0;
}

// The fixed list of MakePrinterList; kStatusListFull when network printers
// were left out for want of room.
int32_t buildFixed(targetList **out, uint32_t flags, bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                   MakePrinterListCallback callback, void *userData, uint32_t sendCount) {
    if (!out) return kStatusParamErr;
    *out = nullptr;
    auto *list = static_cast<targetList *>(std::calloc(1, sizeof(targetList)));
    if (!list) return kStatusNoMemory;
    Entries e(list->targets, kTargetMax, false);
    int32_t status = build(e, flags, nullptr, 0, {getNCCInfo, getDeviceID, keepDeviceID}, callback, userData,
                           sendCount);
    if (status) {
        std::free(list);
        return status;
    }
    list->count = e.count;
    *out = list;
    uint32_t listed = 0;
    for (uint32_t i = 0; i < e.count; ++i) listed += list->targets[i].type == kTargetTypeTMLX;
    return listed < e.networkFound ? kStatusListFull : 0;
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
    return buildFixed(list, searchFlags, getNCCInfo, getDeviceID, keepDeviceID, callback, userData,
                      broadcastNumber);
}

int32_t MakePrinterListUC(targetListEx **list, uint32_t searchFlags, const uint32_t *addresses,
                          uint32_t addressCount, bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                          MakePrinterListCallback callback, void *userData, uint32_t sendCount) {
    if (!list) return kStatusParamErr;
    *list = nullptr;
    if ((searchFlags & kSearchNetwork) && (!addresses || addressCount == 0)) return kStatusParamErr;
    auto *out = static_cast<targetListEx *>(std::calloc(1, sizeof(targetListEx)));
    Entries e(static_cast<targetRec *>(std::calloc(kUSBPrinterMax, sizeof(targetRec))), kUSBPrinterMax, true);
    int32_t status = out && e.targets ? build(e, searchFlags, addresses, addressCount,
                                              {getNCCInfo, getDeviceID, keepDeviceID}, callback, userData, sendCount)
                                      : kStatusNoMemory;
    if (status) {
        std::free(e.targets);
        std::free(out);
        return status;
    }
    out->count = e.count;
    out->targets = e.targets;
    *list = out;
    return 0;
}

int32_t MakePrinterListUCEach(uint32_t searchFlags, const uint32_t *addresses, uint32_t addressCount,
                              bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                              MakePrinterListCallback callback, void *userData, uint32_t sendCount,
                              MakePrinterListEntryCallback entry, void *entryData) {
    if (!entry) return kStatusParamErr;
    if ((searchFlags & kSearchNetwork) && (!addresses || addressCount == 0)) return kStatusParamErr;
    Entries e(static_cast<targetRec *>(std::calloc(kUSBPrinterMax, sizeof(targetRec))), kUSBPrinterMax, false, true);
    struct Free {
        targetRec *t;
        ~Free() { std::free(t); }
    } usbRoom{e.targets};
    if (!e.targets) return kStatusNoMemory;
    int32_t status = build(e, searchFlags, addresses, addressCount, {getNCCInfo, getDeviceID, keepDeviceID},
                           callback, userData, sendCount);
    if (status) return status;
    // Handed out after the build, so that the callback may start another.
    uint32_t index = 0;
    for (uint32_t i = 0; i < e.count; ++i)
        if ((status = entry(entryData, &e.targets[i], index++))) return status;
    RecPtr t = e.net.empty() ? nullptr : newRec();
    if (!e.net.empty() && !t) return kStatusNoMemory;
    for (size_t k = 0; k < e.net.size(); ++k) {
        if (!e.unpackNet(k, *t)) return kStatusNoMemory;
        Packed().swap(e.net[k]);  // dropped once made whole
        if ((status = entry(entryData, t.get(), index++))) return status;
    }
    return 0;
}

// The count is kept per thread, so ask on the thread that built the list; one that has built none
// gets 0.
uint32_t MakePrinterList_NetworkFound(void) { return tNetworkFound; }

void DisposePrinterListEx(targetListEx *list) {
    if (list) std::free(list->targets);
    std::free(list);
}

// Returns 0 even with nothing to cancel. Visits already begun are not interrupted by gVisitCancel;
// they finish, and those not yet begun are marked instead.
int32_t MakePrinterList_Cancel(void) {
    std::lock_guard lock(gSearchLock);
    // The context is live while published; its search may not have started.
    if (gTMLXContext) qx::transport::cancelSearch(gTMLXContext);
    if (gVisiting) gVisitCancel = true;
    return 0;
}

// 0 restores the default and larger values are capped. visitAll reads the setting once, so a
// change during its visits applies to the next build.
void MakePrinterList_SetWorkers(uint32_t workers) {
    gWorkers = workers == 0 ? kMakePrinterListDefaultWorkers : std::min<uint32_t>(workers, kMakePrinterListMaxWorkers);
}

void DisposePrinterList(targetList *list) { std::free(list); }

// Compares the hardware addresses in the USB printer's settings with the one the network search
// returned. One match among the four sections is enough, as a device may be reached through an
// interface other than the first listed.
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
        // A section with an empty szID is skipped, so its address field is not considered.
        if (!s.id[0]) continue;
        // One byte longer than the field, so the text is terminated even when the address fills
        // the field completely.
        char hw[sizeof p.dataWIRED.dataIP.szHWAddr + 1] = {};
        std::memcpy(hw, s.hw, sizeof p.dataWIRED.dataIP.szHWAddr);
        uint8_t mac[6];
        if (MACStrToAddress(hw, mac, ':') && std::memcmp(mac, net->tmlx.nicInfo.hwAddr, 6) == 0) return true;
    }
    return false;
}

}  // extern "C"
