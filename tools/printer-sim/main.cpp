// qxnet-printer-sim: simulated printers on loopback or in network namespaces.
#include "ncc_tmlx.h"
#include "sim_core.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: qxnet-printer-sim [--printers N] [--base ADDR] [--bind-any]\n"
                 "         [--netns NS[,NS...]] [--config FILE.json] [--fault SPEC] [--port P]\n"
                 "         [--seed N] [--stats]\n"
                 "  SPEC: drop=0.3,skip=3,delay=200ms,split=3,gap=5ms,close,magic,word,length,busy,silent\n");
}

bool gPrintStats = false;

void onSignal(int sig, qxsim::Simulator &sim) {
    if (sig == SIGUSR1) {
        std::fputs(sim.statsText().c_str(), stdout);
        std::fflush(stdout);
    }
}

std::atomic<bool> gStop{false};

void onStopSignal(int sig, qxsim::Simulator &sim) {
    if (sig == SIGTERM || sig == SIGINT) gStop = true;
    onSignal(sig, sim);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t count = 1, base = 0x7F000002, seed = 1;
    uint16_t port = qxsim::kPort;
    bool bindAny = false, countGiven = false;
    std::string config, faultSpec, netnsList;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--printers") {
            long n = std::strtol(value().c_str(), nullptr, 10);
            if (n < 1 || n > 4096) {
                std::fprintf(stderr, "qxnet-printer-sim: --printers wants 1..4096\n");
                return 2;
            }
            count = uint32_t(n);
            countGiven = true;
        } else if (a == "--base") {
            if (!qxsim::parseIP(value(), base)) {
                std::fprintf(stderr, "qxnet-printer-sim: bad --base\n");
                return 2;
            }
        } else if (a == "--bind-any") {
            bindAny = true;
        } else if (a == "--netns") {
            netnsList = value();
        } else if (a == "--config") {
            config = value();
        } else if (a == "--fault") {
            faultSpec = value();
        } else if (a == "--port") {
            port = uint16_t(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--seed") {
            seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--stats") {
            gPrintStats = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }

    std::string err;
    qxsim::Faults faults;
    std::vector<qxsim::PrinterState> printers;
    if (!config.empty() && !qxsim::loadConfig(config, printers, faults, err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        return 2;
    }
    if (!faultSpec.empty() && !qxsim::parseFaults(faultSpec, faults, err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        return 2;
    }
    if (printers.empty() || countGiven) {
        for (uint32_t i = uint32_t(printers.size()); i < count; i++)
            printers.push_back(qxsim::defaultPrinter(i, base + i));
    }
    if (!netnsList.empty()) {
        size_t i = 0, start = 0;
        while (start <= netnsList.size() && i < printers.size()) {
            size_t comma = netnsList.find(',', start);
            if (comma == std::string::npos) comma = netnsList.size();
            printers[i++].netns = netnsList.substr(start, comma - start);
            start = comma + 1;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

    qxsim::Simulator sim(std::move(printers), faults, std::make_unique<qxsim::NccTmlxHandler>(), port, seed);
    if (!sim.listen(bindAny, err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        return 1;
    }
    std::string line = "ready";
    for (const auto &a : sim.addresses()) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    sim.run(gStop, sfd, onStopSignal);
    if (gPrintStats) {
        std::fputs(sim.statsText().c_str(), stdout);
        std::fflush(stdout);
    }
    close(sfd);
    return 0;
}
