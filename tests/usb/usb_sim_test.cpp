// SPDX-License-Identifier: Apache-2.0
// USB lower driver against the simulated bus.
#include <qxnet/usb.h>

#include "platform/usb/sim_usb.h"
#include "transport/usb_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace qx::usb;
using namespace std::chrono_literals;

namespace {

// Gives each test an empty bus. TearDown() closes the contexts while the simulated bus is still
// installed, since USBTerm() clears halts and releases interfaces on it. The lists are freed
// later, when the fixture itself is destroyed.
class UsbSim : public ::testing::Test {
protected:
    void SetUp() override { useSimulatedBackend(bus); }
    void TearDown() override {
        for (USBContext *c : contexts) USBTerm(c);
        useSimulatedBackend(nullptr);
    }

    // Returns the object that sits on the bus, so a test can change its IDs, faults or strings
    // after adding it. The default is one printer-class (7) interface with number 0.
    std::shared_ptr<SimUsbPrinter> addPrinter(const std::string &product, const std::string &serial,
                                              std::vector<SimUsbInterfaceDesc> interfaces = {{0, 7}}) {
        auto p = SimUsbPrinter::make(product, serial);
        p->interfaces = std::move(interfaces);
        return bus->add(p);
    }

    usbPrinterList *list(uint16_t vendor = kMakerVendorID, uint16_t product = 65535) {
        usbPrinterList *l = nullptr;
        EXPECT_EQ(USBGetPrinterList(vendor, product, &l), 0);
        // The fixture owns the list, so the returned pointer and the records behind it stay valid
        // until the end of the test.
        lists.emplace_back(l, &USBDisposePrinterList);
        return l;
    }

    // The pointer starts as 1, not null, so that a failed open has to store null for the callers'
    // nullptr checks to pass. Contexts kept here are closed by TearDown(); a test that closes one
    // itself must take it out first.
    USBContext *open(usbPrinterRec &rec, int32_t expect = 0) {
        USBContext *ctx = reinterpret_cast<USBContext *>(1);
        EXPECT_EQ(USBInit(&ctx, &rec), expect);
        if (ctx) contexts.push_back(ctx);
        return ctx;
    }

    std::shared_ptr<SimUsbBus> bus = std::make_shared<SimUsbBus>();
    std::vector<USBContext *> contexts;
    std::vector<std::unique_ptr<usbPrinterList, void (*)(usbPrinterList *)>> lists;
};

std::vector<uint8_t> classes(const usbPrinterRec &r) { return {r.intfClass, r.intfClass + 16}; }

// Of four devices two are listed. One falls out by its vendor, the other because none of its
// interfaces has class 7.
TEST_F(UsbSim, ListsPrintersOfTheMakerOnly) {
    addPrinter("QX 1000", "SN0001");
    addPrinter("QX 2000", "SN0002", {{0, 7}, {1, 255}});
    auto other = SimUsbPrinter::make("Other printer", "X1");
    other->vendorID = 0x1234;
    bus->add(other);
    addPrinter("QX Storage", "SN0003", {{0, 8}});  // the maker's, but no printer interface

    usbPrinterList *l = list();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->count, 2u);
    EXPECT_STREQ(l->printers[0].printerName, "QX 1000");
    EXPECT_STREQ(l->printers[0].serialNo, "SN0001");
    EXPECT_EQ(l->printers[0].vendorID, kMakerVendorID);
    EXPECT_EQ(classes(l->printers[0])[0], 7);
    EXPECT_EQ(classes(l->printers[0])[1], 0);
    EXPECT_STREQ(l->printers[1].serialNo, "SN0002");
    EXPECT_EQ(classes(l->printers[1])[1], 255);
    EXPECT_FALSE(IsSameUSBDevice(&l->printers[0], &l->printers[1]));
    EXPECT_TRUE(IsSameUSBDevice(&l->printers[1], &l->printers[1]));
}

TEST_F(UsbSim, VendorAndProductMatching) {
    auto p = addPrinter("QX 1000", "SN0001");
    p->productID = 0x0102;
    const uint16_t swappedVendor = uint16_t((kMakerVendorID >> 8) | (kMakerVendorID << 8));
    // 65535 matches any ID and both byte orders are accepted: a device with product 0x0102 is
    // found by 0x0102 and 0x0201, but not by 0x0103. A vendor of 0 is no wildcard and finds
    // nothing.
    struct Case {
        uint16_t vendor, product;
        uint32_t count;
    } cases[] = {
        {kMakerVendorID, 65535, 1}, {swappedVendor, 65535, 1}, {65535, 65535, 1},
        {0x1234, 65535, 0},         {kMakerVendorID, 0x0102, 1}, {kMakerVendorID, 0x0201, 1},
        {kMakerVendorID, 0x0103, 0}, {0, 65535, 0},
    };
    for (const Case &c : cases) {
        usbPrinterList *l = list(c.vendor, c.product);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(l->count, c.count) << std::hex << c.vendor << " " << c.product;
    }
}

TEST_F(UsbSim, MultifunctionPrinterOpensScannerInterface) {
    auto p = addPrinter("QX MFP", "MFP1", {{0, 7}, {1, 255, true}, {2, 8}});
    usbPrinterList *l = list();
    ASSERT_EQ(l->count, 1u);
    // A copy, because the USBInit calls write the interface they chose back into the record:
    // intfNumber goes from 0 to 1 for the scanner and to 2 for storage.
    usbPrinterRec rec = l->printers[0];
    EXPECT_EQ(rec.intfNumber, 0);
    // The table is indexed by interface number, with 0 where there is no such interface.
    std::vector<uint8_t> want(16, 0);
    want[0] = 7, want[1] = 255, want[2] = 8;
    EXPECT_EQ(classes(rec), want);

    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInitScanner(&ctx, &rec), 0);
    contexts.push_back(ctx);
    EXPECT_EQ(rec.intfNumber, 1);
    EXPECT_EQ(ctx->printer.intfNumber, 1);
    EXPECT_EQ(ctx->tag, kKindUSB);
    EXPECT_EQ(ctx->intfClass, 255);
    EXPECT_EQ(ctx->timeout, 60000u);
    EXPECT_TRUE(ctx->isOpen);
    EXPECT_EQ(ctx->outPipe, 1);
    EXPECT_EQ(ctx->inPipe, 2);
    EXPECT_EQ(ctx->interruptPipe, 3);
    EXPECT_EQ(p->claimed, std::set<uint8_t>{1});

    // The vendor request addresses the opened interface.
    ASSERT_EQ(USBVendorStartOccupancy(ctx), 0);
    ASSERT_EQ(p->controls.size(), 1u);
    // The interface number goes into the high byte of the index: interface 1 gives 0x100.
    EXPECT_EQ(p->controls[0].index, 0x100);

    USBContext *storage = nullptr;
    // A second context on the same device, opened while the first still holds interface 1. Both
    // claims stand side by side.
    ASSERT_EQ(USBInitStorage(&storage, &rec), 0);
    contexts.push_back(storage);
    EXPECT_EQ(rec.intfNumber, 2);
    EXPECT_EQ(p->claimed, (std::set<uint8_t>{1, 2}));
}

TEST_F(UsbSim, UntrustedDescriptorsAndStrings) {
    // Strings longer than their fields, interface numbers above 15, more
    // than 16 interfaces.
    std::vector<SimUsbInterfaceDesc> many;
    // Interface numbers run 0, 13, 26 and so on up to 247. The first has class 7, the others 200 +
    // n, so interface 13 has class 201. With the one added below there are 21, more than the
    // record's 16 entries.
    for (uint8_t n = 0; n < 20; ++n) many.push_back({uint8_t(n * 13 % 256), uint8_t(n == 0 ? 7 : 200 + n)});
    many.push_back({200, 7});
    addPrinter(std::string(400, 'P'), std::string(80, 'S'), many);
    auto noSerial = addPrinter("No serial", "x");
    noSerial->serial.reset();
    auto locked = addPrinter("Locked", "L1");
    locked->stringsReadable = false;

    usbPrinterList *l = list();
    // A device is listed once for each of its printer-class interfaces. The devices without a
    // serial number and with unreadable strings are left out.
    ASSERT_EQ(l->count, 2u);  // interfaces 0 and 200 of the first device
    const usbPrinterRec &r = l->printers[0];
    // The name is cut to 255 characters and the serial number, below, to 31. Both remain
    // terminated strings.
    EXPECT_EQ(std::string(r.printerName), std::string(255, 'P'));
    EXPECT_EQ(std::string(r.serialNo), std::string(31, 'S'));
    EXPECT_EQ(r.intfNumber, 0);
    EXPECT_EQ(l->printers[1].intfNumber, 200);
    EXPECT_EQ(r.intfClass[0], 7);
    EXPECT_EQ(r.intfClass[13], 201);  // interface 13 is the second one
    EXPECT_EQ(r.intfClass[1], 0);

    // The truncated serial still finds the device again.
    usbPrinterRec rec = r;
    // The search has to apply the same cut to the device's 80 characters, or the stored 31 would
    // not match.
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);
}

TEST_F(UsbSim, ReportsAPrinterItMayNotOpen) {
    char node[32];
    addPrinter("QX 1000", "SN0001");
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, node, sizeof node), 0);
    EXPECT_STREQ(node, "");

    // Another vendor's device and the maker's storage-only device do not count.
    auto other = SimUsbPrinter::make("Other", "X1");
    other->vendorID = 0x1234;
    other->stringsReadable = false;
    bus->add(other);
    addPrinter("QX Storage", "SN0003", {{0, 8}})->stringsReadable = false;
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, node, sizeof node), 0);

    addPrinter("QX 2000", "SN0002")->stringsReadable = false;
    EXPECT_EQ(list()->count, 1u);  // the list leaves it out
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, node, sizeof node), kStatusUSBNoAccess);
    // The key counts devices in the order they were added: two printers, the other vendor's device
    // and the storage device make this the fourth.
    EXPECT_STREQ(node, "sim:4");
    // Room for three characters and the terminator, so "sim:4" is cut to "sim" while the status
    // stays the same.
    char tiny[4];
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, tiny, sizeof tiny), kStatusUSBNoAccess);
    EXPECT_STREQ(tiny, "sim");
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 0x7777, node, sizeof node), 0);  // other product
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, nullptr, 8), kStatusParamErr);
    EXPECT_EQ(qxnet_usb_check_access(kMakerVendorID, 65535, node, 0), kStatusParamErr);
}

// The seventeenth printer is dropped without an error; list() checks that the status is 0.
TEST_F(UsbSim, ListHoldsAtMostSixteen) {
    for (int i = 0; i < 17; ++i) addPrinter("QX", "SN" + std::to_string(i));
    EXPECT_EQ(list()->count, 16u);
}

// A failed walk differs from an empty one: it reports an error and sets the pointer to null, where
// an empty walk returns 0 and a list with count 0.
TEST_F(UsbSim, FailedWalkStoresNoList) {
    bus->failNextWalk(kPlatformIO);
    usbPrinterList *l = reinterpret_cast<usbPrinterList *>(1);
    EXPECT_EQ(USBGetPrinterList(kMakerVendorID, 65535, &l), kStatusDeviceNotFound);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(USBGetPrinterList(kMakerVendorID, 65535, nullptr), kStatusParamErr);
}

// The record outlives the device. Class 7 is in the record, so USBInit() searches at once and
// reports not found. Class 255 is not, so USBInitScanner() tries to refresh the record first, and
// its failure comes out as not supported.
TEST_F(UsbSim, UnpluggedBetweenListingAndOpening) {
    auto p = addPrinter("QX 1000", "SN0001");
    usbPrinterRec rec = list()->printers[0];
    bus->remove(p);
    EXPECT_EQ(open(rec, kStatusDeviceNotFound), nullptr);  // class listed: not found
    USBContext *ctx = reinterpret_cast<USBContext *>(1);
    EXPECT_EQ(USBInitScanner(&ctx, &rec), kStatusNotSupport);  // refresh fails
    EXPECT_EQ(ctx, nullptr);
}

TEST_F(UsbSim, RefreshesRecordByProductAndSerial) {
    auto p = addPrinter("QX MFP", "MFP1", {{0, 7}, {1, 255}, {2, 8}});
    p->productID = 0x0042;
    // Knows just the product name, serial number, vendor and class 7. Storage (8) is missing from
    // it, which makes USBInitStorage() look the device up by name and serial and fill in the rest.
    usbPrinterRec rec{};
    std::strcpy(rec.printerName, "QX MFP");
    std::strcpy(rec.serialNo, "MFP1");
    rec.vendorID = kMakerVendorID;
    rec.intfClass[0] = 7;  // stale: storage unknown
    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInitStorage(&ctx, &rec), 0);
    contexts.push_back(ctx);
    EXPECT_EQ(rec.productID, 0x0042);
    EXPECT_EQ(rec.intfNumber, 2);
    EXPECT_EQ(rec.intfClass[2], 8);

    // A device with no such class: 10001 after the refresh.
    auto plain = addPrinter("QX 1000", "SN0001");
    usbPrinterRec r2{};
    std::strcpy(r2.printerName, "QX 1000");
    std::strcpy(r2.serialNo, "SN0001");
    USBContext *c2 = nullptr;
    EXPECT_EQ(USBInitScanner(&c2, &r2), kStatusNotSupport);
    // The record was refreshed although the open failed: class 7 was 0 before the call.
    EXPECT_EQ(r2.intfClass[0], 7);
}

// "SN1" is the beginning of "SN12", so a comparison by prefix would open the first device for the
// second record.
TEST_F(UsbSim, SerialMustMatchWhole) {
    addPrinter("QX 1000", "SN1");
    addPrinter("QX 1000", "SN12");
    usbPrinterList *l = list();
    ASSERT_EQ(l->count, 2u);
    usbPrinterRec rec = l->printers[1];
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);
    EXPECT_STREQ(ctx->printer.serialNo, "SN12");
    auto found = z_searchUSBInterface(kMakerVendorID, 0, 7, "SN12");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->device.key, "sim:2");
}

TEST_F(UsbSim, BusyInterfaceIsRetried) {
    auto p = addPrinter("QX 1000", "SN0001");
    usbPrinterRec rec = list()->printers[0];
    p->busyOpens = 2;
    ASSERT_NE(open(rec), nullptr);
    EXPECT_EQ(bus->sleeps(), 2);
    // Simulated time: two refusals, each followed by a wait of one second.
    EXPECT_EQ(bus->elapsed(), 2000ms);

    // Held by our own open context now, then by another client for ever.
    usbPrinterRec again = rec;
    EXPECT_EQ(open(again, kStatusExclusiveAccess), nullptr);
    EXPECT_EQ(bus->sleeps(), 2 + 4);  // five attempts, a second apart
    // Closed and taken out of the list together, otherwise TearDown() would close the same context
    // a second time.
    USBTerm(contexts.back());
    contexts.pop_back();
    p->busyOpens = -1;
    EXPECT_EQ(open(again, kStatusExclusiveAccess), nullptr);
}

// Follows the configuration mode through its life. The start request is sent once however often it
// is asked for, bulk transfers are refused meanwhile, and the end request is likewise sent once.
TEST_F(UsbSim, VendorRequestsAndConfigurationMode) {
    auto p = addPrinter("QX 1000", "SN0001");
    usbPrinterRec rec = list()->printers[0];
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);

    ASSERT_EQ(USBVendorStart(ctx), 0);
    ASSERT_EQ(USBVendorStart(ctx), 0);
    EXPECT_TRUE(ctx->inNCCMode);
    ASSERT_EQ(p->controls.size(), 1u);
    EXPECT_EQ(p->controls[0].requestType, 0x41);
    EXPECT_EQ(p->controls[0].request, 120);
    EXPECT_EQ(p->controls[0].value, 0);
    EXPECT_EQ(p->controls[0].index, 0);
    EXPECT_EQ(p->controls[0].length, 8);
    EXPECT_TRUE(p->configMode);

    uint8_t data[4] = {1, 2, 3, 4};
    uint32_t size = sizeof data;
    EXPECT_EQ(USBBulkWrite(ctx, data, &size), kStatusParamErr);
    EXPECT_EQ(USBBulkRead(ctx, data, &size), kStatusParamErr);
    // The refusal happens in the driver; nothing reached the bus.
    EXPECT_TRUE(p->bulks.empty());

    ASSERT_EQ(USBVendorStartOccupancy(ctx), 0);
    ASSERT_EQ(USBVendorEndOccupancy(ctx), 0);
    ASSERT_EQ(USBVendorEnd(ctx), 0);
    ASSERT_EQ(USBVendorEnd(ctx), 0);
    // One start, the occupancy pair and one end. The second USBVendorEnd() finds the mode already
    // left and sends nothing.
    ASSERT_EQ(p->controls.size(), 4u);
    EXPECT_EQ(p->controls[1].request, 122);
    EXPECT_EQ(p->controls[2].request, 123);
    EXPECT_EQ(p->controls[3].request, 121);
    EXPECT_FALSE(ctx->inNCCMode);

    ASSERT_EQ(USBBulkWrite(ctx, data, &size), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(p->printData, std::vector<uint8_t>(data, data + 4));

    // A refused request still leaves configuration mode.
    ASSERT_EQ(USBVendorStart(ctx), 0);
    bus->remove(p);
    // The bus error is returned as it is, but the flag is cleared all the same, so the context is
    // not stuck in a mode that blocks bulk transfers.
    EXPECT_EQ(USBVendorEnd(ctx), kPlatformNoDevice);
    EXPECT_FALSE(ctx->inNCCMode);
}

TEST_F(UsbSim, VendorCmdRetriesEmptyReads) {
    auto p = addPrinter("QX 1000", "SN0001");
    std::vector<uint8_t> seen;
    p->nccResponder = [&](SimUsbPrinter &, const uint8_t *req, size_t n) {
        seen.assign(req, req + n);
        return std::vector<uint8_t>(40, 0xAB);
    };
    // Three empty reads, each followed by a wait of 500 ms, then the reply on the fourth: 1500 ms
    // in total.
    p->emptyReadsBeforeReply = 3;
    usbPrinterRec rec = list()->printers[0];
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(USBVendorStart(ctx), 0);

    const uint8_t request[12] = {0x1B, 0x10, 0, 8};
    uint32_t requestSize = sizeof request;
    uint8_t reply[256] = {};
    uint32_t replySize = sizeof reply;
    ASSERT_EQ(USBVendorCmd(ctx, request, &requestSize, reply, &replySize), 0);
    EXPECT_EQ(requestSize, 12u);
    EXPECT_EQ(replySize, 40u);
    EXPECT_EQ(reply[39], 0xAB);
    EXPECT_EQ(seen.size(), 12u);
    EXPECT_EQ(bus->elapsed(), 1500ms);

    // Nothing ever comes: twenty reads, status 0, nothing read.
    p->nccResponder = nullptr;
    requestSize = sizeof request;
    replySize = sizeof reply;
    // Twenty reads have 19 waits between them, so 9500 ms are added. An empty reply is no error
    // here; a caller must look at the size to tell it from an answer.
    ASSERT_EQ(USBVendorCmd(ctx, request, &requestSize, reply, &replySize), 0);
    EXPECT_EQ(replySize, 0u);
    EXPECT_EQ(bus->elapsed(), 1500ms + 19 * 500ms);
    size_t reads = 0;
    // Bit 7 of the endpoint address marks the IN direction, so the writes of the two commands are
    // not counted.
    for (const SimBulkRecord &b : p->bulks) reads += (b.endpoint & 0x80) ? 1 : 0;
    EXPECT_EQ(reads, 4u + 20u);

    // Read only, and a failing write skips the read.
    p->nccResponder = [](SimUsbPrinter &, const uint8_t *, size_t) { return std::vector<uint8_t>(8, 1); };
    p->emptyReadsBeforeReply = 0;
    requestSize = sizeof request;
    p->bulkFaults = {kPlatformIO};
    replySize = sizeof reply;
    EXPECT_EQ(USBVendorCmd(ctx, request, &requestSize, reply, &replySize), kPlatformIO);
    // The read was not started, so the caller's size is still the room it passed in, not a count
    // of bytes received.
    EXPECT_EQ(replySize, sizeof reply);
    EXPECT_EQ(USBVendorCmd(nullptr, request, &requestSize, reply, &replySize), kStatusParamErr);
}

// A failed transfer cuts the context's time-out from 60000 to 1000 ms, and later transfers use
// that until USBSetTimeout() sets another. The records on the bus show which value each transfer
// was given.
TEST_F(UsbSim, FailedTransferShortensTimeout) {
    auto p = addPrinter("QX 1000", "SN0001");
    usbPrinterRec rec = list()->printers[0];
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);
    p->bulkFaults = {kPlatformTimeout};
    uint8_t buf[64];
    uint32_t size = sizeof buf;
    EXPECT_EQ(USBBulkRead(ctx, buf, &size), kStatusTimeout);
    EXPECT_EQ(ctx->timeout, 1000u);
    size = sizeof buf;
    EXPECT_EQ(USBBulkWrite(ctx, buf, &size), 0);
    ASSERT_EQ(p->bulks.size(), 2u);
    EXPECT_EQ(p->bulks[0].timeoutMs, 60000u);
    EXPECT_EQ(p->bulks[1].timeoutMs, 1000u);
    ASSERT_EQ(USBSetTimeout(ctx, 5000), 0);
    EXPECT_EQ(ctx->timeout, 5000u);
    EXPECT_EQ(USBSetTimeout(nullptr, 5000), kStatusParamErr);

    // A stall is passed through and cleared on termination; a device gone
    // is "disconnected".
    p->bulkFaults = {kPlatformPipe};
    size = sizeof buf;
    // Unlike the time-out above, which becomes a status of the driver, a stall keeps its platform
    // code.
    EXPECT_EQ(USBBulkWrite(ctx, buf, &size), kPlatformPipe);
    EXPECT_EQ(p->haltedEndpoints.size(), 1u);
    EXPECT_EQ(USBClearPipeStall(ctx, kUSBPipeOut), 0);
    EXPECT_TRUE(p->haltedEndpoints.empty());
    EXPECT_EQ(USBClearPipeStall(nullptr, kUSBPipeOut), kStatusParamErr);
    bus->remove(p);
    size = sizeof buf;
    EXPECT_EQ(USBBulkRead(ctx, buf, &size), kStatusDisconnected);
}

TEST_F(UsbSim, TermClearsStallsAndReleases) {
    auto p = addPrinter("QX 1000", "SN0001");
    usbPrinterRec rec = list()->printers[0];
    // USBInit() is called directly instead of through open(), because this test closes the context
    // itself.
    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInit(&ctx, &rec), 0);
    EXPECT_EQ(USBTerm(ctx), 0);
    // One for each of the two bulk pipes, although neither was stalled.
    EXPECT_EQ(p->clearedHalts, 2);
    EXPECT_TRUE(p->claimed.empty());
    EXPECT_EQ(USBTerm(nullptr), 0);
}

TEST_F(UsbSim, DeviceID) {
    auto p = addPrinter("QX 1000", "SN0001");
    p->configValue = 1;
    const std::string text = p->deviceID;
    usbPrinterRec rec = list()->printers[0];
    USBContext *ctx = open(rec);
    ASSERT_NE(ctx, nullptr);

    // The device's length field is not relied on: it may count the text alone or run past the
    // reply. The driver works from the bytes received and writes a matching length back. With room
    // for 10 bytes, 2 go to the length and 8 to the text.
    struct Case {
        const char *what;
        std::optional<uint16_t> lengthField;
        uint32_t capacity;
        uint32_t wantSize;
        uint16_t wantLength;
    } cases[] = {
        {"whole", std::nullopt, 512, uint32_t(text.size() + 2), uint16_t(text.size())},
        {"text length only", uint16_t(text.size()), 512, uint32_t(text.size() + 2), uint16_t(text.size())},
        {"length past the reply", 0xFFFF, 512, uint32_t(text.size() + 2), uint16_t(text.size())},
        {"caller's room", std::nullopt, 10, 10, 8},
        {"two bytes", std::nullopt, 2, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        p->deviceIDLengthField = c.lengthField;
        // Eight spare bytes behind the stated room, filled with a pattern, make a write past the
        // end visible.
        std::vector<uint8_t> id(c.capacity + 8, 0xEE);
        uint32_t size = c.capacity;
        ASSERT_EQ(USBGetDeviceID(ctx, id.data(), &size), 0);
        EXPECT_EQ(size, c.wantSize);
        EXPECT_EQ(deviceID_strlen(id.data()), c.wantLength);
        EXPECT_EQ(std::memcmp(id.data() + 2, text.data(), c.wantLength), 0);
        EXPECT_EQ(id[c.capacity], 0xEE);  // nothing past the room
        const SimControlRecord &rq = p->controls.back();
        EXPECT_EQ(rq.requestType, 0xA1);
        EXPECT_EQ(rq.request, 0);
        EXPECT_EQ(rq.value, 0);  // configuration value - 1
        // The room is passed on as the request length up to 4096; the 10000 bytes offered further
        // down are asked for as 4096.
        EXPECT_EQ(rq.length, std::min<uint32_t>(c.capacity, 4096));
    }
    char model[256];
    std::vector<uint8_t> id(512);
    uint32_t size = 512;
    ASSERT_EQ(USBGetDeviceID(ctx, id.data(), &size), 0);
    findStrFromDeviceID(id.data(), "MDL:", model);
    EXPECT_STREQ(model, "QX 1000");

    // One byte cannot hold the two-byte length, so this is refused as a bad parameter.
    size = 1;
    EXPECT_EQ(USBGetDeviceID(ctx, id.data(), &size), kStatusParamErr);
    EXPECT_EQ(USBGetDeviceID(ctx, nullptr, &size), kStatusParamErr);

    std::vector<uint8_t> big(10000);
    size = uint32_t(big.size());
    ASSERT_EQ(USBGetDeviceID(ctx, big.data(), &size), 0);
    EXPECT_EQ(p->controls.back().length, 4096);

    ASSERT_EQ(USBSoftReset(ctx), 0);
    EXPECT_EQ(p->softResets, 1);
    EXPECT_EQ(p->controls.back().requestType, 0x21);
    EXPECT_EQ(p->controls.back().request, 2);
}

// Two records name the same device when serial number and product agree; the differing classes of
// a and b do not count. Null arguments get false or a parameter error, and disposing of a null
// list does nothing.
TEST_F(UsbSim, MatchingHelpers) {
    usbPrinterRec a{}, b{};
    a.intfClass[3] = 255;
    EXPECT_TRUE(IsSupportIntfClass(&a, 255));
    EXPECT_FALSE(IsSupportIntfClass(&a, 7));
    EXPECT_FALSE(IsSupportIntfClass(nullptr, 7));
    std::strcpy(a.serialNo, "A");
    std::strcpy(b.serialNo, "A");
    EXPECT_TRUE(IsSameUSBDevice(&a, &b));
    b.productID = 1;
    EXPECT_FALSE(IsSameUSBDevice(&a, &b));
    EXPECT_FALSE(IsSameUSBDevice(&a, nullptr));
    USBDisposePrinterList(nullptr);

    USBContext *ctx = nullptr;
    EXPECT_EQ(USBInit(nullptr, &a), kStatusParamErr);
    EXPECT_EQ(USBInit(&ctx, nullptr), kStatusParamErr);
    uint32_t size = 4;
    EXPECT_EQ(USBBulkWrite(nullptr, &a, &size), kStatusParamErr);
    EXPECT_EQ(USBVendorStart(nullptr), kStatusParamErr);
    EXPECT_EQ(USBSoftReset(nullptr), kStatusParamErr);
}

}  // namespace
