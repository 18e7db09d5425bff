// SPDX-License-Identifier: Apache-2.0
// NCC sessions over TMLX on loopback and over the simulated USB printer.
#include "ncc_fixture.h"

#include <qxnet/tmlx.h>
#include <qxnet/util.h>

#include <chrono>
#include <thread>

using namespace nccsim;

namespace {

// Opens and closes NCC sessions against a simulated printer and compares the status the host gets
// with what the simulator counted and still holds. Each test calls start() with its own loopback
// address, then opens either through OpenLowerAndNCC or in two steps with OpenLowerDriver and
// NCCOpen. The network and USB targets lead to the same simulator state in ncc, so a grant over
// one carrier blocks the other. Faults are set in that state under its mutex. The retry tests
// measure pauses on FakeClock, while the printer's own time-out is waited out in real time.
class NccSession : public NccSim {};

TEST_F(NccSession, OpenAndCloseOverTMLX) {
    start("127.0.26.2");
    targetRec *t = tmlxTarget();
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, t, 0), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->targetType, uint32_t(kTargetTypeTMLX));
    EXPECT_TRUE(ctx->isOccupied);
    EXPECT_TRUE(ctx->isJobStarted);
    EXPECT_FALSE(ctx->isVendorStarted);
    EXPECT_EQ(std::string(deviceID_str(t->deviceID), deviceID_strlen(t->deviceID)), deviceID)
        << "the device ID read goes back to the caller";
    // The name is checked while the session is open and again after the close, so the empty name
    // at the end proves a release and not that no occupant was ever recorded.
    EXPECT_NE(ncc->occupantName(), "");
    EXPECT_TRUE(TMLX_IsSessionEstablished(static_cast<TMLXContext *>(NCCGetLowerContext(ctx))));
    EXPECT_EQ(CloseLowerAndNCC(ctx), 0);
    auto s = stats();
    EXPECT_EQ(s.occupancyGrants, 1u);
    EXPECT_EQ(s.jobStarts, 1u);
    EXPECT_EQ(s.jobEnds, 1u);
    EXPECT_EQ(ncc->occupantName(), "");
    EXPECT_FALSE(stoppedPrinter().sessionHeld);
}

TEST_F(NccSession, PlainCommandSetSkipsOccupancy) {
    // The ID announces NCC here, not NCCe as in the next test. The open then starts the job
    // without occupancy, so the grant counter has to stay 0 while the job counter reaches 1.
    start("127.0.26.3", {"QXPL,NCC", "TMLX", std::nullopt});
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), 0);
    EXPECT_FALSE(ctx->isOccupied);
    EXPECT_TRUE(ctx->isJobStarted);
    CloseLowerAndNCC(ctx);
    EXPECT_EQ(stats().occupancyGrants, 0u);
    EXPECT_EQ(stats().jobStarts, 1u);
}

TEST_F(NccSession, PrinterWithoutTMLXIsRefusedBeforeAnySession) {
    start("127.0.26.4", {"QXPL,NCCe", "HTTP,IPP", std::nullopt});
    void *lower = nullptr;
    ASSERT_EQ(OpenLowerDriver(&lower, tmlxTarget()), 0);
    // A non-null start value makes the later null check meaningful: it passes only if NCCOpen
    // itself clears the pointer when it fails.
    NCCContext *ctx = reinterpret_cast<NCCContext *>(1);
    EXPECT_EQ(NCCOpen(&ctx, lower, nullptr, 0), kStatusNoTMLX);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(stoppedPrinter().sessionCount, 0u);
    // No request and no session may be counted, which shows that the refusal came from the device
    // ID alone.
    EXPECT_EQ(stats().requests, 0u);
    EXPECT_EQ(CloseLowerDriver(lower), 0);
}

TEST_F(NccSession, OccupancyRefusedIsAlreadyUsed) {
    start("127.0.26.5");
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = true;
    }
    NCCContext *ctx = reinterpret_cast<NCCContext *>(1);
    EXPECT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), kStatusAlreadyUsed);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_FALSE(stoppedPrinter().sessionHeld) << "the session is ended again";
    EXPECT_EQ(stats().occupancyRefusals, 1u);
    EXPECT_EQ(stats().jobStarts, 0u);
}

TEST_F(NccSession, UntrustedAnswers) {
    start("127.0.26.6");
    // Each lambda captures nothing, so it converts to the plain function pointer in set. A new
    // kind of bad answer needs only one more row with the status expected for it.
    struct Case {
        const char *name;
        void (*set)(qxsim::NccFaults &);
        qxStatus expect;
    } cases[] = {
        {"short", [](qxsim::NccFaults &f) { f.shortResponse = true; }, kStatusBadData},
        {"signature", [](qxsim::NccFaults &f) { f.badSignature = true; }, kStatusBadData},
        {"code", [](qxsim::NccFaults &f) { f.wrongCode = true; }, kStatusBadData},
        {"qlength", [](qxsim::NccFaults &f) { f.overlongQlength = true; }, kStatusBadData},
        {"occupancy size", [](qxsim::NccFaults &f) { f.oddOccupancyAnswer = true; }, kStatusOccupancyRespErr},
        {"busy", [](qxsim::NccFaults &f) { f.forcedStatus = 9; }, kStatusAlreadyUsed},
        {"reject", [](qxsim::NccFaults &f) { f.forcedStatus = 7; }, kStatusReject},
    };
    for (auto &c : cases) {
        {
            std::lock_guard lock(ncc->mutex());
            // All faults are reset before one is set, so a case never runs with the fault of the
            // case before it. The inner scope gives the mutex back before the open starts.
            ncc->faults = {};
            c.set(ncc->faults);
        }
        NCCContext *ctx = nullptr;
        EXPECT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), c.expect) << c.name;
        EXPECT_EQ(ctx, nullptr) << c.name;
        std::lock_guard lock(ncc->mutex());
        // Clears any occupant the failed open left in the simulator. Otherwise the next case could
        // end in kStatusAlreadyUsed for that reason and not for its own fault.
        ncc->occupant.reset();
    }
}

TEST_F(NccSession, DeviceIDThatDoesNotFitIsRefused) {
    start("127.0.26.7");
    void *lower = nullptr;
    ASSERT_EQ(OpenLowerDriver(&lower, tmlxTarget()), 0);
    std::vector<uint8_t> id(1024, 'A');
    uint16_t len = 600;
    // The first two bytes carry the length in host byte order. The buffer really holds the 600
    // bytes it claims, so the refusal is about the room in the context and not about a read past
    // the caller's data.
    std::memcpy(id.data(), &len, 2);
    NCCContext *ctx = nullptr;
    EXPECT_EQ(NCCOpen(&ctx, lower, id.data(), 0), kStatusParamErr);
    EXPECT_EQ(ctx, nullptr);
    CloseLowerDriver(lower);

    // Read from a USB printer: the answer is cut at the context's room, so
    // the keys beyond it are not seen.
    usbPrinter->deviceID = "MFG:Vorel;CMD:NCCe;" + std::string(700, 'x') + ";SOJ:TMLX;";
    ASSERT_EQ(OpenLowerDriver(&lower, usbTarget()), 0);
    // With no ID passed in, NCCOpen reads it from the printer. SOJ starts at offset 720 (19 bytes
    // of MFG and CMD, 700 of filler, one semicolon), so the cut ID names no TMLX although the
    // printer supports it.
    EXPECT_EQ(NCCOpen(&ctx, lower, nullptr, 0), kStatusNoTMLX);
    EXPECT_EQ(ctx, nullptr);
    CloseLowerDriver(lower);
}

TEST_F(NccSession, OpenAndCloseOverUSB) {
    start("127.0.26.8");
    targetRec *t = usbTarget();
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, t, 0), 0);
    EXPECT_TRUE(ctx->isOccupied);
    EXPECT_TRUE(ctx->isVendorStarted);
    EXPECT_TRUE(ctx->isJobStarted);
    EXPECT_EQ(ncc->occupantName(), "usb");
    CloseLowerAndNCC(ctx);
    std::vector<int> vendor;
    // Request type 0x41 is a host-to-device vendor request to an interface. Filtering on it drops
    // the standard and class requests, and the comparison below then fixes the order of the vendor
    // requests as well as their number.
    for (auto &c : usbPrinter->controls)
        if (c.requestType == 0x41) vendor.push_back(c.request);
    EXPECT_EQ(vendor, (std::vector<int>{122, 120, 121, 123}));
    EXPECT_FALSE(usbPrinter->occupied);
    EXPECT_FALSE(usbPrinter->configMode);
    EXPECT_EQ(ncc->occupantName(), "");
    EXPECT_EQ(stats().jobEnds, 1u);
}

TEST_F(NccSession, OnePrinterOneHolderAcrossCarriers) {
    start("127.0.26.9");
    NCCContext *usb = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&usb, usbTarget(), 0), 0);
    NCCContext *net = reinterpret_cast<NCCContext *>(1);
    EXPECT_EQ(OpenLowerAndNCC(&net, tmlxTarget(), 0), kStatusAlreadyUsed);
    EXPECT_EQ(net, nullptr);
    CloseLowerAndNCC(usb);
    // Once released the network host gets it; the USB host is refused and
    // its vendor occupancy is given back.
    ASSERT_EQ(OpenLowerAndNCC(&net, tmlxTarget(), 0), 0);
    usbPrinter->controls.clear();
    EXPECT_EQ(OpenLowerAndNCC(&usb, usbTarget(), 0), kStatusAlreadyUsed);
    EXPECT_FALSE(usbPrinter->occupied);
    CloseLowerAndNCC(net);
}

TEST_F(NccSession, EndOfOccupancyRetriedOverUSBOnly) {
    start("127.0.26.10");
    FakeClock clock;
    {
        std::lock_guard lock(ncc->mutex());
        // The fault works as a countdown that drops by one for each refused end. 1000 is far more
        // than the retries can use up, so what is left tells how many attempts were made.
        ncc->faults.failEndOccupancy = 1000;
    }
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, usbTarget(), 0), 0);
    uint64_t before = clock.now;
    EXPECT_EQ(z_endOccupancy(ctx), kStatusAlreadyUsed);
    uint64_t spent = clock.now - before;
    // 120 attempts with a pause of 1000 ms each give 120000 ms; the upper bound leaves room for
    // one more second.
    EXPECT_GE(spent, 120000u);
    EXPECT_LE(spent, 121000u);
    int left;
    {
        std::lock_guard lock(ncc->mutex());
        left = ncc->faults.failEndOccupancy;
        // The fault is lifted before the close, so that the occupancy can end there and the TMLX
        // half of the test finds the printer free.
        ncc->faults.failEndOccupancy = 0;
    }
    EXPECT_EQ(1000 - left, 120) << "about once a second";
    EXPECT_TRUE(usbPrinter->occupied) << "vendor occupancy left as it is";
    CloseLowerAndNCC(ctx);

    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.failEndOccupancy = 1000;
    }
    ASSERT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), 0);
    EXPECT_EQ(z_endOccupancy(ctx), kStatusAlreadyUsed);
    {
        std::lock_guard lock(ncc->mutex());
        EXPECT_EQ(ncc->faults.failEndOccupancy, 999) << "tried once over TMLX";
        ncc->faults.failEndOccupancy = 0;
    }
    CloseLowerAndNCC(ctx);
}

TEST_F(NccSession, EndOfOccupancyIsNotRetriedOnceThePrinterLeftTheBus) {
    start("127.0.26.12");
    FakeClock clock;
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, usbTarget(), 0), 0);
    // The printer goes away while the session is open. The end of occupancy must then report the
    // lost device at once, unlike the refusals in the test above, which are worth repeating.
    bus->remove(usbPrinter);
    uint64_t before = clock.now;
    EXPECT_EQ(z_endOccupancy(ctx), kStatusDisconnected);
    EXPECT_EQ(clock.now - before, 0u) << "no pause for a retry";
    CloseLowerAndNCC(ctx);
}

TEST_F(NccSession, OpenRetriesPauseAfterEveryAttempt) {
    start("127.0.26.11");
    FakeClock clock;
    {
        std::lock_guard lock(ncc->mutex());
        ncc->faults.refuseOccupancy = true;
    }
    NCCContext *ctx = nullptr;
    EXPECT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), kStatusAlreadyUsed);
    // A retry count of 0 still means one attempt, and the pause follows even the last one: 1 x
    // 1000 ms here, and 3 x 1000 ms for the count of 2 below. Together that makes the 4 refusals
    // checked at the end.
    EXPECT_EQ(clock.slept, 1000u);
    clock.slept = 0;
    EXPECT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 2), kStatusAlreadyUsed);
    EXPECT_EQ(clock.slept, 3000u);
    EXPECT_EQ(stats().occupancyRefusals, 4u);
}

// A holder that goes silent (a host that hung or vanished without closing
// its connection) loses the printer after the printer's own time-out; one
// that keeps talking keeps it.
TEST_F(NccSession, SilentHoldersAreReleasedAfterThePrintersTimeout) {
    start("127.0.110.3");
    targetRec *t = tmlxTarget();
    // The time-out travels as four bytes with the most significant first, which is why the value
    // read back is checked in value[3].
    const uint8_t twoSeconds[4] = {0, 0, 0, 2};
    struct Case {
        const char *what;
        bool otherOwner, keepsTalking;
        qxStatus next;
    } cases[] = {
        {"an occupant that went silent", false, false, kStatusOK},
        {"a session of another owner that went silent", true, false, kStatusOK},
        {"an occupant that keeps talking", false, true, kStatusAlreadyUsed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NCCContext *held = nullptr;
        TMLXContext *lower = nullptr;
        // The other owner is played by a bare TMLX session under a different name, with no NCC on
        // top. held stays null in this branch, so a row must not combine otherOwner with
        // keepsTalking, which needs held for its requests.
        if (c.otherOwner) {
            ASSERT_EQ(TMLXInit(&lower, addr, kTMLXPort, kCmdSetPrinter, false), 0);
            uint16_t owner[128];
            makeUnicode("another host's setup tool", owner, sizeof owner);
            ASSERT_EQ(TMLX_Session_Start(lower, owner), 0);
        } else {
            ASSERT_EQ(OpenLowerAndNCC(&held, t, 0), 0);
            lower = static_cast<TMLXContext *>(NCCGetLowerContext(held));
        }
        ASSERT_EQ(TMLX_Set_Timeout(lower, twoSeconds, sizeof twoSeconds), 0);
        uint8_t value[4] = {};
        uint32_t size = sizeof value;
        ASSERT_EQ(TMLX_Get_Timeout(lower, value, &size), 0);
        EXPECT_EQ(value[3], 2) << "the time-out the printer reports";

        // Five real seconds are well beyond the two-second time-out. A talking holder sends a
        // request about every 250 ms, so it never comes near the limit, while a silent one exceeds
        // it long before the next open.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (c.keepsTalking) {
                auto status = std::make_unique<nccStatus>();
                uint32_t n = sizeof *status;
                EXPECT_EQ(NCC_GetNetworkInfo(held, kNCCInfoBasicStatus, status.get(), &n), 0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        NCCContext *next = nullptr;
        EXPECT_EQ(OpenLowerAndNCC(&next, t, 0), c.next);
        if (next) CloseLowerAndNCC(next);
        // The holder's context is still closed on the host side, even where the printer has
        // dropped its session. held tells which of the two ways of opening was used and so which
        // close belongs to it.
        if (held)
            CloseLowerAndNCC(held);
        else
            TMLXTerm(lower);
    }
}

}  // namespace
