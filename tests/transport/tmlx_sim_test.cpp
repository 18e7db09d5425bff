// SPDX-License-Identifier: Apache-2.0
// Every TMLX command against the printer simulator on loopback, its fault
// switches, and the unicast search.
#include "netns/netns_fixture.h"

#include <qxnet/tmlx.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <unistd.h>

using qxtest::ipv4;
using qxtest::SimProcess;

namespace {

// The two owners must differ, because the session test needs the printer to see two separate
// hosts. Bytes not listed are zero up to kTMLXOwnerSize.
const uint8_t kOwner[kTMLXOwnerSize] = {'P', 0, 'C', 0};
const uint8_t kOtherOwner[kTMLXOwnerSize] = {'X', 0};

// Opens a context with short timeouts. The check inside is an EXPECT because the ASSERT macros
// only work in functions returning void; a failed open is passed on as whatever TMLXInit left in
// the pointer, which callers can test for null. The caller ends the context with TMLXTerm.
TMLXContext *open(uint32_t addr, uint32_t udpMs = 1000) {
    TMLXContext *ctx = nullptr;
    EXPECT_EQ(TMLXInit(&ctx, addr, kTMLXPort, kCmdSetPrinter, false), kStatusOK);
    if (ctx != nullptr) {
        TMLX_SetUDPTimeout(ctx, udpMs);
        TMLX_SetTCPTimeout(ctx, 5000);
    }
    return ctx;
}

// One simulator process serves every test of this suite, so state left in a printer is seen by the
// next test. A session that stays held would make a later session start fail.
class TmlxSim : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string path = "/tmp/qxnet-sim-test-" + std::to_string(getpid()) + ".json";
        // The stream is a temporary and closes at the end of this statement, so the whole
        // configuration is on disk before the simulator is started. The first printer offers both
        // generations; the second only the older one, with a wired and a wireless interface.
        std::ofstream(path) << R"({"printers":[
          {"address":"127.0.22.2","soj":"TMLX2,TMLX","model":"QX 2000"},
          {"address":"127.0.22.3","soj":"TMLX","nics":[{"mac":"02:00:00:00:00:31","ip":"127.0.22.3"},
                                                       {"mac":"02:00:00:00:01:31","ip":"10.9.9.9","wireless":true}]}]})";
        sim_ = new SimProcess;
        std::string err;
        // The outcome is stored so that SetUp can fail each test when there is no simulator to
        // talk to.
        ok_ = sim_->start({"--config", path}, err);
        // The simulator reads its configuration from this path, so the file goes only after start
        // has returned. Removing it ahead of the assertion means a failed start leaves nothing
        // behind.
        unlink(path.c_str());
        ASSERT_TRUE(ok_) << err;
    }
    static void TearDownTestSuite() {
        if (sim_ != nullptr) {
            EXPECT_EQ(sim_->stop(), 0) << "clean exit on SIGTERM";
        }
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(ok_); }
    static SimProcess *sim_;
    static bool ok_;
};
SimProcess *TmlxSim::sim_ = nullptr;
bool TmlxSim::ok_ = false;

TEST_F(TmlxSim, UdpCommands) {
    // No session is opened in this test; the commands below have to work without one.
    TMLXContext *ctx = open(ipv4("127.0.22.2"));
    ASSERT_NE(ctx, nullptr);
    EXPECT_TRUE(TMLX_Is_TMLX2(ctx));
    EXPECT_EQ(TMLX_Ping(ctx, 8), kStatusOK);
    uint8_t in[5] = {9, 8, 7, 6, 5}, out[16];
    uint32_t inSize = 5, outSize = sizeof out;
    ASSERT_EQ(TMLX_Echo(ctx, in, &inSize, out, &outSize), kStatusOK);
    EXPECT_EQ(outSize, 5u);
    EXPECT_EQ(0, std::memcmp(in, out, 5));
    char version[64] = {};
    // One byte less than the array is offered, so the last zero from the initialiser always ends
    // the text.
    uint32_t vsize = sizeof version - 1;
    ASSERT_EQ(TMLX_Get_Version_Info(ctx, version, &vsize), kStatusOK);
    EXPECT_GT(vsize, 0u);
    tmlxAllPortConfig pc;
    ASSERT_EQ(TMLX_Get_Port_Config(ctx, &pc), kStatusOK);
    EXPECT_NE(TMLX_GetPortWithCmdSet(&pc, kCmdSetScanner), 0) << "TMLX2 printer has a scanner port";
    uint8_t id[512];
    uint32_t idSize = sizeof id;
    ASSERT_EQ(TMLX_Get_Device_ID(ctx, id, &idSize), kStatusOK);
    char mdl[256];
    findStrFromDeviceID(id, "MDL:", mdl);
    EXPECT_STREQ(mdl, "QX 2000");
    TMLXTerm(ctx);

    // The second printer lists only the older generation. The context must notice that, and its
    // port table must have no scanner entry, which the lookup reports as 0.
    ctx = open(ipv4("127.0.22.3"));
    ASSERT_NE(ctx, nullptr);
    EXPECT_FALSE(TMLX_Is_TMLX2(ctx));
    ASSERT_EQ(TMLX_Get_Port_Config(ctx, &pc), kStatusOK);
    EXPECT_EQ(TMLX_GetPortWithCmdSet(&pc, kCmdSetScanner), 0);
    nicInfoV4Rec recs[4];
    // The size goes in as room for four records and comes back as the bytes filled, here two
    // records.
    uint32_t size = sizeof recs;
    ASSERT_EQ(TMLX_Get_NIC_Info(ctx, recs, &size, 3), kStatusOK);
    ASSERT_EQ(size, 2 * sizeof(nicInfoV4Rec)) << "wired and wireless record";
    EXPECT_EQ(recs[0].ipAddr, ipv4("127.0.22.3"));
    EXPECT_EQ(recs[1].ipAddr, ipv4("10.9.9.9"));
    // 0x0800 as a plain number shows that the records arrive already converted to host order.
    EXPECT_EQ(recs[0].protocol, 0x0800);
    TMLXTerm(ctx);
}

TEST_F(TmlxSim, SessionCommands) {
    TMLXContext *ctx = open(ipv4("127.0.22.2"));
    ASSERT_NE(ctx, nullptr);
    // Everything up to Session_End depends on this session, and the printer grants only one at a
    // time.
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);

    // A second host is refused while the session is held.
    TMLXContext *other = open(ipv4("127.0.22.2"));
    EXPECT_EQ(TMLX_Session_Start(other, kOtherOwner), kStatusAlreadyUsed);

    uint8_t id[512];
    uint32_t idSize = sizeof id;
    EXPECT_EQ(TMLX_Get_Device_ID(ctx, id, &idSize), kStatusOK) << "over the session";
    uint8_t cmd[4] = {1, 2, 3, 4}, reply[64];
    uint32_t cmdSize = 4, replySize = sizeof reply;
    // The NCC side answers a malformed NCC packet with an NCC error answer.
    EXPECT_EQ(TMLX_NIC_Cmd(ctx, cmd, &cmdSize, reply, &replySize), kStatusOK);
    EXPECT_EQ(cmdSize, 4u);
    // Must stay fatal: the text compared next is read from bytes 2 to 11 of the reply.
    ASSERT_GE(replySize, 20u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(reply) + 2, 10), "SRC80;100;");
    // With no command and no reply buffer at all, the call still succeeds on an open session.
    EXPECT_EQ(TMLX_NIC_Cmd(ctx, nullptr, nullptr, nullptr, nullptr), kStatusOK);

    uint32_t n = 6;
    ASSERT_EQ(TMLX_Data_Write(ctx, "hello!", &n), kStatusOK);
    EXPECT_EQ(n, 6u);
    char back[16] = {};
    uint32_t bsize = sizeof back;
    // The simulator hands back what was written. The size shrinks from 16 to the 6 bytes received,
    // and the string is built from that count, not from a terminator.
    ASSERT_EQ(TMLX_Data_Read(ctx, back, &bsize), kStatusOK);
    EXPECT_EQ(std::string(back, bsize), "hello!");

    // The timeout is a four-byte value with the high byte first, so 45 sits in the last byte when
    // set and when read back.
    uint8_t t[4] = {0, 0, 0, 45};
    EXPECT_EQ(TMLX_Set_Timeout(ctx, t, 4), kStatusOK);
    uint8_t tv[4] = {};
    uint32_t tsize = 4;
    ASSERT_EQ(TMLX_Get_Timeout(ctx, tv, &tsize), kStatusOK);
    EXPECT_EQ(tv[3], 45);
    uint8_t info[8];
    uint32_t isize = sizeof info;
    ASSERT_EQ(TMLX_Get_Session_Info(ctx, info, &isize), kStatusOK);
    // The session information starts with the session ID, high byte first, and must agree with the
    // one the context keeps.
    EXPECT_EQ((info[0] << 8) | info[1], ctx->sessionID);
    // Filled with 0xEE so that the zero checked below must have been written by the call.
    uint8_t lun[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(TMLX_Get_Max_LUN(ctx, lun), kStatusOK);
    EXPECT_EQ(lun[0], 0);
    EXPECT_EQ(TMLX_SoftReset(ctx), kStatusOK);
    uint16_t value = 0;
    uint8_t d1[3] = {'a', 'b', 'c'}, o1[8];
    uint32_t s1 = 3, o1s = sizeof o1;
    // Only the first input and output pair is used; the others are null, which the call accepts.
    // The answer may be longer than the three bytes sent, so just its beginning is compared.
    ASSERT_EQ(TMLX_Notify(ctx, 1, &value, d1, &s1, nullptr, nullptr, o1, &o1s, nullptr, nullptr), kStatusOK);
    EXPECT_NE(ctx->notifyID, 0u);
    EXPECT_GE(o1s, 3u);
    EXPECT_EQ(0, std::memcmp(o1, "abc", 3));

    EXPECT_EQ(TMLX_Session_End(ctx), kStatusOK);
    // The same request from the same context was refused above, so success here shows that ending
    // the session released the printer.
    EXPECT_EQ(TMLX_Session_Start(other, kOtherOwner), kStatusOK) << "free again";
    TMLXTerm(other);
    TMLXTerm(ctx);
}

TEST_F(TmlxSim, UnicastSearchEndsWhenAllAnswered) {
    // The second printer is listed twice to provoke duplicates. Expected are three records: one
    // from the first printer and two, wired and wireless, from the second.
    uint32_t addrs[] = {ipv4("127.0.22.2"), ipv4("127.0.22.3"), ipv4("127.0.22.3")};
    nicInfoV4Rec recs[8];
    uint32_t size = sizeof recs;
    ASSERT_EQ(TMLX_Get_NIC_Info_UC(nullptr, addrs, 3, recs, &size, 2, 60000), kStatusOK)
        << "returns once both addresses answered, long before the window";
    ASSERT_EQ(size, 3 * sizeof(nicInfoV4Rec)) << "duplicates removed, wired + wireless kept";
    // The order of the answers is not fixed, so either printer may come first.
    EXPECT_EQ(recs[0].ipAddr == ipv4("127.0.22.2") || recs[0].ipAddr == ipv4("127.0.22.3"), true);

    // A listed address with no printer: the window runs out, the others count.
    TMLXContext *ctx = nullptr;
    ASSERT_EQ(TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true), kStatusOK);
    // Nothing answers at the second address, so this search cannot finish early as the one above
    // did. Running out of time still counts as success, with the one printer found.
    uint32_t some[] = {ipv4("127.0.22.2"), ipv4("127.0.22.99")};
    tmlxPrinterListEx *list = nullptr;
    ASSERT_EQ(TMLXGetPrinterListUC(ctx, some, 2, &list, 1), kStatusOK);
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->printers[0].nicInfo.ipAddr, ipv4("127.0.22.2"));
    EXPECT_EQ(list->printers[0].targetPortNum, kTMLXPort);
    EXPECT_EQ(list->printers[0].targetCommandSet, uint32_t(kCmdSetPrinter));
    // The list was allocated by the search and belongs to the caller, who gives it back here.
    TMLXDisposePrinterListEx(list);
    TMLXTerm(ctx);
}

TEST(TmlxSimFaults, MalformedAndBrokenReplies) {
    struct Case {
        const char *fault;
        const char *addr;
        qxStatus udp;  // TMLX_Get_Version_Info
        qxStatus tcp;  // TMLX_Data_Write on a session (no session: not tried)
    } cases[] = {
        {"magic", "127.0.23.2", kStatusNotTMLXPacket, 0},
        {"word", "127.0.23.3", kStatusReject, 0},
        {"length", "127.0.23.4", kStatusOK, 0},
        {"split=3", "127.0.23.5", kStatusOK, kStatusOK},
        {"close", "127.0.23.6", kStatusOK, kStatusBadData},
        {"delay=300ms", "127.0.23.7", kStatusOK, kStatusOK},
        {"busy", "127.0.23.8", kStatusOK, 0},
    };
    for (const auto &c : cases) {
        // The fault is chosen on the command line, so each row starts its own simulator on its own
        // address. The destructor handles the rows that leave the loop body early.
        SimProcess sim;
        std::string err;
        ASSERT_TRUE(sim.start({"--printers", "1", "--base", c.addr, "--fault", c.fault}, err)) << err;
        TMLXContext *ctx = nullptr;
        ASSERT_EQ(TMLXInit(&ctx, ipv4(c.addr), kTMLXPort, kCmdSetPrinter, true), kStatusOK);
        // Far above the 300 ms of the delay row, so that a late reply is still taken as a good
        // one.
        TMLX_SetUDPTimeout(ctx, 2000);
        TMLX_SetTCPTimeout(ctx, 2000);
        char version[128];
        uint32_t vsize = sizeof version;
        EXPECT_EQ(TMLX_Get_Version_Info(ctx, version, &vsize), c.udp) << c.fault;
        if (std::string(c.fault) == "length") {
            EXPECT_EQ(vsize, 14u) << "cut to the datagram";
        }
        // What this must return depends on the row: busy expects a refusal, and the rows that go
        // on to the write need success. For the others it is not judged.
        qxStatus st = TMLX_Session_Start(ctx, kOwner);
        if (std::string(c.fault) == "busy") {
            EXPECT_EQ(st, kStatusAlreadyUsed);
        }
        if (c.tcp == 0 && std::string(c.fault) != "split=3") {
            TMLXTerm(ctx);
            continue;
        }
        ASSERT_EQ(st, kStatusOK) << c.fault;
        uint32_t n = 5;
        // In the close row the session starts normally and the failure shows only here, as bad
        // data.
        EXPECT_EQ(TMLX_Data_Write(ctx, "12345", &n), c.tcp) << c.fault;
        TMLXTerm(ctx);
        EXPECT_EQ(sim.stop(), 0);
    }
}

TEST(TmlxSimFaults, DroppedDatagramsAreResent) {
    SimProcess sim;
    std::string err;
    ASSERT_TRUE(sim.start({"--printers", "1", "--base", "127.0.23.20", "--fault", "skip=2"}, err)) << err;
    TMLXContext *ctx = nullptr;
    ASSERT_EQ(TMLXInit(&ctx, ipv4("127.0.23.20"), kTMLXPort, kCmdSetPrinter, true), kStatusOK);
    TMLX_SetUDPTimeout(ctx, 300);
    EXPECT_EQ(TMLX_Ping(ctx, 0), kStatusOK);
    std::vector<std::string> stats;
    ASSERT_TRUE(sim.stats(stats));
    // Two datagrams go unanswered and the third gets the reply, so the simulator has counted three
    // by the time the ping succeeds.
    EXPECT_NE(stats[0].find("udp=3"), std::string::npos) << stats[0];
    TMLXTerm(ctx);
}

}  // namespace
