// SPDX-License-Identifier: Apache-2.0
// The libusb back-end against an emulated printer (umockdev). Runs under
// umockdev-wrapper; the usbfs ioctls of the device node are answered here.
#include <qxnet/usb.h>
#include <qxnet/util.h>

#include "foundation/cancel.h"
#include "platform/usb/usb_backend.h"

#include <gtest/gtest.h>
#include <umockdev.h>

#include <qxnet/constants.h>

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

using namespace qx::usb;

namespace {

// The bus and device numbers here must agree with N:, DEVNAME, busnum and devnum in the testbed
// description in SetUp(), or the ioctl handler is attached to a node other than the listed
// device's.
constexpr const char *kDevNode = "/dev/bus/usb/001/002";
constexpr const char *kProduct = "QX 1000 Series";
constexpr const char *kSerial = "SN0001";
constexpr const char *kDeviceID = "MFG:Vorel;MDL:QX 1000;CMD:NCCe;SOJ:TMLX;";

// Device descriptor and one configuration: interface 0 printer class
// (bulk 0x01 out, 0x82 in), 1 vendor-specific (0x03 out, 0x84 in, 0x85
// interrupt), 2 mass storage (0x06 out, 0x87 in).
const char *kDescriptors =
    "120100020000004058510100000101020301"
    "09025500030100c032"
    "090400000207010200" "07050102000200" "07058202000200"
    "0904010003ffffff00" "07050302000200" "07058402000200" "0705850308000a"
    "090402000208065000" "07050602000200" "07058702000200";

// The emulated printer's side, shared with the umockdev thread.
struct Printer {
    // Held by handleIoctl() for the whole of a request and by the tests whenever they touch these
    // fields while the device is in use. A test must let go of it before its next USB call, which
    // would otherwise wait for an answer that cannot be given.
    std::mutex lock;
    // The queue owns the reference taken when the URB was submitted. It is dropped when the URB is
    // reaped, or in TearDown() for those left over.
    std::deque<UMockdevIoctlData *> done;  // completed URBs waiting to be reaped
    bool holdIn = false;  // IN transfers wait for data that never comes
    std::deque<UMockdevIoctlData *> held;  // those URBs, until discarded
    int discards = 0;
    // Number of claims still to be refused with EBUSY; each refusal takes one off.
    int busyClaims = 0;
    bool stallIn = false;
    int clearHalts = 0;
    std::vector<uint8_t> written;
    std::vector<uint8_t> toRead;
    struct Setup {
        uint8_t requestType, request;
        uint16_t value, index, length;
    };
    std::vector<Setup> controls;
};

// Builds a USB string descriptor: total length, type 3, then two bytes per character, low byte
// first. "Vorel" gives 2 + 2 * 5 = 12 bytes. The zero high byte suits ASCII text alone, and the
// one-byte length allows at most 126 characters.
std::vector<uint8_t> utf16String(const std::string &text) {
    std::vector<uint8_t> d{uint8_t(2 + 2 * text.size()), 3};
    for (char c : text) d.insert(d.end(), {uint8_t(c), 0});
    return d;
}

// Answers the control request in `buffer` (setup packet, then data); the
// URB status is returned, the data length through `actual`.
int control(Printer &p, uint8_t *buffer, int bufferLength, int &actual) {
    // The setup packet is little-endian whatever the host's byte order. Bytes 2 and 3 of 02 03
    // give the value 0x0302, which is string descriptor (type 3) number 2.
    Printer::Setup s{buffer[0], buffer[1], uint16_t(buffer[2] | buffer[3] << 8),
                     uint16_t(buffer[4] | buffer[5] << 8), uint16_t(buffer[6] | buffer[7] << 8)};
    p.controls.push_back(s);
    uint8_t *data = buffer + 8;
    int room = std::min<int>(s.length, bufferLength - 8);
    std::vector<uint8_t> reply;
    actual = 0;
    if (s.requestType == 0x80 && s.request == 6 && (s.value >> 8) == 3) {
        switch (s.value & 0xFF) {
        // String number 0 is the table of languages, here the single entry 0x0409, US English.
        case 0: reply = {4, 3, 0x09, 0x04}; break;
        case 1: reply = utf16String("Vorel"); break;
        case 2: reply = utf16String(kProduct); break;
        case 3: reply = utf16String(kSerial); break;
        default: return -EPIPE;
        }
    } else if (s.requestType == 0xA1 && s.request == 0) {
        std::string text = kDeviceID;
        // The length prefix counts its own two bytes and is sent high byte first, unlike the setup
        // fields. The 40 characters of kDeviceID give 42, sent as 00 2A.
        size_t n = text.size() + 2;
        reply = {uint8_t(n >> 8), uint8_t(n)};
        reply.insert(reply.end(), text.begin(), text.end());
    } else if (s.requestType == 0x21 && s.request == 2) {
        return 0;
    } else if (s.requestType == 0x41 && s.request >= 120 && s.request <= 123) {
        // Reports the requested length as transferred but leaves the data bytes as the caller had
        // them, so tests must not read meaning into them.
        actual = room;
        return 0;
    } else {
        return -EPIPE;
    }
    actual = std::min<int>(room, int(reply.size()));
    std::memcpy(data, reply.data(), size_t(actual));
    return 0;
}

// Plays the kernel's part for the device node. TRUE means the request was answered through
// umockdev_ioctl_client_complete(), where -1 comes with an errno; FALSE leaves it to umockdev.
// Transfers take two requests, as in usbfs: a submission, which returns at once, and a later reap
// that collects the result.
gboolean handleIoctl(UMockdevIoctlBase *, UMockdevIoctlClient *client, gpointer userData) {
    auto &p = *static_cast<Printer *>(userData);
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(client);
    GError *error = nullptr;
    std::lock_guard guard(p.lock);
    switch (umockdev_ioctl_client_get_request(client)) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData *caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), &error);
        uint32_t value = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                         USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_DISCONNECT_CLAIM:
        if (p.busyClaims > 0) {
            --p.busyClaims;
            umockdev_ioctl_client_complete(client, -1, EBUSY);
        } else {
            umockdev_ioctl_client_complete(client, 0, 0);
        }
        return TRUE;
    // The URB the caller names is not looked up: the oldest held one is completed, which serves
    // while one transfer waits at a time. -ENOENT is the status usbfs gives a discarded URB, and
    // moving it to done lets the next reap hand it out. Refused calls count in discards too.
    case USBDEVFS_DISCARDURB:
        // A held URB is given back as cancelled; one already done cannot be.
        ++p.discards;
        if (p.held.empty()) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return TRUE;
        }
        reinterpret_cast<usbdevfs_urb *>(p.held.front()->data)->status = -ENOENT;
        p.done.push_back(p.held.front());
        p.held.pop_front();
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    case USBDEVFS_CLEAR_HALT:
        ++p.clearHalts;
        p.stallIn = false;
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    // ENODATA is the kernel's way of saying that no driver is bound to the interface, so there is
    // none to detach before claiming.
    case USBDEVFS_IOCTL:
    case USBDEVFS_GETDRIVER:
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
    // Works out the whole result at submission and parks it in done until it is reaped. A failed
    // transfer therefore still submits with 0 and carries its error in urb->status. The reference
    // to urbData passes to the queue, while the one to buffer is dropped here.
    case USBDEVFS_SUBMITURB: {
        UMockdevIoctlData *urbData =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error);
        auto *urb = reinterpret_cast<usbdevfs_urb *>(urbData->data);
        UMockdevIoctlData *buffer = umockdev_ioctl_data_resolve(
            urbData, offsetof(usbdevfs_urb, buffer), size_t(urb->buffer_length), &error);
        int actual = 0;
        urb->status = 0;
        if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
            urb->status = control(p, buffer->data, urb->buffer_length, actual);
        } else if (urb->endpoint & 0x80) {
            // The submission succeeds but nothing is put into done, so the client goes on waiting
            // until it discards the URB. The early return skips the common clean-up, hence the
            // separate unref of the buffer.
            if (p.holdIn) {
                g_object_unref(buffer);
                p.held.push_back(urbData);
                umockdev_ioctl_client_complete(client, 0, 0);
                return TRUE;
            }
            if (p.stallIn) {
                urb->status = -EPIPE;
            } else {
                actual = std::min<int>(urb->buffer_length, int(p.toRead.size()));
                std::memcpy(buffer->data, p.toRead.data(), size_t(actual));
                p.toRead.erase(p.toRead.begin(), p.toRead.begin() + actual);
            }
        } else {
            p.written.insert(p.written.end(), buffer->data, buffer->data + urb->buffer_length);
            actual = urb->buffer_length;
        }
        urb->actual_length = actual;
        g_object_unref(buffer);
        p.done.push_back(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: {
        // EAGAIN tells libusb that no completed URB is left. The blocking form of the request gets
        // the same answer and does not wait.
        if (p.done.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return TRUE;
        }
        UMockdevIoctlData *urbData = p.done.front();
        p.done.pop_front();
        UMockdevIoctlData *slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void *), &error);
        // The client passed the address of a pointer, and this fills it with the client's own
        // address of the URB, by which libusb finds its transfer again. The URB's reference may be
        // dropped only after this.
        umockdev_ioctl_data_set_ptr(slot, 0, urbData);
        g_object_unref(slot);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
    }
    default:
        return FALSE;
    }
}

class UsbLibusb : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the preload library the calls would go to the machine's real devices. The skip
        // returns before anything is created, which is why TearDown() tests testbed and handler
        // for null.
        const char *preload = std::getenv("LD_PRELOAD");
        if (!preload || !std::strstr(preload, "umockdev-preload"))
            GTEST_SKIP() << "needs umockdev-wrapper";
        testbed = umockdev_testbed_new();
        handler = umockdev_ioctl_base_new();
        g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handleIoctl), &printer);
        GError *error = nullptr;
        ASSERT_TRUE(umockdev_testbed_attach_ioctl(testbed, kDevNode, handler, &error))
            << (error ? error->message : "");
        std::string device = std::string(
            "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
            "N: bus/usb/001/002\n"
            "E: DEVNAME=/dev/bus/usb/001/002\n"
            "E: DEVTYPE=usb_device\n"
            "E: SUBSYSTEM=usb\n"
            "E: BUSNUM=001\n"
            "E: DEVNUM=002\n"
            "A: idVendor=5158\n"
            "A: idProduct=0001\n"
            "A: serial=SN0001\n"
            "A: product=QX 1000 Series\n"
            "A: busnum=1\n"
            "A: devnum=2\n"
            "A: speed=480\n"
            "A: bConfigurationValue=1\n"
            "H: descriptors=") + kDescriptors + "\n";
        ASSERT_TRUE(umockdev_testbed_add_from_string(testbed, device.c_str(), &error))
            << (error ? error->message : "");
        // The back-end's waits are counted instead of slept, so the retry tests finish quickly and
        // can check how often it waited.
        setBackend(makeLibusbBackend([this](std::chrono::milliseconds) { ++sleeps; }));
    }

    void TearDown() override {
        setBackend(nullptr);
        // URBs that were submitted but not reaped still hold their reference. The back-end has
        // been replaced by now.
        for (UMockdevIoctlData *d : printer.done) g_object_unref(d);
        for (UMockdevIoctlData *d : printer.held) g_object_unref(d);
        if (testbed) {
            umockdev_testbed_detach_ioctl(testbed, kDevNode, nullptr);
            g_object_unref(testbed);
        }
        if (handler) g_object_unref(handler);
    }

    // Expects exactly one device of the maker, with 65535 standing for any product. The record is
    // copied out before the list is disposed of; on any other count the caller gets a zeroed
    // record and a failed check.
    usbPrinterRec onlyPrinter() {
        usbPrinterList *list = nullptr;
        EXPECT_EQ(USBGetPrinterList(kMakerVendorID, 65535, &list), 0);
        usbPrinterRec rec{};
        if (list && list->count == 1) rec = list->printers[0];
        EXPECT_TRUE(list && list->count == 1);
        USBDisposePrinterList(list);
        return rec;
    }

    UMockdevTestbed *testbed = nullptr;
    UMockdevIoctlBase *handler = nullptr;
    Printer printer;
    std::atomic<int> sleeps{0};
};

TEST_F(UsbLibusb, ListsPrinterWithStringsAndClasses) {
    usbPrinterRec rec = onlyPrinter();
    EXPECT_STREQ(rec.printerName, kProduct);
    EXPECT_STREQ(rec.serialNo, kSerial);
    EXPECT_EQ(rec.vendorID, 0x5158);
    EXPECT_EQ(rec.productID, 0x0001);
    EXPECT_EQ(rec.intfNumber, 0);
    EXPECT_EQ(rec.intfClass[0], 7);
    EXPECT_EQ(rec.intfClass[1], 255);
    EXPECT_EQ(rec.intfClass[2], 8);
    EXPECT_EQ(rec.intfClass[3], 0);

    usbPrinterList *list = nullptr;
    ASSERT_EQ(USBGetPrinterList(0x1234, 65535, &list), 0);
    EXPECT_EQ(list->count, 0u);
    USBDisposePrinterList(list);
}

TEST_F(UsbLibusb, OpensAndTalksToThePrinter) {
    usbPrinterRec rec = onlyPrinter();
    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInit(&ctx, &rec), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->outPipe, 1);
    EXPECT_EQ(ctx->inPipe, 2);

    uint8_t id[512] = {};
    uint32_t size = sizeof id;
    ASSERT_EQ(USBGetDeviceID(ctx, id, &size), 0);
    EXPECT_EQ(size, std::strlen(kDeviceID) + 2);
    EXPECT_EQ(deviceID_strlen(id), std::strlen(kDeviceID));
    EXPECT_EQ(std::string(deviceID_str(id), deviceID_strlen(id)), kDeviceID);
    {
        // The inner block limits the lock to these checks. Were it still held at USBVendorStart()
        // below, handleIoctl() could not take it and the call would not get its answer.
        std::lock_guard guard(printer.lock);
        const auto &rq = printer.controls.back();
        EXPECT_EQ(rq.requestType, 0xA1);
        EXPECT_EQ(rq.value, 0);
        EXPECT_EQ(rq.index, 0);
    }

    ASSERT_EQ(USBVendorStart(ctx), 0);
    {
        std::lock_guard guard(printer.lock);
        const auto &rq = printer.controls.back();
        EXPECT_EQ(rq.requestType, 0x41);
        EXPECT_EQ(rq.request, 120);
        EXPECT_EQ(rq.length, 8);
        printer.toRead.assign(40, 0x5A);
    }
    const uint8_t request[8] = {0x1B, 0x10, 0, 4, 0, 0, 0, 1};
    uint32_t requestSize = sizeof request;
    uint8_t reply[64] = {};
    uint32_t replySize = sizeof reply;
    ASSERT_EQ(USBVendorCmd(ctx, request, &requestSize, reply, &replySize), 0);
    EXPECT_EQ(requestSize, 8u);
    EXPECT_EQ(replySize, 40u);
    EXPECT_EQ(reply[39], 0x5A);
    ASSERT_EQ(USBVendorEnd(ctx), 0);

    const uint8_t data[5] = {'h', 'e', 'l', 'l', 'o'};
    size = sizeof data;
    ASSERT_EQ(USBBulkWrite(ctx, data, &size), 0);
    EXPECT_EQ(size, 5u);
    {
        std::lock_guard guard(printer.lock);
        // Vendor commands and plain writes end up in the same buffer: 8 bytes of request and 5 of
        // data.
        EXPECT_EQ(printer.written.size(), 13u);
        EXPECT_EQ(std::string(printer.written.end() - 5, printer.written.end()), "hello");
        printer.stallIn = true;
    }

    uint8_t buffer[16];
    size = sizeof buffer;
    // -9 is libusb's pipe error. The driver hands it on in its own status range and cuts the
    // context's time-out to 1000 ms, which the next line checks.
    EXPECT_EQ(USBBulkRead(ctx, buffer, &size), QXNET_LIBUSB_STATUS(-9));  // stall
    EXPECT_EQ(ctx->timeout, 1000u);
    EXPECT_EQ(USBClearPipeStall(ctx, kUSBPipeIn), 0);
    {
        std::lock_guard guard(printer.lock);
        EXPECT_FALSE(printer.stallIn);
        printer.toRead = {1, 2, 3};
    }
    size = sizeof buffer;
    ASSERT_EQ(USBBulkRead(ctx, buffer, &size), 0);
    EXPECT_EQ(size, 3u);

    EXPECT_EQ(USBSoftReset(ctx), 0);
    EXPECT_EQ(USBTerm(ctx), 0);
    std::lock_guard guard(printer.lock);
    EXPECT_EQ(printer.controls.back().requestType, 0x21);
    // One clear was asked for above by USBClearPipeStall(); USBTerm() adds one for each of the two
    // bulk pipes.
    EXPECT_GE(printer.clearHalts, 3);
}

TEST_F(UsbLibusb, ACancelEndsATransferThatWaitsForThePrinter) {
    usbPrinterRec rec = onlyPrinter();
    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInit(&ctx, &rec), 0);
    // Far longer than the cancel needs, so a read that ends early was ended by the cancel. The
    // canceller waits until the URB is held, since cancelling before the submission would test
    // another path.
    USBSetTimeout(ctx, 20000);
    {
        std::lock_guard guard(printer.lock);
        printer.holdIn = true;
    }
    std::thread canceller([&] {
        for (;;) {
            {
                std::lock_guard guard(printer.lock);
                if (!printer.held.empty()) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        qxnet_cancel_all();
    });
    uint8_t buffer[16];
    uint32_t size = sizeof buffer;
    EXPECT_EQ(USBBulkRead(ctx, buffer, &size), kStatusCanceled) << "not the transfer's own time-out";
    canceller.join();
    EXPECT_EQ(size, 0u);
    {
        std::lock_guard guard(printer.lock);
        EXPECT_EQ(printer.discards, 1) << "the transfer was cancelled on the bus";
        EXPECT_TRUE(printer.held.empty());
        printer.holdIn = false;
    }
    // The release steps still run briefly after the cancel.
    {
        // The cancel is still in force here, as it is reset only below. The scope lets the closing
        // requests through regardless.
        qx::cancel::ReleaseScope release;
        EXPECT_EQ(USBVendorStart(ctx), 0);
    }
    qxnet_cancel_reset();
    EXPECT_EQ(USBTerm(ctx), 0);
}

TEST_F(UsbLibusb, BusyInterfaceIsRetriedThenExclusive) {
    usbPrinterRec rec = onlyPrinter();
    {
        std::lock_guard guard(printer.lock);
        // Two refusals, then the third attempt gets the interface, with one wait after each
        // refusal.
        printer.busyClaims = 2;
    }
    USBContext *ctx = nullptr;
    ASSERT_EQ(USBInit(&ctx, &rec), 0);
    EXPECT_EQ(sleeps, 2);
    USBTerm(ctx);

    {
        std::lock_guard guard(printer.lock);
        printer.busyClaims = 100;
    }
    sleeps = 0;
    ctx = reinterpret_cast<USBContext *>(1);
    EXPECT_EQ(USBInit(&ctx, &rec), kStatusExclusiveAccess);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(sleeps, 4);
    std::lock_guard guard(printer.lock);
    // With more refusals than attempts the driver gives up after five: 100 - 5 = 95 are left, and
    // there were four waits in between. The context pointer was preset to 1 to show that a failed
    // open stores null.
    EXPECT_EQ(printer.busyClaims, 95);
}

}  // namespace
