// SPDX-License-Identifier: Apache-2.0
// NCC operations against the simulated printer: documents, set-then-get,
// AP search, control commands, upload and download, the LAN switch.
#include "ncc_fixture.h"

#include <chrono>
#include <future>

using namespace nccsim;
using Clock = std::chrono::steady_clock;

namespace {

// Runs the NCC operations end to end against the fixture's simulated printer, over TMLX on
// loopback and over simulated USB. A test calls start() with a loopback address of its own before
// it builds a target. It then uses the calls that take a target, or opens a context with
// OpenLowerAndNCC and pairs it with CloseLowerAndNCC. For a change, SetNCCParamEnable marks the
// fields that differ and SetNCCParameter sends the marked ones. Outcomes are judged by reading the
// settings back and by the printer's counters, which stats() copies under the printer's mutex.
class NccOps : public NccSim {};

std::unique_ptr<nccParam> read(targetRec *t, uint32_t type = 0) {
    auto p = std::make_unique<nccParam>();
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failure the caller still gets a record.
    EXPECT_EQ(GetNCCParameter(t, p.get(), type), 0);
    return p;
}

TEST_F(NccOps, ReadsEveryInfoType) {
    start("127.0.27.2");
    targetRec *t = tmlxTarget();
    auto p = read(t);
    EXPECT_STREQ(p->dataMISC.szAdminID, "ADMIN");
    EXPECT_STREQ(p->dataWIRELESS.szID, "wireless0");
    EXPECT_STREQ(p->dataWIRELESS.data80211.szSSID, "home-net");
    EXPECT_STREQ(p->dataWIRELESS.data80211.szWPA_PSK, "sim-passphrase");
    EXPECT_EQ(p->dataWIRELESS.dataIP.lIPMode, kIPMode_DHCP);
    EXPECT_STREQ(p->dataWIRELESSAP.szID, "wireless1") << "the ap side lands in its own section";
    EXPECT_STREQ(p->dataWIRED.szID, "wired");
    EXPECT_STREQ(p->dataUSB.szID, "USB");
    EXPECT_EQ(p->dataMISC.lEnable & kMISC_EnableLAN, kMISC_EnableLAN);
    EXPECT_EQ(p->dataWIRELESS.data80211.lEnable & 0x4000, 0) << "no test elements in the basic document";

    auto test = read(t, kNCCInfoCurrentTest);
    EXPECT_EQ(test->dataWIRELESS.data80211.lRTS, 0x92B);

    auto range = std::make_unique<nccRange>();
    ASSERT_EQ(GetNCCParameter(t, range.get(), kNCCInfoAvailBasic), 0);
    EXPECT_STREQ(range->rangeWIRELESS.szID, "wireless0");
    EXPECT_EQ(range->rangeWIRELESS.range80211.Ch[12], 13);
    EXPECT_STREQ(range->rangeWIRELESSAP.szID, "wireless1");
    ASSERT_EQ(GetNCCParameter(t, range.get(), kNCCInfoAvailTest), 0);
    // The value that the current-test read returned as lRTS turns up again in the range list.
    EXPECT_EQ(range->rangeWIRELESS.range80211.RTS[1], 0x92B);

    nccStatus st{};
    ASSERT_EQ(GetNCCParameter(t, &st, kNCCInfoBasicStatus), 0);
    EXPECT_STREQ(st.szModel, "QX 1000");
    EXPECT_EQ(st.bSetup, 1);
}

TEST_F(NccOps, RawDocumentsAndUnknownTypes) {
    start("127.0.27.3");
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), 0);
    std::string expect;
    {
        // The server thread shares these settings. The scope releases the mutex before the request
        // goes out, so the printer can't be blocked on it while the test waits for the answer.
        std::lock_guard lock(ncc->mutex());
        expect = qxsim::writeSettingsDocument(ncc->settings, false);
    }
    std::vector<char> buf(kNCCBufferSize);
    uint32_t size = uint32_t(buf.size());
    ASSERT_EQ(NCC_GetNetworkInfoXML(ctx, 0, buf.data(), &size), 0);
    // The reported size may be larger than the document, so only the leading expect.size() bytes
    // are compared.
    ASSERT_GE(size, expect.size());
    EXPECT_EQ(std::string(buf.data(), expect.size()), expect);
    // Pretends that the buffer has 16 bytes; size then returns what a retry would have to offer.
    size = 16;
    EXPECT_EQ(NCC_GetNetworkInfoXML(ctx, 0, buf.data(), &size), kStatusNoMemory);
    EXPECT_GE(size, expect.size()) << "the size needed";

    auto p = std::make_unique<nccParam>();
    // A marker that must vanish: type 2 has no record, yet the call succeeds and clears the 100
    // bytes given.
    p->dataMISC.lEnable = 5;
    uint32_t psize = 100;
    EXPECT_EQ(NCC_GetNetworkInfo(ctx, 2, p.get(), &psize), 0);
    EXPECT_EQ(psize, 100u);
    EXPECT_EQ(p->dataMISC.lEnable, 0) << "zeroed over the size given";
    // 128 is a range type, which can be read but not set.
    EXPECT_EQ(NCC_SetNetworkInfo(ctx, 128, p.get(), &psize), kStatusParamErr);
    CloseLowerAndNCC(ctx);
}

TEST_F(NccOps, SetThenGetChangesOnlyWhatWasSent) {
    start("127.0.27.4");
    // Both targets reach the same printer, so the USB pass starts from what the TMLX pass stored:
    // mode and addresses already match, and the SSID alone changes, from "via-net" to "via-usb".
    for (targetRec *t : {tmlxTarget(), usbTarget()}) {
        auto current = read(t);
        auto wanted = std::make_unique<nccParam>(*current);
        std::string ssid = t->type == kTargetTypeUSB ? "via-usb" : "via-net";
        std::strcpy(wanted->dataWIRELESS.data80211.szSSID, ssid.c_str());
        wanted->dataWIRELESS.dataIP.lIPMode = kIPMode_MANUAL;
        auto &ip = wanted->dataWIRELESS.dataIP;
        // Clearing all 16 bytes first leaves no tail of a longer old address behind the new
        // terminator.
        std::memset(ip.szIPAddr, 0, 16), std::strcpy(ip.szIPAddr, "10.1.2.3");
        std::memset(ip.szSubMask, 0, 16), std::strcpy(ip.szSubMask, "255.255.0.0");
        std::memset(ip.szGateWay, 0, 16), std::strcpy(ip.szGateWay, "10.1.0.1");
        // The fifth argument, 1, also copies the planned values into current. Without that, the
        // last comparison in this loop would still find the change and not return 0.
        ASSERT_EQ(SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 1, nullptr, nullptr) & 1, 1u);
        ASSERT_EQ(SetNCCParameter(t, wanted.get(), 0), 0);

        auto after = read(tmlxTarget());  // one printer, whichever way it is asked
        EXPECT_STREQ(after->dataWIRELESS.data80211.szSSID, ssid.c_str());
        EXPECT_EQ(after->dataWIRELESS.dataIP.lIPMode, kIPMode_MANUAL);
        EXPECT_STREQ(after->dataWIRELESS.dataIP.szIPAddr, "10.1.2.3");
        EXPECT_STREQ(after->dataWIRELESS.data80211.szWPA_PSK, "sim-passphrase");
        EXPECT_STREQ(after->dataWIRELESSAP.data80211.szSSID, "QX-Direct");
        // Nothing left to send.
        EXPECT_EQ(SetNCCParamEnable(current.get(), after.get(), 0, 0, 0, nullptr, nullptr), 0u);
    }
    // One set request for each transport.
    EXPECT_EQ(stats().sets, 2u);
}

TEST_F(NccOps, RefusedValuesChangeNothing) {
    start("127.0.27.5");
    targetRec *t = tmlxTarget();
    auto current = read(t);
    auto wanted = std::make_unique<nccParam>(*current);
    // A valid SSID is paired with a bad PSK to show that the printer applies a document as a
    // whole: the SSID stays "home-net".
    std::strcpy(wanted->dataWIRELESS.data80211.szSSID, "new-net");
    std::strcpy(wanted->dataWIRELESS.data80211.szWPA_PSK, "short");  // fewer than 8 characters
    // With 0 as the fifth argument current keeps the printer's values, so it can serve as the
    // baseline again below.
    SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(SetNCCParameter(t, wanted.get(), 0), kStatusParamErr);
    EXPECT_STREQ(read(t)->dataWIRELESS.data80211.szSSID, "home-net");
    EXPECT_EQ(stats().setsRefused, 1u);

    // A value the document writer refuses is never sent.
    wanted = std::make_unique<nccParam>(*current);
    std::strcpy(wanted->dataMISC.szAdminID, "a<b>");
    SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    // The planner marks the field without judging its text; the refusal comes later, when the
    // document is written.
    ASSERT_EQ(wanted->dataMISC.lEnable, kMISC_AdminID);
    qxStatus s = SetNCCParameter(t, wanted.get(), 0);
    EXPECT_LT(s, 0) << "the writer's status";
    // Still the one request from the first attempt: the counter includes refused sets.
    EXPECT_EQ(stats().sets, 1u);

    // A record whose document is empty is not sent at all.
    auto empty = std::make_unique<nccParam>();
    uint64_t before = stats().requests;
    EXPECT_EQ(SetNCCParameter(t, empty.get(), 0), 0);
    EXPECT_EQ(stats().sets, 1u);
    EXPECT_GT(stats().requests, before) << "session set up and torn down";
}

TEST_F(NccOps, APSearchWaitsForThePrinter) {
    start("127.0.27.6");
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, tmlxTarget(), 0), 0);
    std::vector<APSearchEntry> aps(kAPSearchMaxEntries);
    // Holds the array's capacity going in and the number of entries found coming out.
    uint32_t count = uint32_t(aps.size());
    auto t0 = Clock::now();
    ASSERT_EQ(NCC_APSearch(ctx, aps.data(), &count), 0);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(kNCCAPSearchWaitMs));
    ASSERT_EQ(count, 3u);
    EXPECT_STREQ(aps[0].szSSID, "home-net");
    EXPECT_EQ(aps[0].lCh, 6);
    EXPECT_EQ(aps[0].bWPA2On, 1);
    EXPECT_EQ(aps[2].bWEPOn, 1);

    // Cancelled from another thread once the printer has the search request
    // (a cancel before it would be cleared by the search's start).
    count = uint32_t(aps.size());
    auto searchStart = Clock::now();
    auto canceler = std::async(std::launch::async, [&] {
        // The deadline lets this thread finish, and the test report a failure, even if the second
        // request never reaches the printer.
        auto deadline = Clock::now() + std::chrono::seconds(60);
        // The first search already counts as 1, so 2 means that the printer has the second
        // request.
        while (stats().apSearches < 2 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Taken before the cancel call, so that the search's end can't come earlier than this
        // time.
        auto at = Clock::now();
        NCC_Cancel(ctx);
        return at;
    });
    qxStatus s = NCC_APSearch(ctx, aps.data(), &count);
    auto end = Clock::now();
    auto canceledAt = canceler.get();
    EXPECT_EQ(s, kStatusCanceled);
    EXPECT_EQ(count, 0u);
    EXPECT_GE(end, canceledAt);
    EXPECT_LT(end - searchStart, std::chrono::milliseconds(kNCCAPSearchWaitMs))
        << "gives up on a poll instead of waiting the whole scan time";
    // One result from each of the two searches.
    EXPECT_EQ(stats().apResults, 2u) << "the result is still fetched";
    // The flag is cleared again on the way out, so the context isn't left cancelled.
    EXPECT_EQ(ctx->isCanceled, 0);
    CloseLowerAndNCC(ctx);
}

TEST_F(NccOps, ControlCommands) {
    start("127.0.27.7");
    targetRec *t = tmlxTarget();
    auto current = read(t);
    auto wanted = std::make_unique<nccParam>(*current);
    // Moves the ID away from its factory value so that the reset below has a visible effect.
    std::strcpy(wanted->dataMISC.szAdminID, "OWNER");
    SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    ASSERT_EQ(SetNCCParameter(t, wanted.get(), 0), 0);
    EXPECT_STREQ(read(t)->dataMISC.szAdminID, "OWNER");
    ASSERT_EQ(InitNIC(t, 0), 0);
    EXPECT_STREQ(read(t)->dataMISC.szAdminID, "ADMIN") << "back to factory settings";
    // The second argument selects the command: 0 above counts as a factory reset, 1 here as a
    // firmware init.
    ASSERT_EQ(InitNIC(t, 1), 0);

    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, usbTarget(), 0), 0);
    EXPECT_EQ(NCC_Reset(ctx), 0);
    EXPECT_EQ(NCC_End(ctx), 0);
    EXPECT_EQ(NCC_EchoStart(ctx), 0);
    uint8_t data[5] = {1, 2, 3, 4, 5};
    uint32_t n = sizeof data;
    EXPECT_EQ(NCC_TxStart(ctx, 7, data, &n), 0);
    // One byte over the largest payload, kNCCBufferSize - 12. The size is refused before anything
    // is sent, and the same buffer goes through once a single byte is taken off.
    std::vector<uint8_t> big(kNCCBufferSize - 12 + 1);
    n = uint32_t(big.size());
    uint64_t before = stats().requests;
    EXPECT_EQ(NCC_TxStart(ctx, 7, big.data(), &n), kStatusNoMemory);
    EXPECT_EQ(stats().requests, before) << "nothing sent";
    n = uint32_t(big.size() - 1);
    EXPECT_EQ(NCC_TxStart(ctx, 7, big.data(), &n), 0);
    CloseLowerAndNCC(ctx);
    auto s = stats();
    EXPECT_EQ(s.factoryResets, 1u);
    EXPECT_EQ(s.firmwareInits, 1u);
    EXPECT_EQ(s.resets, 1u);
    // stats() takes this mutex itself, so its copy is made before the lock is held here.
    std::lock_guard lock(ncc->mutex());
    EXPECT_EQ(ncc->lastTxData.size(), big.size() - 1);
}

TEST_F(NccOps, UploadAndDownloadAreExclusive) {
    start("127.0.27.8");
    for (targetRec *t : {tmlxTarget(), usbTarget()}) {
        NCCContext *ctx = nullptr;
        ASSERT_EQ(OpenLowerAndNCC(&ctx, t, 0), 0);
        uint8_t block[32];
        for (int i = 0; i < 32; ++i) block[i] = uint8_t(100 + i);
        uint32_t n = sizeof block;
        EXPECT_EQ(NCC_Upload(ctx, block, &n), kStatusParamErr) << "not before the start";
        // From here to NCC_EndUpload the context is in upload state, and starting either a
        // download or another upload is refused.
        ASSERT_EQ(NCC_StartUpload(ctx, sizeof block), 0);
        uint32_t dl = 0;
        EXPECT_EQ(NCC_StartDownload(ctx, &dl), kStatusParamErr);
        EXPECT_EQ(NCC_StartUpload(ctx, 1), kStatusParamErr);
        n = sizeof block;
        ASSERT_EQ(NCC_Upload(ctx, block, &n), 0);
        EXPECT_EQ(n, sizeof block);
        ASSERT_EQ(NCC_EndUpload(ctx), 0);
        {
            std::lock_guard lock(ncc->mutex());
            EXPECT_EQ(ncc->uploaded, std::vector<uint8_t>(block, block + 32));
        }

        ASSERT_EQ(NCC_StartDownload(ctx, &dl), 0);
        EXPECT_EQ(dl, 4096u);
        EXPECT_EQ(NCC_StartUpload(ctx, 1), kStatusParamErr);
        // The printer hands out its data in blocks; read until all arrived.
        std::vector<uint8_t> got;
        // The limit of 16 reads ends the loop if the printer keeps returning no bytes; 4096 bytes
        // need at least two reads of 2048.
        for (int reads = 0; got.size() < dl && reads < 16; ++reads) {
            std::vector<uint8_t> part(2048);
            n = uint32_t(part.size());
            ASSERT_EQ(NCC_Download(ctx, part.data(), &n), 0);
            // n now holds the bytes received, which may be fewer than the block's size.
            got.insert(got.end(), part.begin(), part.begin() + n);
        }
        ASSERT_EQ(got.size(), dl);
        // The pattern wraps at 256: offset 36 gives 255 and offset 37 gives 6. A lost or repeated
        // block would shift it.
        for (uint32_t i = 0; i < dl; ++i) ASSERT_EQ(got[i], uint8_t(i * 7 + 3)) << "raw bytes, untouched at " << i;
        ASSERT_EQ(NCC_EndDownload(ctx), 0);
        EXPECT_EQ(NCC_Download(ctx, got.data(), &n), kStatusParamErr);
        CloseLowerAndNCC(ctx);
    }
}

TEST_F(NccOps, EnableLANIsReadBack) {
    start("127.0.27.9");
    // Has to be in place before SetEnableLAN, whose waits then advance a counter instead of real
    // time.
    FakeClock clock;
    targetRec *t = tmlxTarget();
    ASSERT_EQ(SetEnableLAN(t, 2), 0);
    // Success refills all three records of the target: settings, status and ranges.
    EXPECT_EQ(t->nccParam.dataMISC.lEnableLAN, 2);
    EXPECT_STREQ(t->nccStatus.szModel, "QX 1000");
    EXPECT_STREQ(t->nccRange.rangeWIRELESS.szID, "wireless0");
    EXPECT_GE(clock.slept, 3000u);

    // A value the printer refuses.
    clock.slept = 0;
    EXPECT_EQ(SetEnableLAN(t, 9), kStatusEnableLANErr);
    EXPECT_LT(clock.slept, 3000u) << "no read-back after a failed write";
}

}  // namespace

namespace {

template <class T>
bool same(const T &a, const T &b) {
    // Compares raw bytes, so even a change behind a string's terminator is noticed.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

TEST_F(NccOps, FailedReadsLeaveTheCallersRecords) {
    start("127.0.110.2");
    FakeClock clock;
    targetRec *t = tmlxTarget();
    ASSERT_EQ(GetNCCParameter(t, &t->nccParam, kNCCInfoCurrentBasic), 0);
    ASSERT_EQ(GetNCCParameter(t, &t->nccRange, kNCCInfoAvailBasic), 0);
    ASSERT_EQ(GetNCCParameter(t, &t->nccStatus, kNCCInfoBasicStatus), 0);
    ASSERT_STREQ(t->nccParam.dataMISC.szAdminID, "ADMIN");
    // Taken after the three good reads and before refusals start; it is the state that every later
    // failure must preserve.
    const auto before = std::make_unique<targetRec>(*t);
    refuseReads = true;

    // Each read the printer refuses, on an open session.
    NCCContext *ctx = nullptr;
    // Opening still works, because the handler refuses just the network information and AP search
    // result commands.
    ASSERT_EQ(OpenLowerAndNCC(&ctx, t, 0), 0);
    struct Read {
        uint32_t type;
        void *record;
        uint32_t size;
    } reads[] = {{kNCCInfoCurrentBasic, &t->nccParam, sizeof(nccParam)},
                 {kNCCInfoCurrentTest, &t->nccParam, sizeof(nccParam)},
                 {kNCCInfoAvailBasic, &t->nccRange, sizeof(nccRange)},
                 {kNCCInfoBasicStatus, &t->nccStatus, sizeof(nccStatus)}};
    for (const Read &r : reads) {
        // The call may write to the size, so each read gets a copy and the table keeps the
        // original for comparison.
        uint32_t size = r.size;
        EXPECT_EQ(NCC_GetNetworkInfo(ctx, r.type, r.record, &size), kStatusReject) << "type " << r.type;
        EXPECT_EQ(size, r.size);
    }
    EXPECT_TRUE(same(t->nccParam, before->nccParam));
    EXPECT_TRUE(same(t->nccRange, before->nccRange));
    EXPECT_TRUE(same(t->nccStatus, before->nccStatus));

    std::vector<APSearchEntry> aps(4);
    std::strcpy(aps[0].szSSID, "kept");
    uint32_t count = uint32_t(aps.size());
    EXPECT_EQ(NCC_APSearch(ctx, aps.data(), &count), kStatusReject);
    // A refused search leaves count at the capacity passed in, whereas a cancelled one sets it to
    // 0.
    EXPECT_EQ(count, 4u);
    EXPECT_STREQ(aps[0].szSSID, "kept");
    CloseLowerAndNCC(ctx);

    // The LAN switch is written, but every read-back is refused: the
    // target keeps what the last successful read filled.
    EXPECT_EQ(SetEnableLAN(t, 2), kStatusEnableLANErr);
    EXPECT_STREQ(t->nccParam.dataMISC.szAdminID, "ADMIN");
    EXPECT_TRUE(same(t->nccParam, before->nccParam));
    EXPECT_TRUE(same(t->nccRange, before->nccRange));
    EXPECT_TRUE(same(t->nccStatus, before->nccStatus));
}

}  // namespace
