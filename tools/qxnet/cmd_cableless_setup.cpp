// SPDX-License-Identifier: Apache-2.0
// qxnet cableless scan|setup: find printers in setup mode, and the whole
// setup: leave the user's network, hand it to the printer, come back, look
// for the printer. The user's network is back before the command ends.
#include "cmd_cableless.h"
#include "cmd_queue.h"

#include <qxnet/cableless_setup.hpp>
#include <qxnet/preferences.hpp>
#include <qxnet/text.hpp>

#include <iostream>

namespace qxcli {
namespace {

// Runs the main context until `done` or the limit; false on Ctrl-C (the
// process-wide cancel also ends the request under way).
bool waitFor(const std::function<bool()> &done, std::chrono::seconds limit) {
    // The steady clock keeps the limit correct when the system time is changed during the wait.
    auto end = std::chrono::steady_clock::now() + limit;
    // The 200 ms slices let the deadline be checked again even when nothing happens, so the wait
    // overruns by about one slice at most.
    while (!done() && !interrupted() && std::chrono::steady_clock::now() < end)
        qx::runMainContextUntil([&] { return done() || interrupted(); }, std::chrono::milliseconds(200));
    // The condition is asked once more, so a result that arrived together with the time-out or the
    // interruption still counts.
    return done();
}

// Keeps the record of a setup run. Announcements depend on show, but finished steps are always
// recorded, because finish builds both the JSON list and the text from them.
struct Steps {
    json list = json::array();
    bool show;
    void start(const std::string &what) {
        if (show) std::cerr << "qxnet: " << what << "...\n";
    }
    // extra must be a JSON object. Its own "step" or "ok" entries would be overwritten, and finish
    // relies on both being present.
    void done(const std::string &step, bool ok, json extra = json::object()) {
        extra["step"] = step;
        extra["ok"] = ok;
        list.push_back(std::move(extra));
    }
};

}  // namespace

Outcome runCablelessScan(bool progress) {
    if (!qx::setupConnectionOnCableLess::canCableLessSetup())
        return Outcome::problem("cableless scan: no Wi-Fi interface, or its radio is off");
    auto controller = qx::setupConnectionOnCableLess::init();
    std::vector<json> found;
    {
        Progress wait("looking for printers in setup mode", 60, progress);
        found = controller->scanForCableLessSSID();
    }
    // This comes before the list is used, since a cancelled scan may have found nothing and would
    // otherwise be reported as an ordinary empty result.
    if (interrupted()) {
        Outcome out = Outcome::problem("interrupted");
        out.exit = kExitInterrupted;
        return out;
    }
    json printers = json::array();
    // Finding no printer is still a success: exit code 0 with an empty "printers" array.
    std::string text = found.empty() ? "no printer in setup mode was found within 60 s\n" : "";
    for (const auto &p : found) {
        // The JSON gets the record unchanged; only the terminal text is passed through safeText
        // and given defaults for missing fields.
        printers.push_back(p);
        text += qx::safeText(p.value(qx::kCLSFoundSSIDKey, "")) + "  serial " +
                qx::safeText(p.value(qx::kCLSFoundSerialKey, "-")) + "  model " +
                qx::safeText(p.value(qx::kCLSFoundModelKey, "-")) + "  MAC " + p.value(qx::kCLSFoundMACKey, "-") + "\n";
    }
    return Outcome::ok({{"printers", printers}}, text);
}

// Ctrl-C cancels the wait under way (installInterruptHandlers); the network
// is then rolled back or rejoined as a release step, within the library's
// release budget, before the command exits 130.
Outcome runCablelessSetup(const CablelessOptions &o, bool progress) {
    std::optional<std::string> password;
    if (o.passwordStdin) {
        std::string line;
        if (!std::getline(std::cin, line)) return Outcome::usage("--password-stdin: nothing on standard input");
        password = line;
    }
    if (o.passwordStdin && o.ssid.empty()) return Outcome::usage("--password-stdin goes with --ssid");

    if (!(o.timeoutSeconds > 0) || o.timeoutSeconds * 1000 > double(qx::connectPrinter::kMaxExchangeLimit.count()))
        return Outcome::usage("--timeout takes 0 to " +
                              std::to_string(qx::connectPrinter::kMaxExchangeLimit.count() / 1000) + " seconds");
    Steps steps{json::array(), progress};
    auto controller = qx::setupConnectionOnCableLess::init();
    {
        auto timing = controller->timing();
        timing.exchangeLimit = exchangeLimit(o);
        controller->setTiming(timing);
    }
    if (!o.address.empty() && !qx::QXPreferenceUtil::parseEndpoint(o.address))
        return Outcome::usage("--address takes A.B.C.D or A.B.C.D:PORT, got " + o.address);
    std::string handOver = o.ssid;
    if (handOver.empty() && !o.address.empty()) {
        // Not moving the Wi-Fi: the network to hand over is the current one.
        auto current = qx::AirPortInfo::initWithDefaultInterface()->getCurrentSSID();
        if (!current) return Outcome::usage("cableless setup --address needs --ssid (this computer is on no Wi-Fi network)");
        handOver = *current;
    }
    if (!handOver.empty()) {
        if (!password) password = qx::KeychainInfo::init()->getNetworkKey(handOver, false);
        controller->setNetworkToHandOver(handOver, password);
    }
    std::optional<bool> result;
    std::optional<qx::WiFiSettings> macSettings;
    auto delegate = std::make_shared<qx::CableLessSetupDelegate>();
    delegate->completeConnectPrinter = [&](bool ok) { result = ok; };
    delegate->complateGetMacAddressFromPrinter = [&](bool ok, const std::optional<qx::WiFiSettings> &s) {
        result = ok;
        macSettings = s;
    };
    controller->setDelegate(delegate);

    json doc = json::object();
    std::string text;
    auto finish = [&](bool ok, const std::string &problem) {
        doc["steps"] = steps.list;
        doc["success"] = ok;
        for (const auto &s : steps.list)
            text += std::string(s["ok"].get<bool>() ? "  ok    " : "  FAIL  ") + s["step"].get<std::string>() + "\n";
        if (ok) return Outcome::ok(doc, text + problem);
        Outcome out = Outcome::problem(problem);
        if (interrupted()) out.exit = kExitInterrupted;  // once the network is back
        doc["error"] = {{"problem", problem}};
        out.data = doc;
        out.text = text;
        return out;
    };
    const bool direct = !o.address.empty();

    // Without --address: find the setup network and leave the user's one.
    std::string setupSSID = o.setupSSID;
    if (!direct) {
        if (!qx::setupConnectionOnCableLess::canCableLessSetup())
            return finish(false, "cableless setup: no Wi-Fi interface, or its radio is off");
        if (setupSSID.empty()) {
            steps.start("looking for printers in setup mode (up to 60 s)");
            auto found = controller->scanForCableLessSSID();
            steps.done("scan", !found.empty(), {{"found", found}});
            if (interrupted()) return finish(false, "interrupted; your network is as it was");
            if (found.empty())
                return finish(false, "no printer in setup mode was found; put the printer in cableless-setup mode "
                                     "and try again");
            if (found.size() > 1)
                return finish(false, "several printers are in setup mode; name one with --setup-ssid");
            setupSSID = found.front().value(qx::kCLSFoundSSIDKey, "");
        }
        doc["setupSSID"] = setupSSID;
        steps.start("leaving your network for " + qx::safeText(setupSSID));
        bool left = controller->changeNetworkConnection(setupSSID, o.noReturn ? qx::kCLSLeaveAnyway : qx::kCLSLeave);
        auto saved = controller->savedNetwork();
        if (saved) doc["network"] = saved->ssid;
        steps.done("leave", left, {{"setupSSID", setupSSID}});
        if (!left && interrupted() && !controller->holdsCheckpoint())
            return finish(false, "interrupted; your network is as it was");
        if (!left) {
            std::string why = !saved && !o.noReturn
                                  ? "there is no network to come back to, or its password is not stored (use "
                                    "--no-return-network to go on anyway)"
                                  : "the printer's setup network " + qx::safeText(setupSSID) + " could not be joined";
            return finish(false, "leaving your network failed: " + why + "; your network is as it was");
        }
    }

    // Whatever happens from here, the user's network comes back.
    auto comeBack = [&]() {
        if (direct) return true;
        if (o.noReturn) {
            controller->keepCurrentNetwork();
            return true;
        }
        steps.start("returning to your network");
        bool back = controller->changeNetworkConnection(std::nullopt, qx::kCLSReturnIfAny);
        steps.done("return", back);
        return back;
    };
    auto fail = [&](const std::string &what) {
        const bool held = controller->holdsCheckpoint();
        bool back = comeBack();
        return finish(false, what + (direct ? ""
                                     : back ? "; your network is back"
                                     : held ? "; NetworkManager rolls your network back by itself when the "
                                              "checkpoint's time-out passes"
                                            : "; your network could not be rejoined: join it by hand"));
    };
    if (interrupted()) return fail("interrupted");

    // The printer's wireless address, to find it afterwards.
    std::string mac;
    if (!direct) {
        steps.start("reading the printer's wireless address");
        result.reset();
        bool started = controller->getMacAddressFromPrinter();
        bool ok = started && waitFor([&] { return result.has_value(); }, std::chrono::seconds(200)) && *result;
        if (started && interrupted()) awaitRelease([&] { return result.has_value(); });
        if (ok && macSettings && macSettings->contains(CLSWiFiBSSID)) mac = (*macSettings)[CLSWiFiBSSID];
        if (mac.empty()) mac = controller->setupBSSID().value_or("");
        steps.done("mac", ok, {{"mac", mac}});
        if (interrupted()) return fail("interrupted");
        if (!started) return fail("the setup network gave this computer no address");
    }

    steps.start("handing the printer your network");
    result.reset();
    bool started;
    std::shared_ptr<qx::connectPrinter> e;
    std::shared_ptr<qx::ConnectPrinterDelegate> directDelegate;
    if (direct) {
        // Already on the setup network: the exchange alone, without waiting.
        auto endpoint = *qx::QXPreferenceUtil::parseEndpoint(o.address);
        e = qx::connectPrinter::initConnectPrinterWithAddress(endpoint.address, qx::kCLSModeSetupNetwork,
                                                              endpoint.port);
        directDelegate = std::make_shared<qx::ConnectPrinterDelegate>();
        directDelegate->CompleteNCCParameterToPrinter = [&](bool ok) { result = ok; };
        e->setDelegate(directDelegate);
        e->setExchangeLimit(exchangeLimit(o));
        e->NCCParameterToPrinterWithGetVersionInfo(handOver, password, true);
        started = true;
    } else {
        started = controller->setupConnectPrinter();
    }
    bool handed = started && waitFor([&] { return result.has_value(); }, std::chrono::seconds(400)) && *result;
    if (started && interrupted()) awaitRelease([&] { return result.has_value(); });
    steps.done("hand over", handed);
    if (!e) e = controller->exchange();
    if (e) doc["version"] = e->versionInfo();
    if (!handed) {
        if (interrupted()) return fail("interrupted");
        std::string why = !started ? "the setup network gave this computer no address"
                          : e && e->failureStatus() == 18000
                              ? "the printer does not see your network, or its password is not stored"
                          : e ? exchangeProblem(*e, o)
                              : "the printer did not accept the settings";
        return fail("handing over your network failed: " + why);
    }
    if (!comeBack()) return finish(false, "the printer has your network, but this computer could not rejoin it: "
                                          "join it by hand");
    if (interrupted()) return finish(false, "interrupted; the printer has your network, and your network is back");

    if (direct || o.noReturn || mac.empty())
        return finish(true, std::string("the printer has your network\n") +
                                (o.addQueue ? "no print queue added: the printer's address on your network is not "
                                              "known yet (add one later with qxnet queue add)\n"
                                            : ""));
    std::vector<uint32_t> candidates;
    if (!o.findIn.empty()) {
        auto hosts = parseHostSpec(o.findIn, 4096);
        if (!hosts) return finish(false, "--find-in takes ADDR or A-B");
        candidates = *hosts;
    }
    steps.start("looking for the printer on your network (up to 60 s)");
    auto where = qx::setupConnectionOnCableLess::findPrinterByMAC(mac, candidates, std::chrono::seconds(60));
    steps.done("confirm", where.has_value(), where ? json{{"address", ipText(*where)}} : json::object());
    doc["printer"] = {{"mac", mac}};
    if (interrupted()) return finish(false, "interrupted; the printer has your network, and your network is back");
    if (!where)
        return finish(true, "the printer has your network but was not seen on it within 60 s; it may still be "
                            "joining\n");
    doc["printer"]["address"] = ipText(*where);
    std::string found = "printer found at " + ipText(*where) + " on your network\n";
    if (!o.addQueue) return finish(true, found);
    steps.start("adding a print queue for it");
    Outcome queue = addQueue(ipText(*where), false);
    doc["queue"] = queue.exit == kExitOK ? queue.data : json{{"problem", queue.message}};
    steps.done("queue", queue.exit == kExitOK);
    if (queue.exit != kExitOK) return finish(false, found + "but no print queue was added: " + queue.message);
    return finish(true, found + queue.text);
}

}  // namespace qxcli
