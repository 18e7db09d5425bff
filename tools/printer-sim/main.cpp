// SPDX-License-Identifier: Apache-2.0
// qxnet-printer-sim: simulated printers on loopback or in network namespaces.
#include "ipp_side.h"
#include "ncc_config.h"
#include "ncc_tmlx.h"
#include "setup_server.h"
#include "sim_core.h"
#include "state_file.h"

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// Shown by both help() and usageError(), so an option added to the loop in main() needs an entry
// here as well as in the long text.
const char kUsage[] =
    "usage: qxnet-printer-sim [--printers N] [--base ADDR] [--bind-any] [--netns NS[,NS...]]\n"
    "         [--config FILE.json] [--state FILE.json] [--fault SPEC] [--ncc-fault SPEC]\n"
    "         [--scan-ms MS] [--lan-delay-ms MS] [--port P] [--seed N] [--stats]\n"
    "         [--setup] [--setup-port P] [--setup-version V] [--setup-fault SPEC]\n"
    "         [--ipp [--ipp-spool DIR]] [--help] [--version]\n";

// The long text is itself a printf format: its two %s take the NCC and the setup fault words in
// that order, and a literal percent sign in it would have to be doubled.
void help() {
    std::printf("%s", kUsage);
    std::printf(
        "\n"
        "Simulated printers answering TMLX (UDP and TCP) and NCC on port 8611 of their addresses.\n"
        "\n"
        "Options:\n"
        "  --printers N        N printers (1..4096; default 1, or the config's printers)\n"
        "  --base ADDR         address of the first default printer (default 127.0.0.2)\n"
        "  --bind-any          listen on 0.0.0.0 instead of each printer's address\n"
        "  --netns NS,...      listen inside these network namespaces, one per printer\n"
        "  --config FILE       printers and switches from a JSON file\n"
        "  --state FILE        keep the printers' settings in FILE across runs\n"
        "  --fault SPEC        TMLX fault switches for every printer\n"
        "  --ncc-fault SPEC    NCC fault switches for every printer\n"
        "  --scan-ms MS        time an AP search takes (default 3000)\n"
        "  --lan-delay-ms MS   delay before an enableLAN change shows (default 0)\n"
        "  --port P            port to serve (default 8611)\n"
        "  --seed N            seed of the drop fault's random choice (default 1)\n"
        "  --stats             print the counters at exit\n"
        "  --setup             every printer in cableless-setup mode: an HTTPS setup server\n"
        "                      on its address, no TMLX until it is handed a network\n"
        "  --setup-port P      port of the setup servers (default 443)\n"
        "  --setup-version V   version the setup servers report (0x10F, 0x110, 0x111, 0x200)\n"
        "  --setup-fault SPEC  setup server faults for every printer in setup mode\n"
        "  --ipp               an IPP Everywhere printer (ippeveprinter, package\n"
        "                      cups-ipp-utils) beside each printer, on port 631 of its address;\n"
        "                      it announces nothing over DNS-SD\n"
        "  --ipp-spool DIR     keep the jobs they receive in DIR/ADDR/\n"
        "  -h, --help          this text\n"
        "  --version           version and licence\n"
        "\n"
        "TMLX fault words (--fault, \"faults\"):\n"
        "    drop=SHARE, skip=N, delay=MSms, split=BYTES, gap=MSms, close, magic, word,\n"
        "    length, busy, silent, trickle=MSms, tcp-silent, noread, oversize,\n"
        "    no-tcp, keep-session, mute=CODE\n"
        "NCC fault words (--ncc-fault, \"nccFaults\"):\n"
        "    %s\n"
        "Setup server fault words (--setup-fault, \"setup\": {\"faults\"}), N = request number:\n"
        "    %s\n"
        "\n"
        "Config keys: at the top \"printers\", \"faults\" and the NCC keys as defaults for\n"
        "every printer; per printer \"address\", \"netns\", \"mfg\", \"model\", \"cmd\", \"soj\",\n"
        "\"serial\", \"ipp\" (false: none beside it with --ipp), \"version\", \"nics\" [{\"wireless\", \"mac\", \"ip\"}], \"faults\", \"extra\"\n"
        "{\"profile\": \"wired-only\"} and the NCC keys \"nccFaults\", \"scanMs\", \"enableLANDelayMs\",\n"
        "\"accessPoints\" [{\"ssid\", \"bssid\", \"channel\", \"signal\", \"security\":\n"
        "none|wep|wpa|wpa2|mixed, \"wpaCiphers\", \"wpa2Ciphers\"}], \"ssid\", \"psk\", \"wireless\" (on|off,\n"
        "the wireless interface), \"lanSwitch\" (false: no enableLAN, each interface by its ifenable) and \"status\"\n"
        "{\"code\", \"setup\", \"sigLevel\", \"txLevel\", \"model\"}, and \"setup\" {\"address\", \"port\",\n"
        "\"version\", \"faults\"} for a printer in cableless-setup mode. A printer's own key replaces the\n"
        "default; --ncc-fault adds to the top \"nccFaults\"; --scan-ms and --lan-delay-ms replace the\n"
        "top keys.\n"
        "\n"
        "Prints \"ready ADDR...\" once it listens. SIGUSR1 prints \"stats ADDR udp=N tcp=M\" per\n"
        "printer; SIGTERM or SIGINT end it (settings are written to the state file first).\n"
        "Exit status: 0 done, 1 cannot listen or write the state, 2 bad command line, config or state.\n"
        "See docs/simulator.md.\n",
        qxsim::kNccFaultHelp, qxsim::kSetupFaultHelp);
}

// For a command line that cannot be understood: the reason is followed by the usage lines. It does
// not return, so callers can go on as if their check had passed.
[[noreturn]] void usageError(const std::string &why) {
    std::fprintf(stderr, "qxnet-printer-sim: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// Same exit status as usageError() but without the usage text, so that a bad value, config or
// state file shows as one line.
[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "qxnet-printer-sim: %s\n", why.c_str());
    std::exit(2);
}

bool gPrintStats = false;
// The setup servers by printer index (none for printers not in setup mode).
std::vector<std::unique_ptr<qxsim::SetupServer>> gSetupServers;

// One line per printer; a printer in setup mode adds its setup counters.
std::string statsText(qxsim::Simulator &sim) {
    // Pairs the simulator's lines with `gSetupServers` by position, which relies on one line per
    // printer in printer order. If the second of two printers is in setup mode, the first line is
    // copied as it is and the second gains the setup counters before its newline.
    std::string in = sim.statsText(), out;
    size_t start = 0, index = 0;
    while (start < in.size()) {
        size_t end = in.find('\n', start);
        // A last line without a newline still counts.
        if (end == std::string::npos) end = in.size();
        out += in.substr(start, end - start);
        if (index < gSetupServers.size() && gSetupServers[index]) out += gSetupServers[index]->statsText();
        out += "\n";
        start = end + 1;
        ++index;
    }
    return out;
}

// Handed to sim.run() with the signal descriptor instead of being installed as a signal handler,
// which is why it can take the simulator as an argument.
void onSignal(int sig, qxsim::Simulator &sim) {
    if (sig == SIGUSR1) {
        std::fputs(statsText(sim).c_str(), stdout);
        // stdout is fully buffered when it is a pipe, so without the flush a reader would not see
        // the counters until much later.
        std::fflush(stdout);
    }
}

std::atomic<bool> gStop{false};

void onStopSignal(int sig, qxsim::Simulator &sim) {
    if (sig == SIGTERM || sig == SIGINT) gStop = true;
    onSignal(sig, sim);
}

// Accepts a whole decimal number up to one hour. strtoul takes "-5" and wraps it to a huge value,
// so the sign is refused by itself; "12x" fails because parsing stops at the "x".
uint32_t milliseconds(const std::string &option, const std::string &text) {
    char *end = nullptr;
    unsigned long n = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || text[0] == '-' || *end != 0 || n > 3600000) usageError(option + " wants 0..3600000");
    return uint32_t(n);
}

}  // namespace

int main(int argc, char **argv) {
    uint32_t count = 1, base = 0x7F000002, seed = 1;
    uint16_t port = qxsim::kPort;
    bool bindAny = false, countGiven = false;
    std::string config, statePath, faultSpec, nccFaultSpec, netnsList;
    // Optional, so that an explicit 0 can replace a config value while an option not given leaves
    // it alone.
    std::optional<uint32_t> scanMs, lanDelayMs;
    bool setupAll = false, ipp = false;
    std::string ippSpool;
    nlohmann::json setupDefaults = nlohmann::json::object();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves `i` on by one, so the loop does not read the value as an option. The next argument
        // is taken whatever it looks like, even if it starts with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usageError(a + " wants a value");
            return argv[++i];
        };
        if (a == "--printers") {
            long n = std::strtol(value().c_str(), nullptr, 10);
            // Text without digits reads as 0 and is refused here as well.
            if (n < 1 || n > 4096) fail("--printers wants 1..4096");
            count = uint32_t(n);
            countGiven = true;
        } else if (a == "--base") {
            if (!qxsim::parseIP(value(), base)) fail("bad --base");
        } else if (a == "--bind-any") {
            bindAny = true;
        } else if (a == "--netns") {
            netnsList = value();
        } else if (a == "--config") {
            config = value();
        } else if (a == "--state") {
            statePath = value();
        } else if (a == "--fault") {
            faultSpec = value();
        } else if (a == "--ncc-fault") {
            nccFaultSpec = value();
        } else if (a == "--scan-ms") {
            scanMs = milliseconds(a, value());
        } else if (a == "--lan-delay-ms") {
            lanDelayMs = milliseconds(a, value());
        } else if (a == "--port") {
            port = uint16_t(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--seed") {
            seed = uint32_t(std::strtoul(value().c_str(), nullptr, 10));
        } else if (a == "--stats") {
            gPrintStats = true;
        } else if (a == "--setup") {
            setupAll = true;
        } else if (a == "--setup-port") {
            unsigned long n = std::strtoul(value().c_str(), nullptr, 10);
            if (n < 1 || n > 65535) usageError("--setup-port wants 1..65535");
            // The setup options are gathered here and merged over the config's "setup" keys after
            // the loop, so their place on the command line does not matter.
            setupDefaults["port"] = n;
        } else if (a == "--setup-version") {
            // Kept as text; parseSetupConfig judges it later, printer by printer.
            setupDefaults["version"] = value();
        } else if (a == "--setup-fault") {
            setupDefaults["faults"] = value();
        } else if (a == "--ipp") {
            ipp = true;
        } else if (a == "--ipp-spool") {
            ippSpool = value();
        } else if (a == "-h" || a == "--help") {
            help();
            return 0;
        } else if (a == "--version") {
            std::printf("qxnet-printer-sim %s\nLicence: Apache License 2.0 (SPDX: Apache-2.0)\n", QXNET_VERSION);
            return 0;
        } else {
            usageError("unknown option " + a);
        }
    }

    std::string err;
    qxsim::Faults faults;
    std::vector<qxsim::PrinterState> printers;
    std::string nccDefaults;
    if (!config.empty() && !qxsim::loadConfig(config, printers, faults, err, &nccDefaults)) fail(err);
    // Parsed after the config and into the same record, so the command line is applied on top of
    // the file's faults.
    if (!faultSpec.empty() && !qxsim::parseFaults(faultSpec, faults, err)) fail(err);

    // Command line NCC switches go into the defaults of every printer.
    nlohmann::json defaults = nccDefaults.empty() ? nlohmann::json::object() : nlohmann::json::parse(nccDefaults);
    if (!nccFaultSpec.empty()) {
        // Parsed into a record that is then dropped. What goes on to the printers is the text, and
        // this check reports a bad one before it is merged.
        qxsim::NccFaults check;
        if (!qxsim::parseNccFaults(nccFaultSpec, check, err)) fail(err);
        // Adds to the config's words instead of replacing them: "a=1" in the file and "b=2" on the
        // command line become "a=1,b=2".
        std::string joined = defaults.contains("nccFaults") && defaults["nccFaults"].is_string()
                                 ? defaults["nccFaults"].get<std::string>() + ","
                                 : std::string();
        defaults["nccFaults"] = joined + nccFaultSpec;
    }
    if (scanMs) defaults["scanMs"] = *scanMs;
    // The presence of a "setup" object is what puts a printer in setup mode, so --setup alone
    // stores an empty one. The object goes into the defaults, so giving just --setup-port,
    // --setup-version or --setup-fault has the same effect on the printers.
    if (setupAll || !setupDefaults.empty()) {
        nlohmann::json setup = defaults.contains("setup") && defaults["setup"].is_object() ? defaults["setup"]
                                                                                           : nlohmann::json::object();
        // Key by key, so config keys that no option names are kept.
        for (auto &[k, v] : setupDefaults.items()) setup[k] = v;
        defaults["setup"] = setup;
    }
    if (lanDelayMs) defaults["enableLANDelayMs"] = *lanDelayMs;
    nccDefaults = defaults.empty() ? std::string() : defaults.dump();

    // --printers can add to the config's printers but not remove any. With three in the file and
    // --printers 5, indexes 3 and 4 are added at base+3 and base+4; with --printers 2 the three
    // stay.
    if (printers.empty() || countGiven) {
        for (uint32_t i = uint32_t(printers.size()); i < count; i++)
            printers.push_back(qxsim::defaultPrinter(i, base + i));
    }
    if (!netnsList.empty()) {
        size_t i = 0, start = 0;
        // Names go to printers in order. An empty one, as in "a,,b", clears the namespace of its
        // printer, names beyond the last printer are ignored, and printers beyond the last name
        // keep what the config gave them.
        while (start <= netnsList.size() && i < printers.size()) {
            size_t comma = netnsList.find(',', start);
            if (comma == std::string::npos) comma = netnsList.size();
            printers[i++].netns = netnsList.substr(start, comma - start);
            start = comma + 1;
        }
    }

    auto handler = std::make_unique<qxsim::NccTmlxHandler>();
    // `handler` is moved into the simulator below. The object itself does not move, so this
    // reference stays good for saveState() as long as `sim` lives.
    qxsim::NccTmlxHandler &ncc = *handler;
    if (!statePath.empty()) {
        auto state = std::make_shared<qxsim::StateFile>(statePath);
        if (!state->load(err)) fail(err);
        ncc.setStateFile(state);
    }
    for (size_t i = 0; i < printers.size(); ++i) {
        auto &p = printers[i];
        std::string where = "printer " + std::to_string(i + 1) + " (" + qxsim::ipText(p.address) + "): ";
        // The merged keys are written back, so the search for "setup" further down sees the
        // defaults too. A failed merge shows through `err`, which is empty here because earlier
        // errors end the program.
        p.ncc = qxsim::mergeNccKeys(p.ncc, nccDefaults, err);
        if (!err.empty() || !ncc.configure(p, err)) fail(where + err);
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGUSR1);
    // signalfd delivers only signals that are blocked; otherwise SIGTERM would take its default
    // action and end the process before the state is saved. Threads started later inherit the
    // mask, so this has to come before them.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writing to a connection the peer has closed then returns an error instead of ending the
    // simulator.
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);

    // Printers in cableless-setup mode: their setup servers, started once
    // the TMLX sockets listen.
    std::vector<std::pair<size_t, qxsim::SetupConfig>> setups;
    for (size_t i = 0; i < printers.size(); ++i) {
        auto &p = printers[i];
        if (p.ncc.empty()) continue;
        // With exceptions switched off, bad JSON gives a discarded value, which is not an object
        // and is skipped by the next test.
        auto keys = nlohmann::json::parse(p.ncc, nullptr, false);
        if (!keys.is_object() || !keys.contains("setup")) continue;
        qxsim::SetupConfig cfg;
        // Address 0 stands for all addresses, in line with --bind-any.
        cfg.address = bindAny ? 0 : p.address;
        cfg.netns = p.netns;
        if (!qxsim::parseSetupConfig(keys["setup"].dump(), cfg, err))
            fail("printer " + std::to_string(i + 1) + " (" + qxsim::ipText(p.address) + "): " + err);
        // Shared between the printer's state and the server's callback, which clears it to take
        // the printer out of setup mode.
        p.inSetupMode = std::make_shared<std::atomic<bool>>(true);
        setups.emplace_back(i, cfg);
    }
    // One slot per printer, null for those not in setup mode, so that statsText() can use the line
    // number as the index.
    gSetupServers.resize(printers.size());
    for (auto &[i, cfg] : setups) {
        // The callback holds its own copy of the shared pointer, so the flag outlives the move of
        // `printers` into the simulator.
        auto flag = printers[i].inSetupMode;
        gSetupServers[i] = std::make_unique<qxsim::SetupServer>(cfg, ncc.printerFor(printers[i]),
                                                                [flag] { flag->store(false); });
    }

    // Copied out before `printers` is moved. A printer with address 0 or with "ipp" set to false
    // gets none.
    std::vector<qxsim::IppPrinter> ippPrinters;
    for (const auto &p : printers)
        if (ipp && p.ipp && p.address) ippPrinters.push_back({p.address, p.netns, p.manufacturer, p.model, p.serial});

    // From here on `printers` and `handler` are moved from; the code below uses `sim`, `ncc` and
    // `gSetupServers` instead.
    qxsim::Simulator sim(std::move(printers), faults, std::move(handler), port, seed);
    // Status 1 sets failures to listen apart from the 2 of a bad command line, config or state.
    if (!sim.listen(bindAny, err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        return 1;
    }
    for (auto &server : gSetupServers) {
        if (server && !server->start(err)) {
            std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
            return 1;
        }
    }
    qxsim::IppSide ippSide;
    // Returning, unlike fail(), runs the destructor of `ippSide`, which ends the printers started
    // before the one that failed; std::exit would skip it.
    if (!ippSide.start(ippPrinters, ippSpool, err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        return 1;
    }
    // Printed last, once the sockets listen and the IPP printers answer, so a script that waits
    // for this line can connect at once. The flush matters when stdout is a pipe.
    std::string line = "ready";
    for (const auto &a : sim.addresses()) line += " " + a;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    // Blocks until onStopSignal() sets `gStop`.
    sim.run(gStop, sfd, onStopSignal);
    for (auto &server : gSetupServers)
        if (server) server->stop();
    ippSide.stop();
    int status = 0;
    // Saved after the setup servers and IPP printers have stopped. A failure changes the exit
    // status but does not keep the counters from being printed.
    if (!ncc.saveState(err)) {
        std::fprintf(stderr, "qxnet-printer-sim: %s\n", err.c_str());
        status = 1;
    }
    if (gPrintStats) {
        // The setup servers are stopped but not destroyed, so their counters can still be read.
        std::fputs(statsText(sim).c_str(), stdout);
        std::fflush(stdout);
    }
    close(sfd);
    return status;
}
