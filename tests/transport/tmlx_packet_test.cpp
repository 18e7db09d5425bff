// SPDX-License-Identifier: Apache-2.0
// Packet headers, status translation, the reply parsers, duplicate removal
// and the small helpers; no network.
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds one packet the way the parsers receive it: a 16-byte header with session ID 0, then the
// payload. With the default of UINT32_MAX the header declares the real payload size; another value
// makes the header disagree with the bytes that follow it, which the truncation row of the parser
// table relies on.
Bytes reply(uint16_t word, uint16_t status, uint16_t pid, Bytes payload, uint32_t declared = UINT32_MAX) {
    Bytes b(16);
    z_TMLX_SetPacketHeader(b.data(), "TMLX", word, status, pid, 0,
                           declared == UINT32_MAX ? uint32_t(payload.size()) : declared);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

TEST(TmlxPacket, HeaderIsBigEndian) {
    uint8_t h[16];
    // The command word passed here is wider than its 16-bit field. Only the low half may reach the
    // header, so 0x10130 has to appear as the bytes 01 30 and read back as 0x0130.
    TMLX_SetPacketHeader(h, "TMLX", 0x10130, 0x8502, 0x1234, 0xBEEF, 0x01020304);
    // Offsets: magic at 0, command word at 4, status at 6, packet ID at 8, session ID at 10 and
    // the 32-bit payload length at 12, all with the high byte first.
    const uint8_t want[16] = {'T', 'M', 'L', 'X', 0x01, 0x30, 0x85, 0x02, 0x12, 0x34, 0xBE, 0xEF, 1, 2, 3, 4};
    EXPECT_EQ(0, std::memcmp(h, want, 16));
    char magic[4];
    uint16_t w, s, p, sid;
    uint32_t len;
    z_TMLX_GetPacketHeader(h, magic, &w, &s, &p, &sid, &len);
    EXPECT_EQ(0, std::memcmp(magic, "TMLX", 4));
    EXPECT_EQ(w, 0x0130);
    EXPECT_EQ(s, 0x8502);
    EXPECT_EQ(p, 0x1234);
    EXPECT_EQ(sid, 0xBEEF);
    EXPECT_EQ(len, 0x01020304u);
    // A null magic writes four zero bytes. The array still holds "TMLX" from the first call, so
    // the compare would notice if the field were merely skipped.
    z_TMLX_SetPacketHeader(h, nullptr, 0, 0, 0, 0, 0);
    EXPECT_EQ(0, std::memcmp(h, "\0\0\0\0", 4));
    EXPECT_EQ(z_TMLX_SetPacketHeader(nullptr, "TMLX", 1, 0, 0, 0, 0), kStatusOK);
}

TEST(TmlxPacket, StatusTranslation) {
    // Without the top bit a status word means success whatever its other bits are, as 0x0200 and
    // 0x7FFF show; 0x8000 has the bit but still gives 0. 0x8503 and 0x8600 give the same 10001 as
    // 0x8100.
    struct Case {
        uint16_t word;
        qxStatus want;
    } cases[] = {{0x8000, 0},     {0x8100, 10001}, {0x8200, 10002}, {0x8300, 10003}, {0x8400, 10004},
                 {0x8501, 10101}, {0x8502, 13011}, {0x8503, 10001}, {0x8600, 10001}, {0x0200, 0},
                 {0x7FFF, 0}};
    for (const auto &c : cases) {
        EXPECT_EQ(qx::transport::translateReplyStatus(c.word), c.want) << std::hex << c.word;
        // Through the parser: the failure bit decides, then the table.
        Bytes r = reply(0x8130, c.word, 5, {1, 2, 3});
        uint8_t out[8] = {};
        // The size goes in as the room in the output buffer and comes back as the bytes stored: 8
        // becomes 3 for the three-byte payload. After a failure it must still be 8.
        uint32_t n = sizeof out;
        EXPECT_EQ(z_TMLX_GetResponeData(r.data(), 0x0130, 5, out, &n, uint32_t(r.size()), false), c.want);
        if (c.want == 0) EXPECT_EQ(n, 3u);
        else EXPECT_EQ(n, 8u) << "replySize keeps its entry value on failure";
    }
}

TEST(TmlxPacket, ReplyParserTable) {
    // The payload column is compared only when the parser returns 0; rows that expect an error
    // leave it empty. The capacity is the room offered to the parser, not the size of the test's
    // buffer.
    struct Case {
        const char *what;
        Bytes data;
        uint16_t pid;
        bool ignorePid;
        uint32_t capacity;
        qxStatus want;
        Bytes payload;
    };
    // 38 bytes in all: 16 + 4 for the first packet and 16 + 2 for the second. The parser walks
    // through both and joins their payloads, so full room yields six bytes and room for 5 yields
    // the first four plus one from the second.
    Bytes two = reply(0x8101, 0, 9, {1, 2, 3, 4});
    Bytes second = reply(0x8101, 0, 9, {5, 6});
    two.insert(two.end(), second.begin(), second.end());
    // Its table row offers room for 200 bytes, more than the declared 100, so only the size of the
    // datagram can stop the copy at 24.
    Bytes cut = reply(0x8101, 0, 9, Bytes(24, 7), 100);  // 40-byte datagram declaring 100
    Bytes wrongMagic = reply(0x8101, 0, 9, {1});
    wrongMagic[0] = 'X';
    Case cases[] = {
        {"two back to back", two, 9, false, 64, 0, {1, 2, 3, 4, 5, 6}},
        {"room for part of the second", two, 9, false, 5, 0, {1, 2, 3, 4, 5}},
        {"payload cut to the datagram", cut, 9, false, 200, 0, Bytes(24, 7)},
        {"wrong magic", wrongMagic, 9, false, 64, kStatusNotTMLXPacket, {}},
        {"short header", Bytes(two.begin(), two.begin() + 10), 9, false, 64, kStatusNotTMLXPacket, {}},
        {"wrong command word", reply(0x8102, 0, 9, {1}), 9, false, 64, kStatusReject, {}},
        {"request word echoed without reply bit", reply(0x0101, 0, 9, {1}), 9, false, 64, kStatusReject, {}},
        {"wrong packet ID", reply(0x8101, 0, 8, {1}), 9, false, 64, kStatusReject, {}},
        {"packet ID ignored", reply(0x8101, 0, 8, {1}), 9, true, 64, 0, {1}},
        {"empty payload", reply(0x8101, 0, 9, {}), 9, false, 64, 0, {}},
    };
    for (const auto &c : cases) {
        // The word appended to this copy is not part of the packet: the size handed to the parser
        // remains that of the original data.
        Bytes data = c.data;
        data.resize(data.size() + 4, 0);  // the zero word the receive writes
        // Eight bytes past the offered room are filled with 0xEE as a guard. In the row with room
        // for 5, a sixth payload byte would land on the first guard byte, which is checked after
        // each call.
        Bytes out(c.capacity + 8, 0xEE);
        uint32_t n = c.capacity;
        qxStatus st = z_TMLX_GetResponeData(data.data(), 0x0101, c.pid, out.data(), &n,
                                            uint32_t(c.data.size()), c.ignorePid);
        EXPECT_EQ(st, c.want) << c.what;
        if (st == 0) {
            ASSERT_EQ(n, c.payload.size()) << c.what;
            EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), out.begin())) << c.what;
        }
        EXPECT_EQ(out[c.capacity], 0xEE) << c.what << ": wrote past the room";
    }
    uint32_t n = 4;
    // Null pointers are answered with a parameter error, not with the "not a packet" status that a
    // short header gets.
    EXPECT_EQ(z_TMLX_GetResponeData(nullptr, 1, 1, nullptr, &n, 0, false), kStatusParamErr);
}

TEST(TmlxPacket, TcpParserAndContinuation) {
    // A 24-byte packet, 16 of header and 8 of payload, is fed in two pieces. After 18 bytes the
    // parser has stored 18 - 16 = 2 payload bytes and reports the other 6 as the shortfall, which
    // the continuation call then works off.
    Bytes r = reply(0x8102, 0, 3, {10, 11, 12, 13, 14, 15, 16, 17});
    uint8_t out[8] = {};
    uint32_t stored = 0, shortfall = 0;
    // Header and 2 payload bytes so far.
    ASSERT_EQ(z_TMLX_GetResponeData_TCP(r.data(), 18, 0x0102, 3, out, 8, &stored, &shortfall), 0);
    EXPECT_EQ(stored, 2u);
    EXPECT_EQ(shortfall, 6u);
    // The offset counts everything received, header included and with the new piece already added:
    // 18 + 6 = 24. The new bytes therefore start at 24 - 6 = 18 in the packet, which is position 2
    // in the payload.
    uint32_t offset = 24;  // 6 more bytes arrived
    z_TMLX_GetResponeData_TCP_TMLXDataSet(r.data(), 6, out, &shortfall, &offset);
    EXPECT_EQ(shortfall, 0u);
    EXPECT_EQ(0, std::memcmp(out, r.data() + 16, 8));
    // The packet is complete in this call and the next, so the mismatch alone causes the
    // rejection: first packet ID 4 against 3, then command 0x0103 against a reply to 0x0102.
    EXPECT_EQ(z_TMLX_GetResponeData_TCP(r.data(), 24, 0x0102, 4, out, 8, &stored, &shortfall), kStatusReject);
    EXPECT_EQ(z_TMLX_GetResponeData_TCP(r.data(), 24, 0x0103, 3, out, 8, &stored, &shortfall), kStatusReject);
    Bytes bad = reply(0x8102, 0x8502, 3, {});
    EXPECT_EQ(z_TMLX_GetResponeData_TCP(bad.data(), 16, 0x0102, 3, out, 8, &stored, &shortfall),
              kStatusAlreadyUsed);
    // The failing status word is still in place, so this also fixes the order of the checks: the
    // magic is judged before the status.
    bad[0] = 'Q';
    EXPECT_EQ(z_TMLX_GetResponeData_TCP(bad.data(), 16, 0x0102, 3, out, 8, &stored, &shortfall),
              kStatusNotTMLXPacket);
}

// The id goes into both the last hardware address byte and the IP address, so two records made
// with the same id are equal throughout. A hwSize of 0 makes an entry that duplicate removal
// drops.
nicInfoV4Rec rec(uint8_t id, uint8_t hwSize = 6) {
    nicInfoV4Rec r{};
    r.hwType = 1;
    r.hwAddrSize = hwSize;
    r.hwAddr[5] = id;
    r.ipAddr = id;
    return r;
}

TEST(TmlxPacket, DuplicateRemovalKeepsFirstOccurrence) {
    // By id the input is 1, 2, 1, 3, 2, 4. The second 1 and the second 2 are duplicates and 3 has
    // no hardware address, which leaves 1, 2, 4 moved to the front and the size halved.
    nicInfoV4Rec in[] = {rec(1), rec(2), rec(1), rec(3, 0), rec(2), rec(4)};
    uint32_t size = sizeof in;
    z_remakeNICInfoBC(in, &size);
    ASSERT_EQ(size, 3 * sizeof(nicInfoV4Rec));
    EXPECT_EQ(in[0].hwAddr[5], 1);
    EXPECT_EQ(in[1].hwAddr[5], 2);
    EXPECT_EQ(in[2].hwAddr[5], 4);
    for (int i = 3; i < 6; i++) EXPECT_EQ(in[i].hwAddrSize, 0) << "tail zeroed";
    // This record has a hardware address size of 0 and would be dropped if the removal ran, so an
    // unchanged size shows that a single record is returned as it came.
    nicInfoV4Rec one[] = {rec(0, 0)};
    size = sizeof one;
    z_remakeNICInfoBC(one, &size);
    EXPECT_EQ(size, sizeof one) << "fewer than two records: untouched";
}

TEST(TmlxPacket, NICInfoToHostOrder) {
    // The conversion works in place on the multi-byte numbers: 08 00 becomes 0x0800 and C6 12 00
    // 02 becomes 0xC6120002. The hardware address is a byte string and keeps its order, so its
    // last byte is still 9.
    uint8_t wire[16] = {0, 1, 0x08, 0, 6, 4, 2, 0, 0, 0, 0, 9, 198, 18, 0, 2};
    z_remakeNICInfoNative(wire, 16);
    nicInfoV4Rec r;
    std::memcpy(&r, wire, 16);
    EXPECT_EQ(r.hwType, 1);
    EXPECT_EQ(r.protocol, 0x0800);
    EXPECT_EQ(r.hwAddrSize, 6);
    EXPECT_EQ(r.hwAddr[5], 9);
    EXPECT_EQ(r.ipAddr, 0xC6120002u);
}

TEST(TmlxPacket, PortConfigLookups) {
    tmlxAllPortConfig c{};
    // A lookup for 0x200 finds the entry whose first number is 2, and 0x100 the one with 1.
    c.config[0] = {0x8611, {1, 0, 0, 0, 0, 0}};
    c.config[1] = {0x8612, {2, 0, 0, 0, 0, 0}};
    EXPECT_EQ(TMLX_GetPortWithCmdSet(&c, 0x200), 0x8612);
    EXPECT_EQ(TMLX_GetPortWithCmdSet(&c, 0x100), 0x8611);
    EXPECT_EQ(TMLX_GetPortWithCmdSet(&c, 0x300), 0);
    EXPECT_EQ(TMLX_GetIndexWithCmdSet(&c, 0x200), 1);
    EXPECT_EQ(TMLX_GetIndexWithCmdSet(&c, 0x100), 0);
    // A miss also gives index 0, the same answer as a match in the first entry. The port lookup
    // tells the two apart, since it returns 0 only when no usable entry matches.
    EXPECT_EQ(TMLX_GetIndexWithCmdSet(&c, 0x300), 0);
    c.config[0].portNum = 0;  // a port of 0 does not count
    c.config[2] = {0x8613, {1, 0, 0, 0, 0, 0}};
    EXPECT_EQ(TMLX_GetPortWithCmdSet(&c, 0x100), 0x8613);
    // The hexadecimal digits are read as decimal ones: 0x8611 stands for port 8611 and 0x0012 for
    // 12.
    EXPECT_EQ(TMLX_GetRealPortNumber(0x8611), 8611u);
    EXPECT_EQ(TMLX_GetRealPortNumber(0x0012), 12u);
}

TEST(TmlxPacket, ContextDefaultsAndTimeouts) {
    TMLXContext *ctx = nullptr;
    ASSERT_EQ(TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true), kStatusOK);
    EXPECT_EQ(ctx->tag, kKindTMLX);
    EXPECT_EQ(ctx->udpTimeout, 3000u);
    EXPECT_EQ(ctx->tcpTimeout, 30000u);
    TMLX_SetUDPTimeout(ctx, 10);
    // Zero restores the default of 3000 and does not keep the 10 set just before.
    TMLX_SetUDPTimeout(ctx, 0);
    EXPECT_EQ(ctx->udpTimeout, 3000u);
    TMLX_SetTCPTimeout(ctx, 0);
    EXPECT_EQ(ctx->tcpTimeout, 30000u);
    EXPECT_EQ(TMLXGetPortNum(nullptr), 8611);
    EXPECT_FALSE(TMLX_IsSessionEstablished(nullptr));
    // Scanner command set: second generation without asking.
    EXPECT_EQ(TMLXNICSelect(ctx, 0x7F000001, kTMLXPort, kCmdSetScanner, false), kStatusOK);
    EXPECT_TRUE(TMLX_Is_TMLX2(ctx));
    // Missing arguments never reach the network.
    uint32_t size = 0;
    uint8_t buf[4];
    EXPECT_EQ(TMLX_Get_Device_ID(ctx, buf, &size), kStatusParamErr);
    // The size is both input and output, so it is set afresh inside the argument; in C++ an
    // assignment yields the variable itself, whose address can be taken.
    EXPECT_EQ(TMLX_Get_Timeout(ctx, buf, &(size = 4)), kStatusParamErr) << "no session";
    EXPECT_EQ(TMLX_Session_End(ctx), kStatusParamErr);
    EXPECT_EQ(TMLX_Session_End(nullptr), kStatusOK);
    EXPECT_EQ(TMLXGetPrinterList(nullptr, nullptr, 1), kStatusArgErr);
    EXPECT_EQ(TMLX_Get_NIC_Info_BC(ctx, buf, &(size = 0), 0, nullptr, nullptr, 1), kStatusParamErr);
    EXPECT_EQ(TMLX_Get_NIC_Info_BC(ctx, buf, &(size = 16), 2, nullptr, nullptr, 1), kStatusOK);
    EXPECT_EQ(TMLX_Get_NIC_Info_BC(nullptr, buf, &(size = 16), 3, nullptr, nullptr, 1), kStatusParamErr);
    EXPECT_EQ(TMLX_Get_NIC_Info_UC(ctx, nullptr, 1, buf, &(size = 16), 1, 0), kStatusParamErr);
    EXPECT_EQ(TMLXTerm(ctx), kStatusOK);
    EXPECT_EQ(TMLXTerm(nullptr), kStatusOK);
}

TEST(TmlxPacket, Clock) {
    timeval now{};
    gettimeofday(&now, nullptr);
    long s = now.tv_sec - 1, us = now.tv_usec - 500000;
    // Borrows a second when the microseconds go negative. From 100 s and 200000 us the subtraction
    // gives 99 s and -300000 us, which becomes 98 s and 700000 us, exactly 1.5 s earlier.
    if (us < 0) {
        us += 1000000;
        s -= 1;
    }
    uint32_t ms = past_time(s, us);
    EXPECT_GE(ms, 1500u);
    EXPECT_LT(ms, 60000u);
    EXPECT_TRUE(is_timeout(s, us, 1000));
    // A start time in the future must not count as expired; an unsigned difference that wrapped
    // round would look like a very long wait.
    EXPECT_FALSE(is_timeout(now.tv_sec + 100, 0, 1000));
}

TEST(TmlxSocket, ReceiveWritesZeroWordOnlyWithRoom) {
    udpContRec *rx = nullptr, *tx = nullptr;
    ASSERT_EQ(openUDP_sct(&rx, false), kStatusOK);
    ASSERT_EQ(openUDP_sct(&tx, false), kStatusOK);
    sockaddr_in sa{};
    socklen_t sl = sizeof sa;
    // The system chose the receiver's port, so it has to be read back before anything can be sent
    // there. The destination record takes port and address in host order, hence the ntohs.
    getsockname(rx->sock, reinterpret_cast<sockaddr *>(&sa), &sl);
    sockAddrRec dst{};
    dst.v4_family = 2;
    dst.v4_port = ntohs(sa.sin_port);
    dst.v4_addr = 0x7F000001;
    // The boundary lies between these two values: with 4 bytes left after the 8 of data nothing is
    // written behind them, with 5 left the zero word is.
    for (uint32_t extra : {4u, 5u}) {
        uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        uint32_t len = sizeof data;
        ASSERT_EQ(sendUDP_sct(tx, data, &len, &dst, false), kStatusOK);
        EXPECT_EQ(len, 8u);
        uint8_t buf[16];
        std::memset(buf, 0xEE, sizeof buf);
        uint8_t *cursor = buf;
        uint32_t room = 8 + extra;
        // The receive returns OK without moving the cursor while no datagram has arrived, so the
        // loop polls about once a millisecond, up to 1000 times, until it moves.
        for (int i = 0; i < 1000 && cursor == buf; i++) {
            ASSERT_EQ(recvUDP_sct(rx, &cursor, &room), kStatusOK);
            if (cursor == buf) usleep(1000);
        }
        ASSERT_EQ(cursor, buf + 8);
        EXPECT_EQ(room, extra);
        EXPECT_EQ(buf[8], extra > 4 ? 0 : 0xEE) << "room " << extra;
    }
    closeUDP_sct(rx, false);
    closeUDP_sct(tx, false);
}

}  // namespace
