// SPDX-License-Identifier: Apache-2.0
// Library calls against their raw baselines, interleaved in one run: each
// pair times the library call and its baseline back to back (the order
// alternating), and the table gives the medians and the median of the
// per-pair ratios, so that a machine whose speed drifts moves both.
//
//   ratios                 the whole table
//   ratios --only NAME N   NAME's library call (or NAME.base, its baseline)
//                          N times and nothing else: for instruction counts
//                          (valgrind --tool=callgrind --toggle-collect=...).
//
// A simulated printer (the simulator's core and NCC side) runs on a thread
// of this process at 127.0.120.2. Run it in a private network namespace.
#include <qxnet/ncc.h>
#include <qxnet/tagdoc.h>
#include <qxnet/tmlx.h>

#include "ncc_server.h"
#include "ncc_tmlx.h"
#include "sim_core.h"

#include <pugixml.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char *kPrinterAddress = "127.0.120.2";

std::string load(const char *name) {
    std::ifstream in(std::string(QXNET_TAGDOC_DATA) + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The same bytes for pugixml, with the element name "802.11" (not an XML
// name) renamed to one of the same length.
std::string renamed(std::string doc) {
    for (size_t at; (at = doc.find("802.11")) != std::string::npos;) doc[at] = 'x';
    return doc;
}

// One pugixml parse of the whole document, tree built and freed.
__attribute__((noinline)) bool pugiParse(const std::string &doc) {
    pugi::xml_document d;
    return d.load_buffer(doc.data(), doc.size()).status == pugi::status_ok;
}

// The printer: the simulator's core with its NCC side, served on a thread.
struct Printer {
    std::unique_ptr<qxsim::Simulator> sim;
    std::atomic<bool> stop{false};
    std::thread server;
    uint32_t addr = 0;

    Printer() {
        in_addr a{};
        inet_pton(AF_INET, kPrinterAddress, &a);
        addr = ntohl(a.s_addr);
        qxsim::PrinterState p = qxsim::defaultPrinter(0, addr);
        uint8_t wired[6] = {2, 0, 0, 0, 0, 1}, wireless[6] = {2, 0, 0, 0, 1, 1};
        auto ncc = std::make_shared<qxsim::NccPrinter>("QX 1000", wired, wireless);
        auto handler = std::make_unique<qxsim::NccTmlxHandler>();
        handler->add(addr, ncc);
        std::vector<qxsim::PrinterState> printers{p};
        sim = std::make_unique<qxsim::Simulator>(std::move(printers), qxsim::Faults{}, std::move(handler),
                                                 kTMLXPort);
        std::string err;
        if (!sim->listen(false, err)) {
            std::fprintf(stderr, "cannot listen at %s: %s (run in a private network namespace)\n", kPrinterAddress,
                         err.c_str());
            std::exit(1);
        }
        server = std::thread([this] { sim->run(stop); });
    }
    ~Printer() {
        stop = true;
        server.join();
    }
};

// Raw UDP round trips to the printer: a version-information request built
// by hand on one socket, the reply read whole.
struct RawUdp {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    uint16_t pid = 0;
    explicit RawUdp(uint32_t addr) {
        to.sin_family = AF_INET;
        to.sin_port = htons(kTMLXPort);
        to.sin_addr.s_addr = htonl(addr);
    }
    ~RawUdp() { close(fd); }
    __attribute__((noinline)) bool roundTrip() {
        uint8_t req[16];
        TMLX_SetPacketHeader(req, "TMLX", kCmdSetPrinter | 0x00, 0, pid++, 0, 0);
        if (sendto(fd, req, sizeof req, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != sizeof req)
            return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) != 1) return false;
        uint8_t reply[2048];
        return recv(fd, reply, sizeof reply, 0) >= 16;
    }
};

// A raw TCP connection to the printer, made and closed.
__attribute__((noinline)) bool rawConnect(uint32_t addr) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kTMLXPort);
    to.sin_addr.s_addr = htonl(addr);
    bool ok = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0;
    close(fd);
    return ok;
}

struct Case {
    std::string name, what, base;
    std::function<bool()> lib, baseline;
    int pairs;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

using Clock = std::chrono::steady_clock;

double timeOnce(const std::function<bool()> &f, bool &ok) {
    auto t0 = Clock::now();
    ok = f() && ok;
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

void runCase(const Case &c) {
    bool ok = true;
    for (int i = 0; i < std::max(3, c.pairs / 20); ++i) {  // warm-up
        timeOnce(c.lib, ok);
        timeOnce(c.baseline, ok);
    }
    std::vector<double> lib, base, ratio;
    for (int i = 0; i < c.pairs; ++i) {
        double a, b;
        if (i & 1) {
            b = timeOnce(c.baseline, ok);
            a = timeOnce(c.lib, ok);
        } else {
            a = timeOnce(c.lib, ok);
            b = timeOnce(c.baseline, ok);
        }
        lib.push_back(a);
        base.push_back(b);
        ratio.push_back(a / b);
    }
    std::printf("%-24s %10.2f %10.2f %8.2fx  %s / %s%s\n", c.name.c_str(), median(lib), median(base), median(ratio),
                c.what.c_str(), c.base.c_str(), ok ? "" : "  (FAILED CALLS)");
}

}  // namespace

int main(int argc, char **argv) {
    // pugixml allocates and frees its tree for every parse: keep glibc from
    // giving that memory back (trimming, mmap) between parses.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TOP_PAD, 16 << 20);

    const std::string current = load("current_basic.xml"), avail = load("capability_basic.xml"),
                      aps = load("apsearch_64.xml"), aps128 = load("apsearch_128.xml"), aps255 = load("apsearch_255.xml");
    const std::string currentP = renamed(current), availP = renamed(avail), apsP = renamed(aps),
                      aps128P = renamed(aps128), aps255P = renamed(aps255);
    static nccParam param;
    static nccRange range;
    static APSearchEntry apList[255];

    Printer printer;
    RawUdp raw(printer.addr);
    TMLXContext *ctx = nullptr;
    if (TMLXInit(&ctx, printer.addr, kTMLXPort, kCmdSetPrinter, true) != kStatusOK) return 1;
    auto target = std::make_unique<targetRec>();
    target->type = kTargetTypeTMLX;
    target->tmlx.nicInfo.ipAddr = printer.addr;
    auto record = std::make_unique<nccParam>();
    // The first call learns the device ID; later ones reuse it, as a host's list does.
    if (GetNCCParameter(target.get(), record.get(), 0) != 0) {
        std::fprintf(stderr, "GetNCCParameter failed\n");
        return 1;
    }

    std::vector<Case> cases = {
        {"current_basic", "GetCurrentBasicParamFromTagDoc", "pugixml",
         [&] { return GetCurrentBasicParamFromTagDoc(current.c_str(), current.size() + 1, &param, sizeof param) == 0; },
         [&] { return pugiParse(currentP); }, 2000},
        {"capability_basic", "GetAvailBasicParamFromTagDoc", "pugixml",
         [&] { return GetAvailBasicParamFromTagDoc(avail.c_str(), avail.size() + 1, &range, sizeof range) == 0; },
         [&] { return pugiParse(availP); }, 2000},
        {"apsearch_64", "GetAPSearchFromTagDoc (64 APs)", "pugixml",
         [&] {
             uint64_t n = 64;
             return GetAPSearchFromTagDoc(aps.c_str(), aps.size() + 1, apList, &n) == 0 && n == 64;
         },
         [&] { return pugiParse(apsP); }, 1000},
        {"apsearch_128", "GetAPSearchFromTagDoc (128 APs)", "pugixml",
         [&] {
             uint64_t n = 128;
             return GetAPSearchFromTagDoc(aps128.c_str(), aps128.size() + 1, apList, &n) == 0 && n == 128;
         },
         [&] { return pugiParse(aps128P); }, 500},
        {"apsearch_255", "GetAPSearchFromTagDoc (255 APs)", "pugixml",
         [&] {
             uint64_t n = 255;
             return GetAPSearchFromTagDoc(aps255.c_str(), aps255.size() + 1, apList, &n) == 0 && n == 255;
         },
         [&] { return pugiParse(aps255P); }, 250},
        {"udp_command", "TMLX_Get_Version_Info", "raw UDP round trip",
         [&] {
             char buf[256];
             uint32_t n = sizeof buf;
             return TMLX_Get_Version_Info(ctx, buf, &n) == kStatusOK;
         },
         [&] { return raw.roundTrip(); }, 3000},
        {"ncc_get", "GetNCCParameter", "8 raw UDP round trips",
         [&] { return GetNCCParameter(target.get(), record.get(), 0) == 0; },
         [&] {
             bool ok = true;
             for (int i = 0; i < 8; ++i) ok = raw.roundTrip() && ok;
             return ok;
         },
         600},
        {"ncc_get_connect", "GetNCCParameter", "8 raw UDP round trips + a TCP connect",
         [&] { return GetNCCParameter(target.get(), record.get(), 0) == 0; },
         [&] {
             bool ok = rawConnect(printer.addr);
             for (int i = 0; i < 8; ++i) ok = raw.roundTrip() && ok;
             return ok;
         },
         600},
    };

    if (argc == 4 && std::strcmp(argv[1], "--only") == 0) {
        std::string name = argv[2];
        bool base = name.size() > 5 && name.compare(name.size() - 5, 5, ".base") == 0;
        if (base) name.resize(name.size() - 5);
        int n = std::atoi(argv[3]);
        for (const Case &c : cases) {
            if (c.name != name) continue;
            bool ok = true;
            for (int i = 0; i < n; ++i) ok = (base ? c.baseline() : c.lib()) && ok;
            TMLXTerm(ctx);
            return ok ? 0 : 1;
        }
        std::fprintf(stderr, "no case %s\n", name.c_str());
        return 2;
    }

    std::printf("%-24s %10s %10s %9s  %s\n", "case", "lib_us", "base_us", "ratio", "library call / baseline");
    for (const Case &c : cases) runCase(c);
    TMLXTerm(ctx);
    return 0;
}
