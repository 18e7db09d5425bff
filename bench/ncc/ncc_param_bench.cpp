// SPDX-License-Identifier: Apache-2.0
// Whole one-call operations against an in-process simulated printer on
// loopback: GetNCCParameter (open, current settings, close) and
// SetNCCParameter, with the datagrams and TCP exchanges the printer saw
// per call.
#include <qxnet/ncc.h>

#include "ncc_server.h"
#include "ncc_tmlx.h"
#include "sim_core.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Runs a simulated printer on its own thread for as long as the object lives. The thread works on
// sim and stop through this, so the destructor has to join it before any member is destroyed.
struct Bench {
    std::unique_ptr<qxsim::Simulator> sim;
    std::atomic<bool> stop{false};
    std::thread server;
    std::shared_ptr<qxsim::NccPrinter> ncc;
    uint32_t addr = 0;

    explicit Bench(const char *address) {
        in_addr a{};
        inet_pton(AF_INET, address, &a);
        addr = ntohl(a.s_addr);
        qxsim::PrinterState p = qxsim::defaultPrinter(0, addr);
        uint8_t wired[6] = {2, 0, 0, 0, 0, 1}, wireless[6] = {2, 0, 0, 0, 1, 1};
        ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        auto handler = std::make_unique<qxsim::NccTmlxHandler>();
        handler->add(addr, ncc);
        std::vector<qxsim::PrinterState> printers{p};
        sim = std::make_unique<qxsim::Simulator>(std::move(printers), qxsim::Faults{}, std::move(handler), kTMLXPort);
        std::string err;
        // Listening is set up before the thread starts, so a failure aborts here with no running
        // thread to join.
        if (!sim->listen(false, err)) std::abort();
        server = std::thread([this] { sim->run(stop); });
    }
    ~Bench() {
        // The flag must be set before the join, because run is handed it as its signal to return
        // and the join waits for that return.
        stop = true;
        server.join();
    }
    // The simulator thread updates the counters after it answered.
    qxsim::Stats counters() {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return sim->printers()[0].stats;
    }
};

// Turns two counter snapshots into per-call averages: 800 more datagrams over 100 iterations give
// 8 datagrams/call.
void report(benchmark::State &state, Bench &b, const qxsim::Stats &before, const qxsim::Stats &after) {
    double calls = double(state.iterations());
    state.counters["datagrams/call"] = double(after.datagrams - before.datagrams) / calls;
    state.counters["tcp/call"] = double(after.tcpExchanges - before.tcpExchanges) / calls;
    (void)b;
}

void BM_GetNCCParameter(benchmark::State &state) {
    Bench b("127.0.28.2");
    auto target = std::make_unique<targetRec>();
    target->type = kTargetTypeTMLX;
    target->tmlx.nicInfo.ipAddr = b.addr;
    auto param = std::make_unique<nccParam>();
    // The first call learns the device ID; later ones reuse it, as a host's
    // printer list does.
    if (GetNCCParameter(target.get(), param.get(), 0) != 0) state.SkipWithError("first get failed");
    // The snapshot follows the first call, so that call's traffic stays out of the averages, and
    // the sleep in counters() falls outside the timed loop.
    auto before = b.counters();
    for (auto _ : state) {
        if (GetNCCParameter(target.get(), param.get(), 0) != 0) state.SkipWithError("get failed");
    }
    report(state, b, before, b.counters());
}

void BM_SetNCCParameter(benchmark::State &state) {
    Bench b("127.0.28.3");
    auto target = std::make_unique<targetRec>();
    target->type = kTargetTypeTMLX;
    target->tmlx.nicInfo.ipAddr = b.addr;
    auto current = std::make_unique<nccParam>();
    if (GetNCCParameter(target.get(), current.get(), 0) != 0) state.SkipWithError("get failed");
    // Starting from the printer's current settings leaves the SSID and the channel as the only
    // fields edited here.
    auto wanted = std::make_unique<nccParam>(*current);
    std::strcpy(wanted->dataWIRELESS.data80211.szSSID, "bench-net");
    wanted->dataWIRELESS.data80211.lCh = 11;
    // Needs both records, with the edits already made. It runs once before the loop, so the timed
    // calls do not include this preparation.
    SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    auto before = b.counters();
    for (auto _ : state) {
        if (SetNCCParameter(target.get(), wanted.get(), 0) != 0) state.SkipWithError("set failed");
    }
    report(state, b, before, b.counters());
}

}  // namespace

// The library enters the function anew for each repetition, so each one builds and joins its own
// simulator at the same address.
BENCHMARK(BM_GetNCCParameter)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SetNCCParameter)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
