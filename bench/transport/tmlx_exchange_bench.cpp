// SPDX-License-Identifier: Apache-2.0
// One UDP command and one TCP NIC command exchange against the simulator on
// loopback. Run with QXNET_BIN_DIR set to the build directory.
#include "netns/netns_fixture.h"

#include <qxnet/tmlx.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace {

qxtest::SimProcess *gSim = nullptr;
const char *kAddr = "127.0.40.2";
// The bytes after 'B' are all zero, as the initializer does not name them.
const uint8_t kOwner[kTMLXOwnerSize] = {'B', 0};

// Gives a new context for the simulated printer, or null when it cannot be opened. The caller ends
// it with TMLXTerm.
TMLXContext *open() {
    TMLXContext *ctx = nullptr;
    if (TMLXInit(&ctx, qxtest::ipv4(kAddr), kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return nullptr;
    return ctx;
}

void BM_UdpVersionInfo(benchmark::State &state) {
    TMLXContext *ctx = open();
    char buf[128];
    for (auto _ : state) {
        // The size is passed by address and set again for each exchange, so every call is offered
        // the full buffer.
        uint32_t n = sizeof buf;
        if (TMLX_Get_Version_Info(ctx, buf, &n) != kStatusOK) state.SkipWithError("udp exchange failed");
    }
    TMLXTerm(ctx);
}
// Real time is what counts here: an exchange mostly waits for the simulator, and CPU time would
// leave that wait out.
BENCHMARK(BM_UdpVersionInfo)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpNicCommand(benchmark::State &state) {
    TMLXContext *ctx = open();
    // The session is opened and closed outside the loop, so the figure is for exchanges within a
    // running session.
    if (TMLX_Session_Start(ctx, kOwner) != kStatusOK) {
        state.SkipWithError("no session");
        TMLXTerm(ctx);
        return;
    }
    uint8_t cmd[64] = {'N', 'C', 'C'}, reply[256];
    for (auto _ : state) {
        uint32_t cs = sizeof cmd, rs = sizeof reply;
        // The simulator's NCC side is not there yet: a whole exchange answered "Not Supported".
        qxStatus st = TMLX_NIC_Cmd(ctx, cmd, &cs, reply, &rs);
        if (st != kStatusOK && st != kStatusNotSupport) state.SkipWithError("tcp exchange failed");
    }
    TMLX_Session_End(ctx);
    TMLXTerm(ctx);
}
BENCHMARK(BM_TcpNicCommand)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TcpDataWrite(benchmark::State &state) {
    TMLXContext *ctx = open();
    if (TMLX_Session_Start(ctx, kOwner) != kStatusOK) {
        state.SkipWithError("no session");
        TMLXTerm(ctx);
        return;
    }
    uint8_t data[64] = {};
    uint8_t back[64];
    for (auto _ : state) {
        uint32_t n = sizeof data, m = sizeof back;
        // One iteration is a write followed by a read, so the reported time covers both calls. A
        // failed write skips the read.
        if (TMLX_Data_Write(ctx, data, &n) != kStatusOK || TMLX_Data_Read(ctx, back, &m) != kStatusOK)
            state.SkipWithError("tcp exchange failed");
    }
    TMLX_Session_End(ctx);
    TMLXTerm(ctx);
}
BENCHMARK(BM_TcpDataWrite)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// The simulator has to be up before the benchmarks run. It is a local of main, so it outlives them
// all.
int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    qxtest::SimProcess sim;
    std::string err;
    if (!sim.start({"--printers", "1", "--base", kAddr}, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    gSim = &sim;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
