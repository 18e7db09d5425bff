// SPDX-License-Identifier: Apache-2.0
// Printer searches with 128 simulated printers:
//   tmlx_search_bench netns     broadcast search in network namespaces made
//                               here, 64 printers behind each of two host
//                               interfaces (needs root);
//   tmlx_search_bench unicast   unicast search of 128 loopback printers.
// Each run prints the printers found, wall time and CPU time of the search;
// peak RSS of this process at the end. QXNET_BIN_DIR: the build directory.
#include "netns/netns_fixture.h"

#include <qxnet/tmlx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Shared by the simulator set-up and the report, so the "of 128" printed always matches the number
// of printers configured.
constexpr int kPrinters = 128;

// User plus system time of all threads of this process. Child processes are not included.
double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// A high-water mark, in KiB on Linux. It covers the whole life of the process, set-up included,
// and never falls between runs.
long peakRssKiB() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

struct Run {
    uint32_t found;
    double wallMs, cpuMs;
};

// Times one search, which returns the number of printers it found. The CPU readings lie outside
// the two wall clock readings, so getrusage does not add to the wall time.
template <typename F>
Run measure(F &&search) {
    double c0 = cpuSeconds();
    auto t0 = std::chrono::steady_clock::now();
    uint32_t found = search();
    auto t1 = std::chrono::steady_clock::now();
    return {found, std::chrono::duration<double, std::milli>(t1 - t0).count(), (cpuSeconds() - c0) * 1000};
}

// Needs at least one run, because the median indexes into the sorted values. Main guarantees that
// by raising the run count to 1 or more.
void report(const char *what, std::vector<Run> runs) {
    for (size_t i = 0; i < runs.size(); i++)
        std::printf("%s run %zu: found %u, wall %.1f ms, cpu %.1f ms\n", what, i + 1, runs[i].found, runs[i].wallMs,
                    runs[i].cpuMs);
    auto median = [&](auto key) {
        std::vector<double> v;
        for (auto &r : runs) v.push_back(key(r));
        std::sort(v.begin(), v.end());
        // With the default 10 runs this is index 5, the sixth smallest value.
        return v[v.size() / 2];
    };
    // Starts at the full count, so the minimum drops below 128 as soon as a single run misses a
    // printer.
    uint32_t minFound = kPrinters;
    for (auto &r : runs) minFound = std::min(minFound, r.found);
    std::printf("%s: runs %zu, found min %u of %d, median wall %.1f ms, median cpu %.1f ms, peak rss %ld KiB\n",
                what, runs.size(), minFound, kPrinters, median([](const Run &r) { return r.wallMs; }),
                median([](const Run &r) { return r.cpuMs; }), peakRssKiB());
}

int unicast(int runs) {
    qxtest::SimProcess sim;
    std::string err;
    if (!sim.start({"--printers", std::to_string(kPrinters), "--base", "127.0.41.2"}, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::vector<uint32_t> addrs;
    for (int i = 0; i < kPrinters; i++) addrs.push_back(qxtest::ipv4("127.0.41.2") + uint32_t(i));
    std::vector<Run> out;
    // The bound is inclusive to make room for the discarded run 0: with runs = 10 there are 11
    // searches and 10 results.
    for (int r = 0; r <= runs; r++) {
        Run run = measure([&] {
            nicInfoV4Rec recs[kTMLXPrinterMax];
            // Goes in as the capacity in bytes and comes back as the bytes filled, which the
            // division below turns into a number of printers.
            uint32_t size = sizeof recs;
            if (TMLX_Get_NIC_Info_UC(nullptr, addrs.data(), uint32_t(addrs.size()), recs, &size, 1, 0) != kStatusOK)
                return 0u;
            return size / uint32_t(sizeof(nicInfoV4Rec));
        });
        if (r > 0) out.push_back(run);  // the first run warms up
    }
    report("unicast", out);
    return 0;
}

// Returns 77 when namespaces cannot be used here, which keeps that case apart from the 1 of a
// failed set-up.
int netns(int runs) {
    std::string why;
    if (!qxtest::canUseNetns(why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 77;
    }
    qxtest::NetnsLab lab;
    std::string host = lab.addNamespace("h");
    std::string br0 = lab.addBridge("a"), br1 = lab.addBridge("b");
    if (host.empty() || br0.empty() || br1.empty() || !lab.connect(host, "eth0", "198.18.1.1/24", br0) ||
        !lab.connect(host, "eth1", "198.18.2.1/24", br1)) {
        std::fprintf(stderr, "namespace set-up failed\n");
        return 1;
    }
    std::string json = R"({"printers":[)";
    for (int i = 0; i < kPrinters; i++) {
        int net = 1 + i % 2, hostPart = 10 + i / 2;
        std::string ip = "198.18." + std::to_string(net) + "." + std::to_string(hostPart);
        std::string name = "p";
        name += std::to_string(i);
        std::string ns = lab.addNamespace(name);
        if (ns.empty() || !lab.connect(ns, "eth0", ip + "/24", net == 1 ? br0 : br1)) {
            std::fprintf(stderr, "printer namespace %d failed\n", i);
            return 1;
        }
        char mac[18];
        // The index fills the last two bytes, so each printer has its own address; printer 127
        // gets 02:00:00:00:00:7f. The 17 characters and the NUL fill mac exactly.
        std::snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", i >> 8, i & 0xFF);
        json += std::string(i ? "," : "") + R"({"netns":")" + ns + R"(","nics":[{"mac":")" + mac +
                R"(","ip":")" + ip + R"("}]})";
    }
    json += "]}";
    std::string path = "/tmp/" + host + ".json";
    std::ofstream(path) << json;
    qxtest::SimProcess sim;
    std::string err;
    bool started = sim.start({"--config", path}, err);
    // The file is removed whether or not the start succeeded, so start must not return before the
    // simulator has read it.
    unlink(path.c_str());
    if (!started) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 1;
    }
    std::vector<Run> out;
    // A Linux socket belongs to the namespace in which it is created, so the context has to be
    // opened inside this callback and not before it.
    bool ok = lab.runIn(host, [&] {
        for (int r = 0; r < runs; r++) {
            // Opening and closing the context is part of the measured time. Unlike the unicast
            // mode, no run is discarded, so the first one counts too.
            out.push_back(measure([] {
                TMLXContext *ctx = nullptr;
                if (TMLXInit(&ctx, 0, kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return 0u;
                tmlxPrinterList *list = nullptr;
                uint32_t n = 0;
                // The count is copied out before the list is disposed of. It stays 0 when the
                // search fails, so a failed run shows up in the reported minimum.
                if (TMLXGetPrinterList(ctx, &list, 2) == kStatusOK && list) n = list->count;
                TMLXDisposePrinterList(list);
                TMLXTerm(ctx);
                return n;
            }));
        }
    });
    if (!ok) {
        std::fprintf(stderr, "could not enter the host namespace\n");
        return 1;
    }
    report("netns broadcast", out);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::string mode = argc > 1 ? argv[1] : "unicast";
    // atoi gives 0 for text that is not a number, which max turns into a single run.
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    if (mode == "unicast") return unicast(runs);
    if (mode == "netns") return netns(runs);
    std::fprintf(stderr, "usage: tmlx_search_bench unicast|netns [runs]\n");
    return 2;
}
