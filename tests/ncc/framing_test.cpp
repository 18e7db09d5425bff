// SPDX-License-Identifier: Apache-2.0
// NCC packet framing, response checks and the small record helpers.
#include <qxnet/ncc.h>
#include <qxnet/util.h>

#include "ncc/ncc_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Checks NCC packet bytes and small record helpers on local data, with no printer behind them.
// MakeReqPkt builds requests, while CommandStatus parses replies that wire() assembles by hand,
// checking the header before it maps the status. The size and data arguments are results as well
// as inputs, so they are set again wherever a stale value could hide an error. The session tests
// open contexts that exchange nothing, and the last one depends on the global gDemo, which has to
// be back at 0 for whatever runs next.
TEST(NccFraming, RequestPacketsArePaddedToWords) {
    struct Case {
        uint32_t payload, capacity;
        qxStatus status;
        uint32_t size;
        uint16_t qlength;
    } cases[] = {
        {0, 4, 0, 4, 0}, {5, 12, 0, 12, 2}, {5, 11, kStatusNoMemory, 0, 0}, {8, 12, 0, 12, 2}, {12284, 12288, 0, 12288, 3071},
    };
    for (auto &c : cases) {
        // The 0xAA fill makes a pad byte that MakeReqPkt failed to zero show up in the loop below.
        std::vector<uint8_t> pkt(16384, 0xAA);
        // Carries the capacity in and the padded packet length out; a refused request gives 0.
        uint32_t size = c.capacity;
        EXPECT_EQ(MakeReqPkt(pkt.data(), 0x11003, c.payload, &size), c.status) << c.payload;
        EXPECT_EQ(size, c.size) << c.payload;
        if (c.status) continue;
        EXPECT_EQ(pkt[0], 0x10);  // taken as 16 bits
        EXPECT_EQ(pkt[1], 0x03);
        // The field counts 4-byte words after the 4-byte header: payload 5 pads to 8, so the
        // packet is 12 bytes and qlength is 2. A capacity of 11 is refused although 9 bytes would
        // hold the unpadded packet.
        EXPECT_EQ(uint16_t(pkt[2] << 8 | pkt[3]), c.qlength);
        for (uint32_t i = 4 + c.payload; i < c.size; ++i) EXPECT_EQ(pkt[i], 0) << "pad byte " << i;
    }
}

// A response as the printer sends it (big-endian header).
std::vector<uint8_t> wire(uint16_t code, uint16_t status, uint16_t qlength, size_t dataBytes = 0,
                          const char *sig = kNCCSignature) {
    // Bytes 0-1 and 18-19 stay zero. qlength is given apart from dataBytes so that a test can make
    // them disagree; it counts words from offset 16, so 1 means the status word and no data.
    std::vector<uint8_t> r(20 + dataBytes, 0);
    std::memcpy(r.data() + 2, sig, 10);
    r[12] = uint8_t(code >> 8), r[13] = uint8_t(code);
    r[14] = uint8_t(qlength >> 8), r[15] = uint8_t(qlength);
    r[16] = uint8_t(status >> 8), r[17] = uint8_t(status);
    return r;
}

TEST(NccFraming, CommandStatusMapsPrinterStatuses) {
    struct Case {
        uint16_t status;
        qxStatus expect;
    } cases[] = {{0, 0}, {3, 10001}, {5, 10002}, {7, 10003}, {9, 13011}, {1, 10010}, {2, 10010},
                 {0x10, 0}, {0x23, 0}, {0x80, 0}, {0x100, 10010}, {0xF9, 0}, {0xFF09, 10010}};
    // The whole 16-bit status is compared: 9 gives 13011, but 0xFF09 falls to the general 10010
    // instead of being cut to its low byte. With qlength 1 the data size goes from 99 to 0, on
    // error statuses too.
    for (auto &c : cases) {
        auto r = wire(0x1003, c.status, 1);
        uint32_t data = 99;
        EXPECT_EQ(CommandStatus(r.data(), uint32_t(r.size()), 0x1003, &data), c.expect) << c.status;
        EXPECT_EQ(data, 0u);
    }
}

TEST(NccFraming, CommandStatusRefusesMalformedHeaders) {
    uint32_t data = 7;
    // qlength 3 is the status word plus two data words, hence the 8 bytes reported.
    auto ok = wire(0x1003, 0, 3, 8);
    EXPECT_EQ(CommandStatus(ok.data(), uint32_t(ok.size()), 0x1003, &data), 0);
    EXPECT_EQ(data, 8u);

    auto r = wire(0x1003, 0, 1);
    // One byte short of the 20-byte header.
    EXPECT_EQ(CommandStatus(r.data(), 19, 0x1003, &data), kStatusBadData);
    EXPECT_EQ(CommandStatus(nullptr, 20, 0x1003, &data), kStatusParamErr);

    for (int i = 0; i < 10; ++i) {
        // Status 9 alone would give 13011, so getting kStatusBadData shows that a damaged
        // signature is found before the status is mapped. Each of the ten signature bytes is
        // flipped in turn.
        auto bad = wire(0x1003, 9, 1);
        bad[2 + i] ^= 0x01;
        EXPECT_EQ(CommandStatus(bad.data(), uint32_t(bad.size()), 0x1003, &data), kStatusBadData) << i;
    }
    auto code = wire(0x1004, 0, 1);
    EXPECT_EQ(CommandStatus(code.data(), uint32_t(code.size()), 0x1003, &data), kStatusBadData);

    // qlength claims more data than arrived.
    auto longer = wire(0x1003, 0, 5, 8);
    // Five words less the status word promise 16 data bytes, and the buffer holds 8.
    EXPECT_EQ(CommandStatus(longer.data(), uint32_t(longer.size()), 0x1003, &data), kStatusBadData);
    EXPECT_EQ(data, 0u);
}

TEST(NccFraming, CommandStatusConvertsTheHeaderInPlace) {
    auto r = wire(0x1B10, 0x10, 2, 4);
    uint32_t data = 0;
    ASSERT_EQ(CommandStatus(r.data(), uint32_t(r.size()), 0x1B10, &data), 0);
    uint16_t code, qlength;
    uint32_t status;
    std::memcpy(&code, r.data() + 12, 2);
    std::memcpy(&qlength, r.data() + 14, 2);
    // wire() put the status in bytes 16-17 alone; after the call all four bytes read as one 32-bit
    // number in host order.
    std::memcpy(&status, r.data() + 16, 4);
    EXPECT_EQ(code, 0x1B10);
    EXPECT_EQ(qlength, 2);
    EXPECT_EQ(status, 0x10u);
    EXPECT_EQ(data, 4u);
}

TEST(NccHelpers, ParamSizesAndStatuses) {
    EXPECT_EQ(NCCGetParamSize(0), sizeof(nccParam));
    EXPECT_EQ(NCCGetParamSize(1), sizeof(nccParam));
    EXPECT_EQ(NCCGetParamSize(2), 0u);
    EXPECT_EQ(NCCGetParamSize(128), sizeof(nccRange));
    EXPECT_EQ(NCCGetParamSize(129), sizeof(nccRange));
    EXPECT_EQ(NCCGetParamSize(255), sizeof(nccStatus));

    struct Case {
        qxStatus in;
        int implemented;
        qxStatus out;
    } cases[] = {{13007, 1, 13007}, {13011, 1, 13011}, {10013, 1, 13006}, {10101, 1, 13006}, {13006, 1, 13006},
                 {13009, 1, 13009}, {13008, 0, 13008}, {13012, 0, 13012}, {10004, 0, 10004}, {0, 0, 0}};
    // The status is passed by pointer because it may be rewritten: 10013 and 10101 come back as
    // 13006, while those that return 0 are left as they were.
    for (auto &c : cases) {
        qxStatus s = c.in;
        EXPECT_EQ(IsImplementedStatus(&s), c.implemented) << c.in;
        EXPECT_EQ(s, c.out) << c.in;
    }
    EXPECT_EQ(IsImplementedStatus(nullptr), 0);

    nccDataMISC misc{};
    misc.bPswdOn = 1;
    EXPECT_EQ(isNeedPassword(&misc), 0);
    // bPswdOn counts only once its bit in lEnable marks the field as present, so both are needed.
    misc.lEnable = kMISC_PswdOn;
    EXPECT_EQ(isNeedPassword(&misc), 1);
    misc.bPswdOn = 0;
    EXPECT_EQ(isNeedPassword(&misc), 0);
    EXPECT_EQ(isNeedPassword(nullptr), 0);
}

TEST(NccSession, SkipExchangeOpensAndClosesWithoutThePrinter) {
    // A lower context of an unknown kind is refused; a skip-exchange open
    // needs nothing but the tag.
    uint32_t bogus[8] = {QXNET_FOURCC('A', 'B', 'C', 'D')};
    // A non-null start value proves that a refused open clears the caller's pointer.
    NCCContext *ctx = reinterpret_cast<NCCContext *>(1);
    EXPECT_EQ(NCCOpen(&ctx, bogus, nullptr, 1), kStatusParamErr);
    EXPECT_EQ(ctx, nullptr);

    uint32_t usbLike[8] = {kKindUSB};
    ASSERT_EQ(NCCOpen(&ctx, usbLike, nullptr, 1), 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->tag, kKindNCC);
    EXPECT_EQ(ctx->targetType, uint32_t(kTargetTypeUSB));
    // The context keeps the caller's pointer, so the lower context must outlive it.
    EXPECT_EQ(NCCGetLowerContext(ctx), usbLike);
    EXPECT_EQ(NCCClose(ctx, 1), 0);

    EXPECT_EQ(NCCOpen(nullptr, usbLike, nullptr, 1), kStatusParamErr);
    EXPECT_EQ(CloseLowerDriver(nullptr), kStatusNotSupport);
    EXPECT_EQ(NCC_Cancel(nullptr), 0);
}

TEST(NccSession, DemoModeContactsNoPrinter) {
    gDemo = 1;
    targetRec *t = new targetRec();
    t->type = kTargetTypeTMLX;
    // Marker values: finding 7 and 0x1F again below shows that demo reads are answered from the
    // target record.
    t->nccParam.dataMISC.lSMBon = 7;
    t->nccStatus.lStatus = 0x1F;
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, t, 0), 0);
    ASSERT_NE(ctx, nullptr);
    nccParam *p = new nccParam();
    uint32_t size = sizeof *p;
    EXPECT_EQ(NCC_GetNetworkInfo(ctx, 0, p, &size), 0);
    EXPECT_EQ(p->dataMISC.lSMBon, 7);
    nccStatus st{};
    EXPECT_EQ(GetNCCParameter(t, &st, 255), 0);
    EXPECT_EQ(st.lStatus, 0x1F);
    uint32_t dl = 0;
    EXPECT_EQ(NCC_StartDownload(ctx, &dl), 0);
    EXPECT_EQ(dl, 1048576u);
    APSearchEntry aps[2];
    uint32_t count = 2;
    EXPECT_EQ(NCC_APSearch(ctx, aps, &count), 0);
    EXPECT_EQ(CloseLowerAndNCC(ctx), 0);
    EXPECT_EQ(NCCParamChanged(p, p), 0);
    gDemo = 0;
    delete p;
    delete t;
}

}  // namespace
