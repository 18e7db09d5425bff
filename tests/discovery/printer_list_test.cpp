// SPDX-License-Identifier: Apache-2.0
#include <qxnet/discovery.h>
#include <qxnet/status.h>

#include "netns/netns_fixture.h"
#include "ncc_server.h"
#include "platform/usb/sim_usb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <atomic>
#include <thread>
#include <unistd.h>

using qx::usb::SimUsbBus;
using qx::usb::SimUsbPrinter;

namespace {

// Loopback block of this test: 127.0.41.x.
constexpr uint32_t kBase = 0x7F002902;  // 127.0.41.2

// Lets a unique_ptr give the list back through DisposePrinterList, so a failed ASSERT that returns
// early from a test still releases it. The deleter is not run for a null pointer.
struct ListDeleter {
    void operator()(targetList *l) const { DisposePrinterList(l); }
};
using ListPtr = std::unique_ptr<targetList, ListDeleter>;
// The unicast calls return another list type with its own dispose function, so a list must be held
// by the pointer type that matches the call that made it.
struct ListExDeleter {
    void operator()(targetListEx *l) const { DisposePrinterListEx(l); }
};
using ListExPtr = std::unique_ptr<targetListEx, ListExDeleter>;

// The whole list as bytes, entry by entry, for comparing two builds.
std::vector<uint8_t> bytesOf(const targetListEx &l) {
    // Relies on the entries lying back to back in targets. Comparing raw bytes also covers padding
    // and the unused tails of text fields, so two builds match only if those are filled alike too.
    const auto *p = reinterpret_cast<const uint8_t *>(l.targets);
    return std::vector<uint8_t>(p, p + size_t(l.count) * sizeof(targetRec));
}

// The entries MakePrinterListUCEach hands out, as bytes in the order given;
// an index out of turn fails the test.
struct Handed {
    std::vector<uint8_t> bytes;
    uint32_t count = 0;
    // Static, so that it can be passed as a plain function pointer; the Handed object travels
    // through self. Returning 0 lets the walk go on to the next entry.
    static int32_t take(void *self, const targetRec *t, uint32_t index) {
        auto *h = static_cast<Handed *>(self);
        // count is the number of entries taken so far and thus the index due next: 0 on the first
        // call, 1 on the second.
        EXPECT_EQ(index, h->count);
        ++h->count;
        const auto *p = reinterpret_cast<const uint8_t *>(t);
        // Copies the entry during the call, so the later comparison does not depend on how long
        // the entry stays valid.
        h->bytes.insert(h->bytes.end(), p, p + sizeof *t);
        return 0;
    }
};


class PrinterList : public testing::Test {
protected:
    void SetUp() override {
        bus_ = std::make_shared<SimUsbBus>();
        // The backend choice lives outside the fixture and must be made before a test starts a
        // search. The bus is empty here; tests add printers to it afterwards.
        qx::usb::useSimulatedBackend(bus_);
    }
    // Takes this test's bus out again, so that it does not stay selected for tests that run later
    // in the same process.
    void TearDown() override { qx::usb::useSimulatedBackend(nullptr); }

    // Sets the device ID before the printer joins the bus, so a search cannot find it half set up.
    // The returned handle lets a test attach more behaviour to it later.
    std::shared_ptr<SimUsbPrinter> usbPrinter(const char *serial, std::string deviceID) {
        auto p = SimUsbPrinter::make("QX 1000", serial);
        p->deviceID = std::move(deviceID);
        return bus_->add(p);
    }

    // Simulated network printers from a JSON document of printers.
    void startNetwork(const std::string &printersJson) {
        // mkstemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char path[] = "/tmp/qxnet-list-XXXXXX";
        int fd = mkstemp(path);
        // A failed ASSERT in this helper leaves the helper but not the calling test, which carries
        // on with the failure recorded.
        ASSERT_GE(fd, 0);
        close(fd);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the simulator is told to read it.
        std::ofstream(path) << R"({"printers": )" << printersJson << "}";
        std::string err;
        bool ok = sim_.start({"--config", path}, err);
        // Comes before the check of ok so that the file is removed on failure too. This needs the
        // simulator to have read its configuration by the time start returns.
        std::remove(path);
        ASSERT_TRUE(ok) << err;
    }

    std::shared_ptr<SimUsbBus> bus_;
    qxtest::SimProcess sim_;
};

}  // namespace

TEST_F(PrinterList, NoFlagsAndNoPrinters) {
    targetList *raw = nullptr;
    // With no search flag set the call still succeeds and yields a list with a count of 0, not a
    // null pointer.
    ASSERT_EQ(MakePrinterList(&raw, 0, false, true, false, nullptr, nullptr, 1), 0);
    ListPtr list(raw);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->count, 0u);

    ASSERT_EQ(MakePrinterList(&raw, kSearchUSB, true, true, false, nullptr, nullptr, 1), 0);
    // raw was overwritten by the second call while list still owned the first result; reset
    // disposes of that one and takes over the new one.
    list.reset(raw);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(MakePrinterList(nullptr, kSearchUSB, false, false, false, nullptr, nullptr, 1), kStatusParamErr);
}

TEST_F(PrinterList, UsbEntriesFromDeviceIDs) {
    // The SOJ value holds TMLX as part of "TMLX2,NCC", which is enough to leave the entry enabled.
    // The 300-character DES makes the device ID a long one.
    usbPrinter("SN0001", "MFG:Vorel;MDL:QX 1000;CMD:QXPL,NCCe;SOJ:TMLX2,NCC;PSE:SN0001;DES:" + std::string(300, 'x') + ";");
    usbPrinter("SN0002", "MANUFACTURER:Vorel;MODEL:QX 200;COMMAND:QXPL;SOJ:TMLX;");
    usbPrinter("SN0003", "MFG:Vorel;MDL:QX 300;CMD:QXPL;");  // no SOJ
    targetList *raw = nullptr;
    // The last of the three bools asks for the raw device ID to be kept in the entries; the
    // network test passes false there and expects an empty one.
    ASSERT_EQ(MakePrinterList(&raw, kSearchUSB, false, true, true, nullptr, nullptr, 1), 0);
    ListPtr list(raw);
    ASSERT_EQ(list->count, 3u);
    // The entries are expected in the order in which the printers were added to the bus.
    const targetRec &a = list->targets[0], &b = list->targets[1], &c = list->targets[2];
    EXPECT_EQ(a.type, uint32_t(kTargetTypeUSB));
    EXPECT_STREQ(a.interfaeceName, "USB");
    EXPECT_STREQ(a.printerName, "QX 1000");
    EXPECT_STREQ(a.sojName, "TMLX2,NCC");
    EXPECT_STREQ(a.serialNumber, "SN0001");
    EXPECT_EQ(a.disable, 0u);
    EXPECT_GT(deviceID_strlen(a.deviceID), 0);  // kept
    // Long keys when the short ones are absent; no PSE: empty serial.
    EXPECT_STREQ(b.printerName, "QX 200");
    EXPECT_STREQ(b.vendorName, "Vorel");
    EXPECT_STREQ(b.commandName, "QXPL");
    EXPECT_STREQ(b.serialNumber, "");
    EXPECT_EQ(b.disable, 0u);
    EXPECT_EQ(c.disable, 1u);  // no TMLX in SOJ
}

TEST_F(PrinterList, CallbackSeesEachUsbEntryAndCanStopTheBuild) {
    usbPrinter("SN0001", "MFG:Vorel;MDL:QX 1000;SOJ:TMLX;");
    usbPrinter("SN0002", "MFG:Vorel;MDL:QX 1000;SOJ:TMLX;");
    struct Seen {
        int calls = 0;
        int32_t answer = 0;
    } seen;
    // Captures nothing, so it converts to a plain function pointer; the counter and the answer to
    // give come in through user.
    auto cb = [](void *user, targetRec *entry) -> int32_t {
        auto *s = static_cast<Seen *>(user);
        ++s->calls;
        EXPECT_EQ(entry->type, uint32_t(kTargetTypeUSB));
        return s->answer;
    };
    targetList *raw = nullptr;
    ASSERT_EQ(MakePrinterList(&raw, kSearchUSB, false, false, false, cb, &seen, 1), 0);
    ListPtr(raw).reset();
    EXPECT_EQ(seen.calls, 2);
    // Starts the count again and makes the callback answer 4242. The first entry's answer must end
    // the build and become its result, so the second printer is never shown: calls stays at 1.
    seen = {0, 4242};
    EXPECT_EQ(MakePrinterList(&raw, kSearchUSB, false, false, false, cb, &seen, 1), 4242);
    // raw still held the address of the list disposed of above, so this shows that the stopped
    // build stored null itself.
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(seen.calls, 1);
}

TEST_F(PrinterList, NetworkEntriesByUnicast) {
    startNetwork(R"([{"address": "127.0.41.2", "model": "QX 500", "serial": "NET1"},
                     {"address": "127.0.41.3", "model": "QX 600", "soj": "NCC"}])");
    const uint32_t hosts[] = {kBase, kBase + 1};
    targetListEx *raw = nullptr;
    ASSERT_EQ(MakePrinterListUC(&raw, kSearchNetwork, hosts, 2, false, true, false, nullptr, nullptr, 1), 0);
    ListExPtr list(raw);
    ASSERT_EQ(list->count, 2u);
    const targetRec *first = &list->targets[0], *second = &list->targets[1];
    // The test does not count on the order of network entries, so it picks them by address before
    // checking fields that differ between the two.
    if (first->tmlx.nicInfo.ipAddr != kBase) std::swap(first, second);
    EXPECT_EQ(first->type, uint32_t(kTargetTypeTMLX));
    EXPECT_EQ(first->tmlx.targetPortNum, kTMLXPort);
    EXPECT_STREQ(first->interfaeceName, "LAN");
    EXPECT_STREQ(first->printerName, "QX 500");
    EXPECT_STREQ(first->serialNumber, "NET1");
    EXPECT_EQ(deviceID_strlen(first->deviceID), 0);  // not kept
    EXPECT_EQ(first->disable, 0u);
    EXPECT_EQ(second->disable, 1u);  // SOJ without TMLX
    // The global context must be unset again once the build has returned.
    EXPECT_EQ(gTMLXContext, nullptr);
    // A network search by unicast with no hosts is a parameter error, not an empty list.
    EXPECT_EQ(MakePrinterListUC(&raw, kSearchNetwork, nullptr, 0, false, false, false, nullptr, nullptr, 1),
              kStatusParamErr);
}

namespace {

// UDP datagrams a printer of the simulator received so far.
uint64_t datagramsOf(qxtest::SimProcess &sim, const std::string &address) {
    // Asks the running simulator for its statistics and picks the line of one address. The counter
    // keeps growing while the simulator runs, so callers compare two readings to measure one step.
    std::vector<std::string> lines;
    sim.stats(lines);
    for (const auto &l : lines)
        if (l.find("stats " + address + " ") == 0) return std::stoull(l.substr(l.find("udp=") + 4));
    // An address without a line counts as 0, which the polling loops read as nothing received yet.
    return 0;
}

}  // namespace

TEST_F(PrinterList, CancelKeepsThePrintersFoundSoFar) {
    startNetwork(R"([{"address": "127.0.41.2"}])");
    const uint32_t hosts[] = {kBase, kBase + 7};  // the second never answers
    // Cancel inside the 5 s window, once the answering printer has had the
    // request (and its answer a moment to come back). Were the cancel to come
    // before the search started, the search would run its whole window: same
    // result.
    std::thread canceller([this] {
        // Polling gives up after 4 s, so even with the 200 ms pause below the cancel falls due at
        // about 4.2 s, still inside the 5 s window if both start together.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (datagramsOf(sim_, "127.0.41.2") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        MakePrinterList_Cancel();
    });
    targetListEx *raw = nullptr;
    int32_t status = MakePrinterListUC(&raw, kSearchNetwork, hosts, 2, false, false, false, nullptr, nullptr, 1);
    // Must come before the ASSERTs: one that failed would return from the test, and destroying a
    // thread that is still joinable ends the process.
    canceller.join();
    ListExPtr list(raw);
    ASSERT_EQ(status, 0);
    // Cancelling is not an error: the status is 0 and the printer that answered is in the list,
    // while the silent host has no entry.
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->targets[0].tmlx.nicInfo.ipAddr, kBase);
    EXPECT_EQ(MakePrinterList_Cancel(), 0);  // no search: harmless
}

TEST(IsSameTarget, MatchesAnInterfaceMac) {
    auto usb = std::make_unique<targetRec>();
    auto net = std::make_unique<targetRec>();
    // Zeroed records have empty IDs in all sections, so a section takes part in the match only
    // after the test fills it in.
    std::memset(usb.get(), 0, sizeof *usb);
    std::memset(net.get(), 0, sizeof *net);
    const uint8_t mac[6] = {0x02, 0x51, 0x58, 0, 1, 2};
    std::memcpy(net->tmlx.nicInfo.hwAddr, mac, 6);
    // The same address as mac, in text form: the USB record carries it as text in an NCC section,
    // the network record as six raw bytes.
    std::strcpy(usb->nccParam.dataWIRED.dataIP.szHWAddr, "02:51:58:00:01:02");
    EXPECT_FALSE(is_sameTarget(usb.get(), net.get()));  // section without an ID
    std::strcpy(usb->nccParam.dataWIRED.szID, "wired");
    EXPECT_TRUE(is_sameTarget(usb.get(), net.get()));
    std::strcpy(usb->nccParam.dataWIRED.dataIP.szHWAddr, "02:51:58:00:01");
    EXPECT_FALSE(is_sameTarget(usb.get(), net.get()));  // invalid MAC text matches nothing
    // The wired section still holds the cut-off address, so this also shows that one matching
    // section is enough and a bad one does not spoil the result.
    std::strcpy(usb->nccParam.dataWIRELESSWFD.szID, "wireless2");
    std::strcpy(usb->nccParam.dataWIRELESSWFD.dataIP.szHWAddr, "02:51:58:00:01:02");
    EXPECT_TRUE(is_sameTarget(usb.get(), net.get()));
}


TEST_F(PrinterList, UsbAndNetworkTwinsMergeOnlyWithNCCInformation) {
    startNetwork(R"([{"address": "127.0.41.2", "model": "QX 1000",
                      "nics": [{"mac": "02:51:58:00:00:33", "ip": "127.0.41.2"}]}])");
    auto usb = usbPrinter("SN0033", "MFG:Vorel;MDL:QX 1000;CMD:QXPL,NCCe;SOJ:TMLX;PSE:SN0033;");
    // The wired address equals the "mac" of the network printer above and the wireless one differs
    // in its last byte, so the pair can be matched through the wired section alone.
    const uint8_t wiredMac[6] = {0x02, 0x51, 0x58, 0, 0, 0x33}, wirelessMac[6] = {0x02, 0x51, 0x58, 0, 0, 0x34};
    auto ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wiredMac, wirelessMac);
    qxsim::attachUsb(*usb, ncc);
    const uint32_t hosts[] = {kBase};

    targetListEx *raw = nullptr;
    ASSERT_EQ(MakePrinterListUC(&raw, kSearchUSB | kSearchNetwork, hosts, 1, false, true, false, nullptr, nullptr, 1), 0);
    ListExPtr list(raw);
    ASSERT_EQ(list->count, 2u);
    EXPECT_EQ(list->targets[1].disable, 0u);  // without NCC information no pair is found

    // The same search with NCC information switched on. This reads the interface addresses over
    // USB, which gives the merge something to compare.
    ASSERT_EQ(MakePrinterListUC(&raw, kSearchUSB | kSearchNetwork, hosts, 1, true, true, false, nullptr, nullptr, 1), 0);
    list.reset(raw);
    ASSERT_EQ(list->count, 2u);
    const targetRec &u = list->targets[0], &n = list->targets[1];
    ASSERT_EQ(u.type, uint32_t(kTargetTypeUSB));
    EXPECT_EQ(u.disable, 0u);
    EXPECT_STREQ(u.nccParam.dataWIRED.szID, "wired");  // read over USB
    // The network twin is marked and not removed, so the count stays at 2. The USB entry stays
    // usable and takes over the twin's hardware and IP address as its connected interface.
    EXPECT_EQ(n.disable, 1u);
    EXPECT_EQ(std::memcmp(u.connectNICInfo.hwAddr, wiredMac, 6), 0);
    EXPECT_EQ(u.connectNICInfo.ipAddr, kBase);

    // The twins are merged the same way when the network entry is packed.
    Handed handed;
    ASSERT_EQ(MakePrinterListUCEach(kSearchUSB | kSearchNetwork, hosts, 1, true, true, false, nullptr, nullptr, 1,
                                    &Handed::take, &handed),
              0);
    // The disable mark and the connected interface are part of the compared bytes, so the merge
    // must be finished before the first entry is handed out.
    EXPECT_TRUE(handed.bytes == bytesOf(*list));

    // A nonzero answer ends the walk and is the result; no callback is an error.
    struct Stop {
        int calls = 0;
        // The comma expression counts the call and then returns 7, a nonzero answer that ends the
        // walk. Two entries are due, so a calls value of 1 proves the stop.
        static int32_t take(void *self, const targetRec *, uint32_t) { return ++static_cast<Stop *>(self)->calls, 7; }
    } stop;
    EXPECT_EQ(MakePrinterListUCEach(kSearchUSB | kSearchNetwork, hosts, 1, true, true, false, nullptr, nullptr, 1,
                                    &Stop::take, &stop),
              7);
    EXPECT_EQ(stop.calls, 1);
    EXPECT_EQ(MakePrinterListUCEach(kSearchNetwork, hosts, 1, true, true, false, nullptr, nullptr, 1, nullptr, nullptr),
              kStatusParamErr);
}

TEST_F(PrinterList, OccupiedPrinterIsTriedFourTimesAndMarked) {
    startNetwork(R"([{"address": "127.0.41.2", "faults": "busy"}, {"address": "127.0.41.3"}])");
    const uint32_t hosts[] = {kBase, kBase + 1};
    targetListEx *raw = nullptr;
    ASSERT_EQ(MakePrinterListUC(&raw, kSearchNetwork, hosts, 2, false, true, false, nullptr, nullptr, 1), 0);
    ListExPtr(raw).reset();
    // Measures what a search without NCC costs this printer. The counter is cumulative, so the
    // difference taken at the end covers the second build alone: if a search costs 1 datagram,
    // that difference must be 1 + 4 = 5.
    uint64_t withoutNCC = datagramsOf(sim_, "127.0.41.2");

    ASSERT_EQ(MakePrinterListUC(&raw, kSearchNetwork, hosts, 2, true, true, false, nullptr, nullptr, 1), 0);
    ListExPtr list(raw);
    ASSERT_EQ(list->count, 2u);
    const targetRec *busy = &list->targets[0], *free = &list->targets[1];
    if (busy->tmlx.nicInfo.ipAddr != kBase) std::swap(busy, free);
    // A printer that refuses the sessions still gets its entry, marked as disabled, and does not
    // make the whole build fail.
    EXPECT_EQ(busy->disable, 1u);
    EXPECT_EQ(free->disable, 0u);
    EXPECT_STREQ(free->nccParam.dataWIRELESS.szID, "wireless0");
    // The same search again, plus one refused session start per NCC open attempt.
    EXPECT_EQ(datagramsOf(sim_, "127.0.41.2") - withoutNCC, withoutNCC + 4);
}


// More than the fixed list's 128 network printers by unicast, some slow, one
// not configurable: all are listed, and the pool's list is byte for byte the
// one-at-a-time list.
TEST_F(PrinterList, UnicastListsEveryPrinterAndThePoolChangesNothing) {
    constexpr uint32_t kCount = 140, kFirst = 0x7F007802;  // 127.0.120.2
    std::string json = "[";
    std::vector<uint32_t> hosts;
    for (uint32_t i = 0; i < kCount; ++i) {
        uint32_t a = kFirst + i;
        hosts.push_back(a);
        std::string ip = std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
                         std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
        json += std::string(i ? "," : "") + R"({"address": ")" + ip + R"(", "serial": "S)" + std::to_string(i) + '"';
        // Hits i = 1, 10, 19 and so on up to 136, which makes 16 slow printers spread over the
        // list. With a pool, later entries can then finish before earlier ones.
        if (i % 9 == 1) json += R"(, "faults": "delay=15ms")";
        if (i == 5) json += R"(, "soj": "NCC")";
        json += "}";
    }
    startNetwork(json + "]");

    auto make = [&](uint32_t workers) {
        MakePrinterList_SetWorkers(workers);
        targetListEx *raw = nullptr;
        int32_t st = MakePrinterListUC(&raw, kSearchNetwork, hosts.data(), uint32_t(hosts.size()), true, true, true,
                                       nullptr, nullptr, 1);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda has to
        // return a list.
        EXPECT_EQ(st, 0);
        return ListExPtr(raw);
    };
    // The two are initialised from left to right, so the single-worker list is built first. 1
    // means one visit at a time; 0 selects the default pool, which the next line also leaves set
    // for later tests.
    ListExPtr one = make(1), pool = make(0);
    MakePrinterList_SetWorkers(0);
    ASSERT_TRUE(one && pool);
    ASSERT_EQ(one->count, kCount);
    EXPECT_EQ(MakePrinterList_NetworkFound(), kCount);
    ASSERT_EQ(pool->count, kCount);
    uint32_t usable = 0;
    for (uint32_t i = 0; i < kCount; ++i) {
        const targetRec &t = pool->targets[i];
        usable += !t.disable;
        // Ties the mark to the entry's own SOJ text, so a result written to the wrong entry by the
        // pool would show up here.
        EXPECT_EQ(t.disable != 0, std::string(t.sojName) == "NCC") << i;
    }
    EXPECT_EQ(usable, kCount - 1);
    // The last entry lies past the 128 of the fixed list and must still have been visited for its
    // NCC information.
    EXPECT_STREQ(pool->targets[kCount - 1].nccParam.dataWIRELESS.szID, "wireless0");
    // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of 140 whole
    // records.
    EXPECT_TRUE(bytesOf(*one) == bytesOf(*pool)) << "the pool's list differs from the one-at-a-time list";

    // Handed out one at a time from packed entries: the same list.
    Handed handed;
    ASSERT_EQ(MakePrinterListUCEach(kSearchNetwork, hosts.data(), uint32_t(hosts.size()), true, true, true, nullptr,
                                    nullptr, 1, &Handed::take, &handed),
              0);
    EXPECT_EQ(handed.count, kCount);
    EXPECT_TRUE(handed.bytes == bytesOf(*pool)) << "the entries handed out differ from the list";
}

// A cancel while the entries are visited stops the visits not yet begun,
// whether the list is returned or handed out one entry at a time (the
// entries left unvisited are handed out too, marked).
TEST_F(PrinterList, CancelDuringTheVisitsStopsThem) {
    constexpr uint32_t kFirst = 0x7F007902;  // 127.0.121.2
    startNetwork(R"([{"address": "127.0.121.2", "faults": "delay=300ms"},
                     {"address": "127.0.121.3", "faults": "delay=300ms"},
                     {"address": "127.0.121.4", "faults": "delay=300ms"}])");
    const uint32_t hosts[] = {kFirst, kFirst + 1, kFirst + 2};
    auto seen = [&] {
        uint64_t n = 0;
        for (const char *a : {"127.0.121.2", "127.0.121.3", "127.0.121.4"}) n += datagramsOf(sim_, a);
        return n;
    };
    for (bool handedOut : {false, true}) {
        SCOPED_TRACE(handedOut ? "handed out" : "returned");
        // With a single worker the visits run one after another, so a cancel during the first
        // leaves two not yet begun.
        MakePrinterList_SetWorkers(1);
        // The simulator keeps running through both passes and its counters are not reset, so each
        // pass measures from its own starting value.
        const uint64_t before = seen();
        std::thread canceller([&] {
            // Once a printer has seen more than the search's request, the visits
            // have begun; each takes seconds at 300 ms per reply.
            for (int i = 0; i < 500 && seen() - before <= 3; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            MakePrinterList_Cancel();
        });
        std::vector<targetRec> got;
        int32_t status;
        if (handedOut) {
            status = MakePrinterListUCEach(
                kSearchNetwork, hosts, 3, true, true, false, nullptr, nullptr, 1,
                [](void *self, const targetRec *t, uint32_t) {
                    static_cast<std::vector<targetRec> *>(self)->push_back(*t);
                    return 0;
                },
                &got);
        } else {
            targetListEx *raw = nullptr;
            status = MakePrinterListUC(&raw, kSearchNetwork, hosts, 3, true, true, false, nullptr, nullptr, 1);
            ListExPtr list(raw);
            // Copies the entries out, because the list is disposed of at the end of this block.
            // Both passes then go through the same checks.
            if (list) got.assign(list->targets, list->targets + list->count);
        }
        canceller.join();
        // Puts the default back before the ASSERTs, which could otherwise leave the test with one
        // worker still set for those that follow.
        MakePrinterList_SetWorkers(0);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(got.size(), 3u);
        unsigned marked = 0;
        // Counts entries that are disabled yet still carry a printer's address, so an unvisited
        // entry has to keep what the search found. The visit in progress may end either way, hence
        // at least 2 of the 3.
        for (const targetRec &t : got) marked += t.disable != 0 && t.tmlx.nicInfo.ipAddr >= kFirst;
        EXPECT_GE(marked, 2u) << "visits after the cancel are not made";
    }
}

// A thousand printers answering at once: the requests are paced so that no
// answer is lost, and each printer is listed once.
TEST_F(PrinterList, ThousandPrintersByUnicast) {
    std::string err;
    ASSERT_TRUE(sim_.start({"--printers", "1024", "--base", "127.0.122.0"}, err)) << err;
    std::vector<uint32_t> hosts;
    // The addresses run on across octets: the last one, 0x7F007A00 + 1023, is 127.0.125.255.
    for (uint32_t i = 0; i < 1024; ++i) hosts.push_back(0x7F007A00 + i);  // 127.0.122.0 ...
    targetListEx *raw = nullptr;
    ASSERT_EQ(MakePrinterListUC(&raw, kSearchNetwork, hosts.data(), 1024, false, false, false, nullptr, nullptr, 1), 0);
    ListExPtr list(raw);
    ASSERT_EQ(list->count, 1024u);
    std::vector<bool> seen(1024, false);
    for (uint32_t i = 0; i < list->count; ++i) {
        // The subtraction is unsigned, so an address below the base wraps to a huge number and the
        // one check that follows catches strays on both sides. It also guards the index into seen.
        uint32_t k = list->targets[i].tmlx.nicInfo.ipAddr - 0x7F007A00;
        ASSERT_LT(k, 1024u);
        // With 1024 entries, all in range and none seen twice, each of the 1024 hosts must be
        // listed exactly once.
        EXPECT_FALSE(seen[k]) << k;
        seen[k] = true;
    }
}
