// SPDX-License-Identifier: Apache-2.0
// qxnet demo: a tour of the tool on four simulated printers on loopback and
// a simulated Wi-Fi inside this process.
#include "cmd_cableless.h"
#include "cmd_queue.h"
#include "commands.h"
#include "platform/wifi/sim_wifi.h"
#include "simproc.h"

#include <qxnet/discovery.h>
#include <qxnet/ncc.h>
#include <qxnet/preferences.hpp>
#include <qxnet/status.h>
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace qxcli {
namespace {

using namespace std::chrono_literals;

// The simulated Wi-Fi: the computer is on HomeNet, whose key it stores; the
// fourth printer's setup network is in range.
const char *const kHomeSSID = "HomeNet";
const char *const kHomeBSSID = "02:00:5e:10:00:01";
const char *const kHomeKey = "sim home key 7";
const char *const kSetupSSID = "Vorel_qx_QXD0004_QX1000";
// The same address is the printer's interface in demoConfig and the access point of its setup
// network in demoWifi, which makes the two simulations describe one device.
const char *const kSetupMAC = "02:51:58:00:03:02";  // the printer's wireless interface
const uint16_t kSetupPort = 8443;

// The four printers: wired only; wireless with WPA2; held by another host;
// in cableless-setup mode, serving HTTPS on its address.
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
    // DemoNet is in this list because the tour later moves the printer to it. The entries are not
    // sorted by signal, so the strongest-first listing has something to order.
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
    json setup = printer(3, "QX 1000", "QXD0004",
                         json::array({{{"mac", kSetupMAC}, {"ip", ipText(base + 3)}, {"wireless", true}}}));
    setup["scanMs"] = 0;
    // HomeNet is the only network this printer sees, and it is the one the cableless setup hands
    // over.
    setup["accessPoints"] = json::array(
        {{{"ssid", kHomeSSID}, {"bssid", kHomeBSSID}, {"channel", 6}, {"signal", 76}, {"security", "wpa2"}}});
    setup["setup"] = {{"port", kSetupPort}};
    return {{"printers", json::array({wired, wireless, busy, setup})}};
}

// HomeNet is the only known network, and the wireless printer sees it too, which is what the
// automatic choice in runDemo is checked against. The lease starts an hour in the past, so that
// one given after a join stands out as fresh.
std::shared_ptr<qx::wifi::SimWifi> demoWifi() {
    auto net = std::make_shared<qx::wifi::SimWifi>();
    net->addInterface("wlan0", true);
    using qx::wifi::SimWifi;
    net->addAccessPoint("wlan0", SimWifi::accessPoint(kHomeSSID, kHomeBSSID, qx::kWifiSecurityWPA2Personal, 82, 6));
    net->addAccessPoint("wlan0",
                        SimWifi::accessPoint("Neighbours", "02:00:5e:10:00:02", qx::kWifiSecurityWPAWPA2Personal, 47, 11));
    net->addAccessPoint("wlan0", SimWifi::accessPoint(kSetupSSID, kSetupMAC, qx::kWifiSecurityNone, 68, 1));
    net->addKnownNetwork(kHomeSSID, qx::kWifiSecurityWPA2Personal, std::string(kHomeKey));
    net->setCurrent("wlan0", std::string(kHomeSSID));
    net->setPrimary("wlan0");
    net->setLeaseStart("wlan0", std::chrono::system_clock::now() - 1h);
    return net;
}

// The simulated networks' DHCP servers: a lease shortly after each join,
// renewed every second, as the setup waits for a fresh lease on the
// printer's network.
class SimulatedDhcp {
public:
    // The thread starts in the body, when the mutex, the condition variable and the flag it uses
    // have been built.
    explicit SimulatedDhcp(std::shared_ptr<qx::wifi::SimWifi> net) : net_(std::move(net)) {
        thread_ = std::thread([this] { run(); });
    }
    // The flag is set under the lock so that the waiting thread cannot miss it between its test
    // and its sleep. The lock is released before join, since run() needs it to wake up and leave.
    // Joining here keeps the members alive until the thread has ended.
    ~SimulatedDhcp() {
        {
            std::lock_guard l(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    SimulatedDhcp(const SimulatedDhcp &) = delete;
    SimulatedDhcp &operator=(const SimulatedDhcp &) = delete;

private:
    // A missing device and a device on no network give the same empty answer; run() grants no
    // lease for either.
    std::optional<std::string> joined() {
        auto d = net_->device("wlan0");
        return d ? d->ssid : std::nullopt;
    }
    // The network found at the start does not count as a join, so its first renewal comes after a
    // second.
    void run() {
        auto ssid = joined();
        auto next = std::chrono::steady_clock::now() + 1s;
        std::unique_lock l(lock_);
        // wait_for returns the predicate: false after 50 ms without a stop, which runs one poll,
        // and true as soon as stop_ is set. A change of network seen in a poll puts the lease 300
        // ms later, then each renewal sets the next one a second on. After leaving a network, ssid
        // is empty and nothing is renewed until another is joined.
        while (!wake_.wait_for(l, 50ms, [this] { return stop_; })) {
            auto now = joined();
            if (now != ssid) {
                ssid = now;
                next = std::chrono::steady_clock::now() + 300ms;
            }
            if (ssid && std::chrono::steady_clock::now() >= next) {
                net_->setLeaseStart("wlan0", std::chrono::system_clock::now());
                next = std::chrono::steady_clock::now() + 1s;
            }
        }
    }
    std::shared_ptr<qx::wifi::SimWifi> net_;
    std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

// The demo's own surroundings while it runs: the simulated Wi-Fi as this
// process's back-end (no secret store behind it), and a private preference
// store in a temporary XDG_CONFIG_HOME. All put back, and the folder
// removed, at the end.
class PrivateSurroundings {
public:
    PrivateSurroundings(const std::string &dir, std::shared_ptr<qx::wifi::SimWifi> net) : dir_(dir) {
        // The old value is copied into a string now, because the pointer from getenv may not
        // survive the setenv below.
        if (const char *old = std::getenv("XDG_CONFIG_HOME")) oldConfig_ = old;
        const std::string config = dir + "/config";
        std::filesystem::create_directory(config);
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        qx::wifi::secret::disable(true);
        qx::wifi::setBackend(std::move(net));
    }
    ~PrivateSurroundings() {
        qx::wifi::setBackend(nullptr);
        qx::wifi::secret::disable(false);
        // Unset and set-but-empty are different states of the environment; the optional keeps them
        // apart, so each is restored as it was.
        if (oldConfig_)
            setenv("XDG_CONFIG_HOME", oldConfig_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        // The overload with an error code reports a failed removal instead of throwing, which a
        // destructor must not do. Leftover files are therefore not reported.
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    PrivateSurroundings(const PrivateSurroundings &) = delete;
    PrivateSurroundings &operator=(const PrivateSurroundings &) = delete;

private:
    std::string dir_;
    std::optional<std::string> oldConfig_;
};

// Runs the steps and keeps their results. With `json` set nothing is printed, but every step is
// still recorded for the final document.
struct Tour {
    bool json, progress;
    // The type is written out in full because the member `json` hides the alias of that name
    // inside this struct.
    nlohmann::json steps = nlohmann::json::array();

    void heading(const std::string &text) {
        if (!json) std::cout << "\n== " << text << "\n";
    }
    void note(const std::string &text) {
        if (!json) std::cout << text << "\n";
    }
    // Runs and records a step; a failed step is shown as its error, which is
    // what the step means to show for the busy printer.
    Outcome step(const std::string &name, const std::string &command, const std::function<Outcome()> &run) {
        // endl flushes, so the command is on screen while a slow step is still running.
        if (!json) std::cout << "$ " << command << std::endl;
        Outcome o = run();
        // Recorded before anything is printed and in both modes, failures included, so the final
        // list has every step that returned.
        steps.push_back({{"step", name}, {"command", command}, {"exit", o.exit}, {"result", outcomeJson(o)}});
        if (json) return o;
        for (const auto &w : o.warnings) std::cout << "warning: " << w << "\n";
        // A structured failure takes precedence over the plain message, which is used only when
        // there is none.
        if (o.exit == kExitOK)
            std::cout << o.text;
        else if (o.failure)
            std::cout << describeFailure(*o.failure) << "\n";
        else
            std::cout << o.message << "\n";
        return o;
    }
    // A step whose success is its exit status.
    bool passes(const std::string &name, const std::string &command, const std::function<Outcome()> &run) {
        return step(name, command, run).exit == kExitOK;
    }
};

// Whether `program` can be run: a path, or a name found on PATH.
bool runnable(const std::string &program) {
    // As in a shell, a name with a slash is used as it is and PATH is not searched.
    if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The test is <= so that an empty last entry counts. For "/usr/bin:", of size 9, the second
    // pass starts at 9, finds no colon and no characters, and looks in "."; start then becomes 10
    // and the loop ends. An empty entry in PATH means the current directory.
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

// Bad arguments and a missing simulator are turned down before anything is created. After that the
// simulated Wi-Fi and private store are put in place, the simulator is started, and the steps run
// in a fixed order that later ones depend on: the read-back needs the set step, and the cableless
// setup needs the preference written just before it.
Outcome runDemo(const DemoOptions &o, bool jsonOut, bool progress) {
    uint32_t base = 0;
    if (ubInetStringToHost(o.base.c_str(), &base) != 0 || (base >> 24) != 127 || (base & 0xFF) > 250)
        return Outcome::usage("--base must be a loopback address 127.x.y.z with z at most 250");

    std::string sim = o.simulator.empty() ? findSimulator() : o.simulator;
    if (!runnable(sim))
        return Outcome::problem("the printer simulator " + sim +
                                " is not there: install the qxnet-printer-sim package, or give --simulator PATH");

    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/qxnet-demo.XXXXXX";
    if (!mkdtemp(dir)) return Outcome::fail(kStatusNoMemory, "making a folder for the demo");
    // Selected before any Wi-Fi call; the real network manager and keyring
    // are never asked.
    auto net = demoWifi();
    PrivateSurroundings surroundings(dir, net);
    // Declared after the surroundings and so destroyed before them: the lease thread has been
    // joined by the time the back-end is taken away and the environment is changed back. The same
    // order keeps the first setenv ahead of the thread's start.
    SimulatedDhcp dhcp(net);

    std::string config = std::string(dir) + "/printers.json";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the simulator is told to read it.
    std::ofstream(config) << demoConfig(base).dump(2);
    SimulatorProcess process;
    std::string error;
    bool started = process.start(sim, {"--config", config}, 10000, error);
    // Done before the result is looked at, so the file goes whether or not the start worked.
    std::remove(config.c_str());
    if (!started) return Outcome::problem("the printer simulator did not start: " + error);

    Tour tour{jsonOut, progress};
    const std::string a1 = ipText(base), a2 = ipText(base + 1), a3 = ipText(base + 2), a4 = ipText(base + 3);
    tour.note("Four simulated printers listen on " + a1 + " to " + a4 + " (" + qx::safeText(process.readyLine()) +
              "); the one at " + a4 + " is in setup mode.\n"
              "This computer's Wi-Fi is simulated inside the demo: your real Wi-Fi, NetworkManager, keyring and "
              "preferences are left alone.");

    // Steps are added with &=, which does not short-circuit: a failed step marks the tour as
    // failed, but the following ones still run and are shown.
    bool ok = true;
    tour.heading("Find the printers by unicast");
    DiscoverOptions d;
    d.network = true;
    // The range ends at the third printer; the fourth is in setup mode and is left for the
    // cableless steps.
    d.hosts = {a1 + "-" + a3};
    ok &= tour.passes("discover", "qxnet discover --host " + d.hosts[0], [&] { return runDiscover(d, progress); });

    tour.heading("Settings and accepted values of the wireless printer");
    ShowOptions s;
    s.printer = a2;
    s.capabilities = true;
    ok &= tour.passes("show", "qxnet show " + a2 + " --capabilities", [&] { return runShow(s, progress); });

    tour.heading("Change its network name and key, then read them back");
    SetOptions set;
    set.printer = a2;
    set.assignments = {"wireless.ssid=DemoNet", "wireless.wpa_psk=demo passphrase 42"};
    // The command text is printed and also stored in the JSON steps, so it carries "..." in place
    // of the passphrase passed in `set`.
    ok &= tour.passes("set", "qxnet set " + a2 + " wireless.ssid=DemoNet wireless.wpa_psk=...",
                      [&] { return runSet(set, progress); });
    ok &= tour.passes("read back", "qxnet show " + a2, [&] {
        ShowOptions back;
        back.printer = a2;
        Outcome readBack = runShow(back, progress);
        // Only the printed text is cut down to the two changed values; the data keeps the full
        // result for the JSON output. A value that is absent shows as "?".
        if (readBack.exit == kExitOK) {
            const auto &w = readBack.data["settings"]["wireless"];
            readBack.text = "wireless.ssid     " + qx::safeText(w.value("ssid", std::string("?"))) +
                            "\nwireless.wpa_psk  " + qx::safeText(w.value("wpa_psk", std::string("?"))) +
                            " (masked; qxnet show --show-secrets shows it)\n";
        }
        return readBack;
    });

    tour.heading("Access points the wireless printer sees, strongest first");
    ok &= tour.passes("ap-search", "qxnet ap-search " + a2, [&] { return runAPSearch(a2, progress); });

    tour.heading("A printer that another computer is configuring");
    // step() is used rather than passes() because this command is meant to fail.
    Outcome b = tour.step("busy printer", "qxnet show " + a3, [&] {
        ShowOptions busy;
        busy.printer = a3;
        return runShow(busy, progress);
    });
    // Only the "already used" status counts as right here: success fails the tour, and so does any
    // other error.
    ok &= b.failure && b.failure->status == kStatusAlreadyUsed;

    tour.heading("This computer's Wi-Fi: its network, the networks it knows (keys hidden), what is in range");
    for (const char *what : {"", "known", "scan"}) {
        WifiOptions w;
        w.what = what;
        const std::string name = *what ? std::string("wifi ") + what : "wifi";
        ok &= tour.passes(name, "qxnet " + name, [&] { return runWifi(w, progress); });
    }

    tour.heading("The access point and key chosen for the wireless printer (nothing sent)");
    APAutoOptions au;
    au.printer = a2;
    // Both flags are set so that the step goes through the apply side of the command while the dry
    // run keeps it from sending.
    au.apply = au.dryRun = true;
    Outcome chosen = tour.step("ap-search --auto", "qxnet ap-search " + a2 + " --auto --apply --dry-run",
                               [&] { return runAPSearchAuto(au, progress); });
    // The conditions go from outside in: the data is read only after a success, and value() only
    // after is_object(), as it throws on anything but an object. The expected choice is HomeNet,
    // the one network that the printer sees and this computer has a key for.
    ok &= chosen.exit == kExitOK && chosen.data["choice"].is_object() &&
          chosen.data["choice"].value("ssid", "") == kHomeSSID;

    // The setup talks to the address in the preference: without it in place
    // it would go to the default, off loopback, so the setup is not run.
    const std::string endpoint = a4 + ":" + std::to_string(kSetupPort);
    qx::QXPreferenceUtil::saveValueToInitSettingPlist(qx::kPrefCableLessPrinterAddress, endpoint);
    // Read back through the preference code, so a failed write or a misread address shows up
    // before the setup can use it. The address is compared as a number: the fourth printer is base
    // + 3.
    const auto pointed = qx::QXPreferenceUtil::cableLessPrinterAddress();
    if (pointed.address != base + 3 || pointed.port != kSetupPort) {
        process.stop();
        return Outcome::problem("the demo could not write its own preferences in " +
                                qx::QXPreferenceUtil::storePath() + "; the cableless setup was not run");
    }
    tour.heading("A printer in setup mode, in Wi-Fi range");
    tour.note("Its setup server is " + endpoint + ": the CableLessPrinterAddress preference says so, in the demo's "
              "own store (" + qx::QXPreferenceUtil::storePath() + "), removed at the end.");
    Outcome scanned = tour.step("cableless scan", "qxnet cableless scan", [&] { return runCablelessScan(progress); });
    // Three access points are in range, but only one belongs to a printer in setup mode, so a
    // count of two or more is as wrong as none.
    ok &= scanned.exit == kExitOK && scanned.data["printers"].size() == 1;

    const std::string home = kHomeSSID;
    tour.heading("Cableless setup: leave " + home + ", join the printer's network, hand it " + home +
                 " and its key, come back, find the printer");
    tour.note("(It waits 10 s before leaving your network, as every setup does.)");
    CablelessOptions co;
    co.action = "setup";
    co.setupSSID = kSetupSSID;
    // Limits the final search to the one address where the printer is expected, and the check
    // below requires that very address in the result.
    co.findIn = a4;
    Outcome setup = tour.step("cableless setup", "qxnet cableless setup --setup-ssid " + co.setupSSID +
                                                     " --find-in " + a4,
                              [&] { return runCablelessSetup(co, progress); });
    ok &= setup.exit == kExitOK && setup.data.contains("printer") && setup.data["printer"].value("address", "") == a4;

    tour.heading("Back on " + home);
    // Judged by exit status alone; the network it is on can be read from the printed text or the
    // recorded result.
    ok &= tour.passes("wifi again", "qxnet wifi", [&] { return runWifi(WifiOptions{}, progress); });

    // A printer that is an IPP Everywhere printer too (the simulator's --ipp):
    // the queue a setup can end with, not made.
    if (access("/usr/sbin/ippeveprinter", X_OK) == 0 || access("/usr/bin/ippeveprinter", X_OK) == 0) {
        // base + 4 stays unused; this is the highest address of the demo and the reason for the
        // limit of 250 on the base.
        const std::string a6 = ipText(base + 5);
        tour.heading("A print queue for a printer with IPP Everywhere (nothing made)");
        SimulatorProcess ippPrinter;
        // A second simulator with one printer, given three times the start limit of the first. If
        // it does not start, the step is skipped with a note and `ok` is left alone, so the IPP
        // part cannot fail the tour this way.
        if (!ippPrinter.start(sim, {"--base", a6, "--printers", "1", "--ipp"}, 30000, error)) {
            tour.note("(skipped: its IPP side did not start: " + qx::safeText(error) + ")");
        } else {
            tour.note("The printer at " + a6 + " also answers IPP on port 631 (ippeveprinter, announcing nothing); "
                      "the CUPS server is only asked what it has.");
            QueueOptions q;
            q.action = "add";
            q.target = a6;
            q.dryRun = true;
            Outcome planned = tour.step("queue add --dry-run", "qxnet queue add " + a6 + " --dry-run",
                                        [&] { return runQueue(q, progress); });
            // A plan without the "driverless" entry counts as false and fails the tour.
            ok &= planned.exit == kExitOK && planned.data["printer"].value("driverless", false);
        }
    }

    // Stopped here and not left to the end of the function, because the next line tells the user
    // that it has stopped.
    process.stop();
    if (!jsonOut) std::cout << "\nThe simulator has stopped. " << (ok ? "Demo complete." : "Some steps failed.") << "\n";
    // The text is empty since the steps have already been printed; the data carries the full
    // record for JSON output.
    Outcome out = Outcome::ok({{"demo", ok ? "complete" : "failed"}, {"steps", tour.steps}}, "");
    // An interrupted setup has also made `ok` false, so 130 is tested first; otherwise the caller
    // would see an ordinary failure. The "demo" entry still says "failed" in that case.
    if (setup.exit == 130) out.exit = 130;  // interrupted; the network is back
    else if (!ok) out.exit = kExitFailure;
    return out;
}

}  // namespace qxcli
