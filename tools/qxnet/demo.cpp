// qxnet demo: a tour of the tool on three simulated printers on loopback.
#include "commands.h"
#include "simproc.h"

#include <qxnet/discovery.h>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <unistd.h>

namespace qxcli {
namespace {

// The three printers: wired only; wireless with WPA2; held by another host.
json demoConfig(uint32_t base) {
    auto printer = [&](int i, const char *model, const char *serial, json nics) {
        return json{{"address", ipText(base + uint32_t(i))}, {"model", model}, {"serial", serial}, {"nics", nics}};
    };
    json wired = printer(0, "QX 500", "QXD0001",
                         json::array({{{"mac", "02:51:58:00:00:01"}, {"ip", ipText(base)}}}));
    wired["extra"] = {{"profile", "wired-only"}};
    json wireless = printer(1, "QX 1000", "QXD0002",
                            json::array({{{"mac", "02:51:58:00:01:02"}, {"ip", ipText(base + 1)}, {"wireless", true}}}));
    wireless["ssid"] = "HomeNet";
    wireless["psk"] = "home network key";
    wireless["scanMs"] = 2000;
    wireless["accessPoints"] = json::array({
        {{"ssid", "HomeNet"}, {"bssid", "02:00:5e:10:00:01"}, {"channel", 6}, {"signal", 82}, {"security", "wpa2"}},
        {{"ssid", "Neighbours"}, {"bssid", "02:00:5e:10:00:02"}, {"channel", 11}, {"signal", 47}, {"security", "mixed"}},
        {{"ssid", "CoffeeShop"}, {"bssid", "02:00:5e:10:00:03"}, {"channel", 1}, {"signal", 31}, {"security", "none"}},
        {{"ssid", "OldRouter"}, {"bssid", "02:00:5e:10:00:04"}, {"channel", 3}, {"signal", 64}, {"security", "wep"}},
        {{"ssid", "DemoNet"}, {"bssid", "02:00:5e:10:00:05"}, {"channel", 9}, {"signal", 71}, {"security", "wpa"},
         {"wpaCiphers", "TKIP,CCMP"}}});
    json busy = printer(2, "QX 2000", "QXD0003",
                        json::array({{{"mac", "02:51:58:00:02:01"}, {"ip", ipText(base + 2)}}}));
    busy["faults"] = "busy";  // another host holds its session
    return {{"printers", json::array({wired, wireless, busy})}};
}

struct Tour {
    bool json, progress;
    nlohmann::json steps = nlohmann::json::array();

    void heading(const std::string &text) {
        if (!json) std::cout << "\n== " << text << "\n";
    }
    // Records a step; a failed step is shown as its error, which is what the
    // step means to show for the busy printer.
    bool step(const std::string &name, const std::string &command, const Outcome &o) {
        steps.push_back({{"step", name}, {"command", command}, {"exit", o.exit}, {"result", outcomeJson(o)}});
        if (json) return o.exit == kExitOK;
        std::cout << "$ " << command << "\n";
        if (o.exit == kExitOK)
            std::cout << o.text;
        else if (o.failure)
            std::cout << describeFailure(*o.failure) << "\n";
        else
            std::cout << o.message << "\n";
        return o.exit == kExitOK;
    }
};

// Whether `program` can be run: a path, or a name found on PATH.
bool runnable(const std::string &program) {
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        if (access((dir + "/" + program).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

Outcome runDemo(const DemoOptions &o, bool jsonOut, bool progress) {
    uint32_t base = 0;
    if (ubInetStringToHost(o.base.c_str(), &base) != 0 || (base >> 24) != 127 || (base & 0xFF) > 250)
        return Outcome::usage("--base must be a loopback address 127.x.y.z with z at most 250");

    std::string sim = o.simulator.empty() ? findSimulator() : o.simulator;
    if (!runnable(sim))
        return Outcome::problem("the printer simulator " + sim +
                                " is not there: install the qxnet-printer-sim package, or give --simulator PATH");

    char dir[] = "/tmp/qxnet-demo.XXXXXX";
    if (!mkdtemp(dir)) return Outcome::fail(kStatusNoMemory, "making a folder for the demo");
    std::string config = std::string(dir) + "/printers.json";
    std::ofstream(config) << demoConfig(base).dump(2);

    SimulatorProcess process;
    std::string error;
    bool started = process.start(sim, {"--config", config}, 10000, error);
    std::remove(config.c_str());
    rmdir(dir);
    if (!started) return Outcome::problem("the printer simulator did not start: " + error);

    Tour tour{jsonOut, progress};
    const std::string a1 = ipText(base), a2 = ipText(base + 1), a3 = ipText(base + 2);
    if (!jsonOut)
        std::cout << "Three simulated printers listen on " << a1 << ", " << a2 << " and " << a3
                  << " (" << qx::safeText(process.readyLine()) << ").\n";

    bool ok = true;
    tour.heading("Find the printers by unicast");
    DiscoverOptions d;
    d.network = true;
    d.hosts = {a1 + "-" + a3};
    ok &= tour.step("discover", "qxnet discover --host " + d.hosts[0], runDiscover(d, progress));

    tour.heading("Settings and accepted values of the wireless printer");
    ShowOptions s;
    s.printer = a2;
    s.capabilities = true;
    ok &= tour.step("show", "qxnet show " + a2 + " --capabilities", runShow(s, progress));

    tour.heading("Change its network name and key, then read them back");
    SetOptions set;
    set.printer = a2;
    set.assignments = {"wireless.ssid=DemoNet", "wireless.wpa_psk=demo passphrase 42"};
    ok &= tour.step("set", "qxnet set " + a2 + " wireless.ssid=DemoNet wireless.wpa_psk=...", runSet(set, progress));
    ShowOptions back;
    back.printer = a2;
    Outcome readBack = runShow(back, progress);
    if (readBack.exit == kExitOK) {
        const auto &w = readBack.data["settings"]["wireless"];
        readBack.text = "wireless.ssid     " + qx::safeText(w.value("ssid", std::string("?"))) + "\nwireless.wpa_psk  " +
                        qx::safeText(w.value("wpa_psk", std::string("?"))) +
                        " (masked; qxnet show --show-secrets shows it)\n";
    }
    ok &= tour.step("read back", "qxnet show " + a2, readBack);

    tour.heading("Access points the wireless printer sees, strongest first");
    ok &= tour.step("ap-search", "qxnet ap-search " + a2, runAPSearch(a2, progress));

    tour.heading("A printer that another computer is configuring");
    ShowOptions busy;
    busy.printer = a3;
    Outcome b = runShow(busy, progress);
    bool refused = b.failure && b.failure->status == kStatusAlreadyUsed;
    tour.step("busy printer", "qxnet show " + a3, b);
    ok &= refused;

    process.stop();
    if (!jsonOut) std::cout << "\nThe simulator has stopped. " << (ok ? "Demo complete." : "Some steps failed.") << "\n";
    Outcome out = Outcome::ok({{"demo", ok ? "complete" : "failed"}, {"steps", tour.steps}}, "");
    if (!ok) out.exit = kExitFailure;
    return out;
}

}  // namespace qxcli
