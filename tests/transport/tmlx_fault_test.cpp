// SPDX-License-Identifier: Apache-2.0
// Hostile printers: every fault switch of the simulator ends with its own
// status, no wait outlives its deadline, a cancel or a signal ends every
// wait, and nothing (descriptor or thread) is left behind.
#include "netns/netns_fixture.h"

#include <qxnet/ncc.h>
#include <qxnet/tmlx.h>
#include <qxnet/util.h>

#include "sim_core.h"
#include "transport/socket.h"
#include "transport/tmlx_internal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <dirent.h>
#include <functional>
#include <future>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

using qxtest::ipv4;
using qxtest::SimProcess;

namespace {

// Owner bytes that every session start in these tests passes; positions past the four listed are
// zero.
const uint8_t kOwner[kTMLXOwnerSize] = {'F', 0, 'T', 0};

// Counts directory entries, leaving out names that begin with a dot, so "." and ".." never count.
// When used on /proc/self/fd, the count includes the descriptor opendir itself holds. That adds
// one to each reading, so a before and after comparison still balances.
int countEntries(const char *dir) {
    int n = 0;
    if (DIR *d = opendir(dir)) {
        while (dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}
int openDescriptors() { return countEntries("/proc/self/fd"); }
// /proc/self/task has one entry per live thread, so a worker counts until it has ended.
int threads() { return countEntries("/proc/self/task"); }

// Runs `op` on a worker. The guard is only a hang guard: past it the test
// fails and a cancel ends the stuck call.
qxStatus guarded(const std::function<qxStatus()> &op, int guardSeconds = 60) {
    std::packaged_task<qxStatus()> task(op);
    // The future has to be taken before the task is moved into the thread; afterwards the local
    // task no longer owns the shared state.
    auto result = task.get_future();
    std::thread worker(std::move(task));
    if (result.wait_for(std::chrono::seconds(guardSeconds)) != std::future_status::ready) {
        ADD_FAILURE() << "still running after " << guardSeconds << " s";
        qxnet_cancel_all();
    }
    // The join comes before the reset: if the cancel were cleared while the operation was still
    // running, a stuck call could miss it. Clearing it here also keeps a cancel raised inside the
    // operation from reaching the next call.
    worker.join();
    qxnet_cancel_reset();
    return result.get();
}

// Returns a context the caller must release with TMLXTerm, or null if the init fails. The UDP and
// TCP timeouts are set separately, in milliseconds, so a test can make just one of the waits long
// or short. Tests that pass their targets to the search itself use address 0.
TMLXContext *searchContext(uint32_t addr, uint32_t udpMs, uint32_t tcpMs) {
    TMLXContext *ctx = nullptr;
    if (TMLXInit(&ctx, addr, kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return nullptr;
    TMLX_SetUDPTimeout(ctx, udpMs);
    TMLX_SetTCPTimeout(ctx, tcpMs);
    return ctx;
}

// The UDP timeout is the one that bounds this exchange, which is why the cancel test raises it
// alone. A failed init is reported as kStatusNoMemory, whatever status it had.
qxStatus readDeviceID(uint32_t addr, uint32_t udpMs = 300) {
    TMLXContext *ctx = searchContext(addr, udpMs, 2000);
    if (!ctx) return kStatusNoMemory;
    uint8_t id[1024];
    uint32_t size = sizeof id;
    qxStatus st = TMLX_Get_Device_ID(ctx, id, &size);
    TMLXTerm(ctx);
    return st;
}

// Stops after the session start, so the status returned is that of the start alone; the context is
// then released whether or not a session was granted.
qxStatus startSession(uint32_t addr, uint32_t tcpMs = 2000) {
    TMLXContext *ctx = searchContext(addr, 500, tcpMs);
    if (!ctx) return kStatusNoMemory;
    qxStatus st = TMLX_Session_Start(ctx, kOwner);
    TMLXTerm(ctx);
    return st;
}

// A NIC command of `size` bytes over a fresh session. A small send buffer
// stands in for a full window: part of the request stays unsent.
qxStatus nicCommand(uint32_t addr, uint32_t size, uint32_t tcpMs = 2000, bool smallSendBuffer = false) {
    TMLXContext *ctx = searchContext(addr, 500, tcpMs);
    if (!ctx) return kStatusNoMemory;
    // If the session is refused, the steps below are skipped and the refusal is returned, so a
    // caller sees the status of the first step that failed.
    qxStatus st = TMLX_Session_Start(ctx, kOwner);
    if (st == kStatusOK && smallSendBuffer) {
        int small = 4096;
        // Possible only after the session start, because the start creates the stream whose socket
        // is changed here.
        setsockopt(ctx->tcpCont->sock, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    }
    if (st == kStatusOK) {
        // An NCC get-network-information request, padded.
        std::vector<uint8_t> cmd(size, 0);
        const uint8_t head[8] = {0x10, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
        // Copies at most 8 bytes, so a size below 8 gives a cut-off header and does not write past
        // the vector. With 65000, the other 64992 bytes stay zero.
        std::copy(head, head + std::min<size_t>(8, size), cmd.begin());
        std::vector<uint8_t> reply(kNCCBufferSize);
        // Both sizes go in by pointer: the first holds the request length, the second the room in
        // the reply buffer.
        uint32_t cmdSize = size, replySize = uint32_t(reply.size());
        st = TMLX_NIC_Cmd(ctx, cmd.data(), &cmdSize, reply.data(), &replySize);
    }
    TMLXTerm(ctx);
    return st;
}

// The fault text is pasted unescaped into the JSON configuration, so it must hold no quotes or
// backslashes. An empty text means a well-behaved printer.
struct Printer {
    const char *address;
    const char *faults;
};

// One simulator process with one printer per fault.
class Faulty : public ::testing::Test {
protected:
    // The tests name these addresses as literals, so moving a fault to another address means
    // changing the rows that use it too.
    static constexpr Printer kPrinters[] = {
        {"127.0.100.10", ""},           {"127.0.100.11", "drop=0.1"},  {"127.0.100.12", "drop=0.3"},
        {"127.0.100.13", "delay=200ms"}, {"127.0.100.14", "busy"},      {"127.0.100.15", "close"},
        {"127.0.100.16", "magic"},      {"127.0.100.17", "word"},      {"127.0.100.18", "oversize"},
        {"127.0.100.19", "trickle=400ms"}, {"127.0.100.20", "tcp-silent"}, {"127.0.100.21", "noread"},
        {"127.0.100.22", "silent"},     {"127.0.100.23", "no-tcp"},    {"127.0.100.24", "length"},
    };
    // Builds the JSON by hand and starts the simulator once for the whole suite. State a test
    // leaves in a printer is therefore visible to the tests after it.
    static void SetUpTestSuite() {
        std::string config = R"({"printers":[)";
        // The comma goes before every entry but the first, which lets the extra printer below
        // append itself with a leading comma.
        for (size_t i = 0; i < std::size(kPrinters); i++)
            config += std::string(i ? "," : "") + R"({"address":")" + kPrinters[i].address + R"(","faults":")" +
                      kPrinters[i].faults + R"(","cmd":"QXPL,NCC"})";
        // A printer that names another address than the one it is reached at.
        config += R"(,{"address":"127.0.100.30","nics":[{"mac":"02:00:00:00:64:1e","ip":"10.1.2.3"}]})";
        config += "]}";
        sim_ = new SimProcess;
        std::string err;
        ok_ = qxtest::startWithConfig(*sim_, config, err, {"--seed", "7"});
        ASSERT_TRUE(ok_) << err;
    }
    static void TearDownTestSuite() {
        // The pointer is null if setup never got as far as creating the process. A simulator that
        // ends with a non-zero status fails the suite even when every test passed.
        if (sim_) {
            EXPECT_EQ(sim_->stop(), 0);
        }
        delete sim_;
        sim_ = nullptr;
    }
    // Without a running simulator each test fails here at once, instead of running into timeouts
    // that look like transport errors.
    void SetUp() override { ASSERT_TRUE(ok_); }
    static SimProcess *sim_;
    static bool ok_;
};
SimProcess *Faulty::sim_ = nullptr;
bool Faulty::ok_ = false;

TEST_F(Faulty, EveryFaultEndsWithItsStatusAndLeavesNothingBehind) {
    struct Row {
        const char *fault;
        const char *address;
        std::function<qxStatus(uint32_t)> op;
        qxStatus expected;
    };
    // The three operations reach different depths: a device ID query without a session, a session
    // start alone, and a NIC command on a session's stream. Each row picks the one that meets its
    // fault.
    auto id = [](uint32_t a) { return readDeviceID(a); };
    auto session = [](uint32_t a) { return startSession(a); };
    auto nic = [](uint32_t a) { return nicCommand(a, 8); };
    const Row rows[] = {
        {"none", "127.0.100.10", nic, kStatusOK},
        {"drop 10%", "127.0.100.11", id, kStatusOK},
        {"drop 30%", "127.0.100.12", id, kStatusOK},
        {"delay 200 ms", "127.0.100.13", nic, kStatusOK},
        {"busy", "127.0.100.14", session, kStatusAlreadyUsed},
        {"close mid-reply", "127.0.100.15", nic, kStatusTimeout},
        {"malformed: magic", "127.0.100.16", id, kStatusNotTMLXPacket},
        {"malformed: command word", "127.0.100.17", id, kStatusReject},
        {"malformed: length (TCP)", "127.0.100.24", nic, kStatusTimeout},
        {"oversize", "127.0.100.18", nic, kStatusReject},
        {"trickle 1 byte / 400 ms", "127.0.100.19", nic, kStatusTimeout},
        {"silent after accept", "127.0.100.20", nic, kStatusTimeout},
        {"stops reading, 65000-byte request", "127.0.100.21", [](uint32_t a) { return nicCommand(a, 65000, 2000, true); },
         kStatusTimeout},
        {"silent", "127.0.100.22", id, kStatusTimeout},
        {"no TCP listener", "127.0.100.23", session, kStatusSocketErr},
    };
    // A first run warms up what the process keeps for good (the log, the
    // name lookups, sanitizer threads).
    guarded([] { return nicCommand(ipv4("127.0.100.10"), 8); });
    std::printf("%-36s %8s %8s %9s %9s\n", "fault", "expected", "got", "fds", "threads");
    for (const Row &r : rows) {
        // Counts are taken outside guarded(), which joins its worker before returning, so the
        // helper thread does not show up as a difference.
        int fds = openDescriptors(), tasks = threads();
        qxStatus got = guarded([&] { return r.op(ipv4(r.address)); });
        int fdsAfter = openDescriptors(), tasksAfter = threads();
        std::printf("%-36s %8d %8d %4d/%-4d %4d/%-4d\n", r.fault, r.expected, got, fds, fdsAfter, tasks, tasksAfter);
        // These are EXPECTs so that one failing row does not hide the rows after it.
        EXPECT_EQ(got, r.expected) << r.fault;
        EXPECT_EQ(fdsAfter, fds) << r.fault;
        EXPECT_EQ(tasksAfter, tasks) << r.fault;
    }
}

// The printer grants the session but has no TCP listener. The start must then undo the grant on
// both sides: the context forgets its session ID, and the printer, asked afterwards, reports none.
TEST_F(Faulty, GrantedSessionWithoutStreamIsEnded) {
    TMLXContext *ctx = searchContext(ipv4("127.0.100.23"), 500, 2000);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusSocketErr);
    EXPECT_FALSE(TMLX_IsSessionEstablished(ctx));
    EXPECT_EQ(ctx->sessionID, 0);
    uint8_t info[4] = {};
    uint32_t size = sizeof info;
    ASSERT_EQ(TMLX_Get_Session_Info(ctx, info, &size), kStatusOK);
    // The first two bytes form a big-endian number: 0x01 0x02 would read as 258. Zero means no
    // session.
    EXPECT_EQ(info[0] << 8 | info[1], 0) << "the printer holds no session";
    TMLXTerm(ctx);
}

TEST_F(Faulty, RefusedReplyKeepsTheStreamHalfWayOneClosesIt) {
    TMLXContext *ctx = searchContext(ipv4("127.0.100.10"), 500, 2000);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    uint8_t lun[4];
    // A whole reply with the failure bit ("Rejected": not the session's ID).
    ctx->sessionID++;
    EXPECT_EQ(TMLX_Get_Max_LUN(ctx, lun), kStatusReject);
    // Puts the real ID back; the next command succeeds only with it, and only if the refused reply
    // was read to its end.
    ctx->sessionID--;
    EXPECT_EQ(TMLX_Get_Max_LUN(ctx, lun), kStatusOK) << "the stream is still in step";
    TMLXTerm(ctx);

    // A reply that never ended: the stream is closed, and the next command
    // goes on a new one (where this printer trickles again).
    ctx = searchContext(ipv4("127.0.100.19"), 500, 500);  // trickles
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TMLX_Session_Start(ctx, kOwner), kStatusOK);
    // One byte comes every 400 ms, inside the 500 ms timeout. A timeout that restarted with each
    // byte would not expire here, so this status shows that the limit covers the whole reply.
    EXPECT_EQ(TMLX_Get_Max_LUN(ctx, lun), kStatusTimeout);
    EXPECT_EQ(ctx->tcpCont, nullptr);
    EXPECT_EQ(TMLX_Get_Max_LUN(ctx, lun), kStatusTimeout);
    EXPECT_TRUE(TMLX_IsSessionEstablished(ctx)) << "the session is still ended on release";
    TMLXTerm(ctx);
}

// An empty handler is needed: the default action of SIGUSR2 ends the process, and an ignored
// signal would not interrupt a wait.
extern "C" void ignoreSignal(int) {}

TEST_F(Faulty, SignalsDoNotRestartTheWait) {
    struct sigaction sa {}, old{};
    sa.sa_handler = ignoreSignal;  // no SA_RESTART: every signal interrupts the wait
    sigaction(SIGUSR2, &sa, &old);
    std::atomic<bool> done{false};
    std::atomic<pthread_t> worker{};
    std::atomic<bool> haveWorker{false};
    // A plain int is enough, since the main thread reads it only after joining the signaller.
    int sent = 0;
    std::thread signaller([&] {
        // Gives up after 400 signals (40 s): a wait that each signal restarts
        // would still be running then.
        for (; sent < 400 && !done; sent++) {
            if (haveWorker) pthread_kill(worker.load(), SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    qxStatus st = guarded([&] {
        worker = pthread_self();
        // Set after the handle is stored, so the signaller never uses an empty one.
        haveWorker = true;
        // With a 1500 ms limit and a signal every 100 ms, about 15 signals arrive before the
        // timeout, far below the 400 that count as failure.
        qxStatus s = nicCommand(ipv4("127.0.100.20"), 8, 1500);
        haveWorker = false;
        done = true;
        return s;
    });
    // The signaller must be finished before the old action is restored, or a late SIGUSR2 would
    // meet that action, by default the end of the process.
    signaller.join();
    sigaction(SIGUSR2, &old, nullptr);
    EXPECT_EQ(st, kStatusTimeout);
    EXPECT_LT(sent, 400) << "the exchange outlived the signals";
}

TEST_F(Faulty, CancelEndsEveryWait) {
    struct Row {
        const char *wait;
        std::function<qxStatus()> op;
    };
    // The 120000 ms timeouts are twice the 60 s guard, so none of these waits can end by its own
    // deadline and pass for a cancelled one.
    const Row rows[] = {
        {"TCP reply", [] { return nicCommand(ipv4("127.0.100.20"), 8, 120000); }},
        {"TCP request the printer does not take", [] { return nicCommand(ipv4("127.0.100.21"), 65000, 120000, true); }},
        {"UDP reply", [] { return readDeviceID(ipv4("127.0.100.22"), 120000); }},
        {"unicast search window",
         [] {
             uint32_t a = ipv4("127.0.100.22");
             uint8_t records[256];
             uint32_t size = sizeof records;
             return TMLX_Get_NIC_Info_UC(nullptr, &a, 1, records, &size, 1, 120000);
         }},
        {"pause between open attempts",
         [] {
             targetRec t{};
             t.type = kTargetTypeTMLX;
             t.tmlx.nicInfo.ipAddr = ipv4("127.0.100.14");  // busy: every attempt is refused
             NCCContext *ctx = nullptr;
             qxStatus s = OpenLowerAndNCC(&ctx, &t, 200);
             // The open may report the last refusal instead of the cancel, so the global flag
             // decides. An unexpected success is passed on unchanged and fails the row.
             return s == kStatusOK ? s : qxStatus(qxnet_is_canceled() ? kStatusCanceled : s);
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.wait);
        qxStatus st = guarded([&] {
            std::thread canceller([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(700));
                qxnet_cancel_all();
            });
            qxStatus s = r.op();
            // Joined before returning, so the cancel has been raised by the time guarded() clears
            // it. Otherwise an operation that ended early would let it strike the next row.
            canceller.join();
            return s;
        });
        // The search reports what it found; the others the cancel.
        EXPECT_EQ(st, std::string(r.wait) == "unicast search window" ? kStatusOK : kStatusCanceled) << r.wait;
    }
}

TEST_F(Faulty, CancelStillReleasesThePrinter) {
    targetRec t{};
    t.type = kTargetTypeTMLX;
    t.tmlx.nicInfo.ipAddr = ipv4("127.0.100.10");
    NCCContext *ctx = nullptr;
    ASSERT_EQ(OpenLowerAndNCC(&ctx, &t, 0), kStatusOK);
    // The cancel stays in force through the close below and is reset only afterwards, so the
    // session has to be ended while other calls are being refused.
    qxnet_cancel_all();
    APSearchEntry entries[4];
    uint32_t count = 4;
    EXPECT_EQ(NCC_APSearch(ctx, entries, &count), kStatusCanceled);
    CloseLowerAndNCC(ctx);
    qxnet_cancel_reset();

    // A second context asks the printer itself, so the answer does not depend on what the closed
    // one believed.
    TMLXContext *probe = searchContext(ipv4("127.0.100.10"), 500, 2000);
    ASSERT_NE(probe, nullptr);
    uint8_t info[4] = {};
    uint32_t size = sizeof info;
    ASSERT_EQ(TMLX_Get_Session_Info(probe, info, &size), kStatusOK);
    EXPECT_EQ(info[0] << 8 | info[1], 0) << "the session was ended";
    TMLXTerm(probe);
}

TEST_F(Faulty, CancelBeforeTheSearchStartsIsKept) {
    TMLXContext *ctx = searchContext(0, 500, 2000);
    ASSERT_NE(ctx, nullptr);
    // The cancel comes while the context is known but its search has not
    // published itself yet.
    qx::transport::cancelSearch(ctx);  // what MakePrinterList_Cancel does
    // The search window is 120 s and the guard 30 s, so the call returns in time only if the
    // earlier cancel was remembered. As in the cancel test, a cancelled search still returns
    // kStatusOK.
    qxStatus st = guarded(
        [&] {
            uint32_t a = ipv4("127.0.100.22");
            uint8_t records[256];
            uint32_t size = sizeof records;
            return TMLX_Get_NIC_Info_UC(ctx, &a, 1, records, &size, 1, 120000);
        },
        30);
    EXPECT_EQ(st, kStatusOK);
    TMLXTerm(ctx);
}

TEST_F(Faulty, UnicastAnswerIsTakenAtTheAskedAddress) {
    uint32_t asked = ipv4("127.0.100.30");
    tmlxPrinterListEx *list = nullptr;
    TMLXContext *ctx = searchContext(0, 500, 2000);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(TMLXGetPrinterListUC(ctx, &asked, 1, &list, 1), kStatusOK);
    // An ASSERT, because the next line reads the first entry.
    ASSERT_EQ(list->count, 1u);
    EXPECT_EQ(list->printers[0].nicInfo.ipAddr, asked);
    TMLXDisposePrinterListEx(list);
    TMLXTerm(ctx);
}

// An NCC side that answers every command with an empty document.
class EmptyAnswers : public qxsim::NccHandler {
public:
    std::optional<std::vector<uint8_t>> handle(qxsim::PrinterState &, const uint8_t *req, size_t len,
                                               const qxsim::PeerId &) override {
        std::vector<uint8_t> r(20, 0);
        // Copies exactly the 10 characters into bytes 2 to 11, without the terminating null.
        std::memcpy(&r[2], "SRC80;100;", 10);
        // Echoes the first two request bytes. Both assignments hang on the length check, so a
        // shorter request leaves them zero.
        if (len >= 2) r[12] = req[0], r[13] = req[1];
        r[15] = 1;  // qlength 1: the status word only
        return r;
    }
};

TEST(EmptyDocument, HasAStatusOfItsOwn) {
    uint32_t addr = ipv4("127.0.100.40");
    qxsim::PrinterState p = qxsim::defaultPrinter(0, addr);
    p.commandSets = "QXPL,NCC";
    // This simulator runs inside the test process, since a custom handler object cannot be handed
    // to a separate one. The simulator takes ownership of the handler.
    qxsim::Simulator sim({p}, qxsim::Faults{}, std::make_unique<EmptyAnswers>(), kTMLXPort);
    std::string err;
    // Listening starts before the client sends anything, and a failure returns while there is no
    // thread yet to join.
    ASSERT_TRUE(sim.listen(false, err)) << err;
    std::atomic<bool> stop{false};
    std::thread server([&] { sim.run(stop); });
    targetRec t{};
    t.type = kTargetTypeTMLX;
    t.tmlx.nicInfo.ipAddr = addr;
    nccParam param{};
    // Must stay an EXPECT: an ASSERT would return past the join, and destroying a joinable
    // std::thread terminates the process.
    EXPECT_EQ(GetNCCParameter(&t, &param, kNCCInfoCurrentBasic), kStatusEmptyDocument);
    stop = true;
    server.join();
}

}  // namespace
