// SPDX-License-Identifier: Apache-2.0
// qxnet cableless get|set|mac|cancel: one exchange with a printer's setup
// web server, run on this thread's main context.
#include "cmd_cableless.h"

#include <qxnet/cableless.hpp>
#include <qxnet/preferences.hpp>
#include <qxnet/text.hpp>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>

namespace qxcli {
namespace {


// The length alone picks the rule. Exactly 64 characters must all be hex digits, so a 64-character
// phrase with a space or a "g" is refused, while 8 to 63 characters may be anything printable. An
// empty key fails the lower bound.
bool validKey(const std::string &key) {
    if (key.size() == 64) return key.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
    if (key.size() < 8 || key.size() > 63) return false;
    // Read as unsigned, the bytes of a non-ASCII character are 0x80 or more and fail the upper
    // bound, so only 0x20 to 0x7E pass.
    for (unsigned char c : key)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The settings of `set`; "" or the message of a usage error.
std::string parseAssignments(const std::vector<std::string> &items, qx::WiFiSettings &out) {
    // Starting from an empty object drops whatever the caller had in it and lets the check at the
    // end detect that no field was given. A field given twice keeps its last value.
    out = qx::WiFiSettings::object();
    for (const auto &item : items) {
        // Only the first "=" splits, so "ssid=a=b" sets ssid to "a=b".
        auto eq = item.find('=');
        if (eq == std::string::npos) return "expected FIELD=VALUE, got " + item;
        std::string field = item.substr(0, eq), value = item.substr(eq + 1);
        if (field == CLSWiFiInfraKey || field == CLSWiFiDirectKey || field == CLSWiFiEncryptKey) {
            // These fields take a single digit: "2" passes for CLSWiFiDirectKey but not for the
            // other two, and "01" fails on its length. Characters below "0" are refused before the
            // subtraction, which would otherwise wrap to a huge unsigned number.
            unsigned max = field == CLSWiFiDirectKey ? 2 : 1;
            if (value.size() != 1 || value[0] < '0' || unsigned(value[0] - '0') > max)
                return field + " takes 0.." + std::to_string(max);
            out[field] = unsigned(value[0] - '0');
        } else if (field == CLSWiFiSSIDKey) {
            // The limit counts bytes, not characters: eleven characters of three bytes each make
            // 33 and are refused.
            if (value.empty() || value.size() > 32) return "ssid takes 1 to 32 bytes";
            out[field] = value;
        } else if (field == CLSWiFiPassKeyKey) {
            // A value of "-" is replaced by one line from standard input, which keeps the key off
            // the command line. The line then passes the same check as a key given directly.
            if (value == "-" && !std::getline(std::cin, value)) return "no passKey on standard input";
            if (!validKey(value)) return "passKey takes 8 to 63 printable characters or 64 hex digits";
            out[field] = value;
        } else {
            return "unknown field " + field + " (infra, direct, encrypt, ssid, passKey)";
        }
    }
    if (out.empty()) return "set needs at least one FIELD=VALUE";
    return "";
}

json maskedSettings(const std::optional<qx::WiFiSettings> &settings, bool showSecrets) {
    // Absent settings become JSON null, which stays distinct from an empty object. The masking
    // below works on a copy, so the caller's settings keep the real key. The mask has a fixed
    // width and does not give away the key's length; an empty key stays visible as empty.
    if (!settings) return nullptr;
    json j = *settings;
    if (!showSecrets && j.contains(CLSWiFiPassKeyKey) && j[CLSWiFiPassKeyKey].is_string() &&
        !j[CLSWiFiPassKeyKey].get<std::string>().empty())
        j[CLSWiFiPassKeyKey] = "********";
    return j;
}

std::string hex16(uint16_t v) {
    // The longest result, "0xFFFF", needs 7 bytes with its terminator.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%X", v);
    return buf;
}

}  // namespace

std::chrono::milliseconds exchangeLimit(const CablelessOptions &o) {
    return std::chrono::milliseconds(int64_t(o.timeoutSeconds * 1000));
}

void awaitRelease(const std::function<bool()> &done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(800);
    while (!done() && std::chrono::steady_clock::now() < end)
        qx::runMainContextUntil(done, std::chrono::milliseconds(50));
}

std::string exchangeProblem(const qx::connectPrinter &exchange, const CablelessOptions &o) {
    const auto &error = exchange.lastError();
    std::string http = exchange.httpStatus() ? " (HTTP " + std::to_string(exchange.httpStatus()) + ")" : "";
    if (error && error->code == qx::kURLErrorTooLarge) return "the setup server's answer was too large: " + error->message;
    if (exchange.failureStatus() == kStatusTimeout) {
        char limit[32];
        std::snprintf(limit, sizeof limit, "%g s", o.timeoutSeconds);
        return "the setup server did not answer in time (" + (error ? qx::safeText(error->message) + "; " : "") +
               "the exchange may take " + limit + ", see --timeout)";
    }
    if (error && error->code == qx::kURLErrorPinMismatch)
        return "the setup server's key changed during the exchange (" + qx::safeText(error->message) + ")";
    if (error) return qx::safeText(error->message) + http;
    if (exchange.httpStatus()) return "the setup server answered HTTP " + std::to_string(exchange.httpStatus());
    if (exchange.failureStatus()) return "status " + std::to_string(exchange.failureStatus());
    if (exchange.CLSMode() == qx::kCLSModeCloseOnly)
        return "the printer's firmware (version " + hex16(exchange.versionInfo()) + ") is too old for this";
    return "the printer did not accept the exchange";
}

Outcome runCableless(const CablelessOptions &o, bool progress) {
    if (o.action == "scan") return runCablelessScan(progress);
    if (o.action == "setup") return runCablelessSetup(o, progress);
    uint64_t mode;
    if (o.action == "get")
        mode = qx::kCLSModeGetWiFi;
    else if (o.action == "set")
        mode = qx::kCLSModeSetWiFi;
    else if (o.action == "mac")
        mode = qx::kCLSModeGetMAC;
    else if (o.action == "cancel")
        mode = qx::kCLSModeCancel;
    else
        return Outcome::usage("cableless takes scan, setup, get, set, mac or cancel");

    qx::QXPreferenceUtil::Endpoint endpoint;
    if (!o.address.empty()) {
        auto parsed = qx::QXPreferenceUtil::parseEndpoint(o.address);
        if (!parsed) return Outcome::usage("--address takes A.B.C.D or A.B.C.D:PORT, got " + o.address);
        endpoint = *parsed;
    } else {
        endpoint = qx::QXPreferenceUtil::cableLessPrinterAddress();
    }
    qx::WiFiSettings wanted;
    if (mode == qx::kCLSModeSetWiFi) {
        std::string problem = parseAssignments(o.assignments, wanted);
        if (!problem.empty()) return Outcome::usage(problem);
    } else if (!o.assignments.empty()) {
        return Outcome::usage("only cableless set takes FIELD=VALUE");
    }

    std::string where = ipText(endpoint.address) + ":" + std::to_string(endpoint.port);
    auto exchange = qx::connectPrinter::initConnectPrinterWithAddress(endpoint.address, mode, endpoint.port);
    exchange->setExchangeLimit(exchangeLimit(o));
    bool reported = false, success = false;
    std::optional<qx::WiFiSettings> settings;
    auto delegate = std::make_shared<qx::ConnectPrinterDelegate>();
    auto done = [&](bool ok) {
        reported = true;
        success = ok;
    };
    auto doneWith = [&](bool ok, const std::optional<qx::WiFiSettings> &s) {
        done(ok);
        settings = s;
    };
    delegate->ComplateGetWiFiSettingFromPrinter = doneWith;
    delegate->ComplateGetMacAddressFromPrinter = doneWith;
    delegate->ComplateSetupWiFiSettingToPrinter = done;
    delegate->CompleteCancelCableLessSetupConnection = done;
    exchange->setDelegate(delegate);

    {
        Progress wait("talking to the printer's setup server at " + where, 10, progress);
        if (mode == qx::kCLSModeCancel) {
            exchange->cancelCableLessSetupConnectionToPrinter();
        } else {
            if (mode == qx::kCLSModeSetWiFi) exchange->setSetupWifiSettings(wanted);
            exchange->NCCParameterToPrinterWithGetVersionInfo(std::nullopt, std::nullopt, mode == qx::kCLSModeGetMAC);
        }
        // The exchange ends by its own deadline. Ctrl-C cancels the request
        // under way (the process-wide cancel); the exchange then hands the
        // printer back within the release budget.
        while (!reported && !interrupted())
            qx::runMainContextUntil([&] { return reported || interrupted(); }, std::chrono::milliseconds(200));
    }
    if (interrupted()) {
        awaitRelease([&] { return reported; });
        Outcome out = Outcome::problem("interrupted");
        out.exit = kExitInterrupted;
        return out;
    }

    json doc = {{"address", where},
                {"mode", mode},
                {"steps", exchange->steps()},
                {"success", success},
                {"version", hex16(exchange->versionInfo())}};
    if (mode == qx::kCLSModeGetWiFi || mode == qx::kCLSModeGetMAC)
        doc["settings"] = maskedSettings(settings, o.showSecrets);
    if (mode == qx::kCLSModeSetWiFi) doc["requested"] = maskedSettings(wanted, o.showSecrets);

    std::string text = "setup server " + where + ", version " + hex16(exchange->versionInfo()) + "\n";
    for (const auto &step : exchange->steps()) text += "  " + step + "\n";
    if (settings) {
        json shown = maskedSettings(settings, o.showSecrets);
        for (auto &[k, v] : shown.items())
            text += k + " " + (v.is_string() ? qx::safeText(v.get<std::string>()) : v.dump()) + "\n";
    }
    if (success) {
        text += mode == qx::kCLSModeSetWiFi ? "the printer took the settings\n"
                : mode == qx::kCLSModeCancel ? "the printer's setup was cancelled\n"
                                             : "";
        return Outcome::ok(doc, text);
    }

    std::string why = reported ? exchangeProblem(*exchange, o) : "no report from the printer";
    std::string step = exchange->failedStep();
    Outcome out = Outcome::problem("cableless " + o.action + " at " + where + " failed" +
                                   (step.empty() ? "" : " at step \"" + step + "\"") + ": " + why +
                                   "\n  check that this computer is on the printer's setup network and that the "
                                   "printer is in cableless-setup mode");
    doc["error"] = {{"problem", out.message}, {"status", exchange->failureStatus()}};
    if (exchange->httpStatus()) doc["error"]["http"] = exchange->httpStatus();
    if (exchange->lastError())
        doc["error"]["transport"] = {{"code", exchange->lastError()->code}, {"message", exchange->lastError()->message}};
    out.data = doc;
    out.text = text;
    return out;
}

int emitCableless(const GlobalOptions &g, const Outcome &o) {
    if (std::string problem = qx::QXPreferenceUtil::storeProblem(); !problem.empty())
        std::cerr << "qxnet: preferences: " << qx::safeText(problem) << "\n";
    if (o.exit == kExitInterrupted || interrupted()) {
        // The documented shape of an interrupted command, whatever ran.
        if (g.json) printJson({{"error", {{"interrupted", true}, {"status", kStatusCanceled}}}});
        std::cerr << "qxnet: " << (o.exit == kExitInterrupted && !o.message.empty() ? o.message : "interrupted")
                  << "\n";
        return kExitInterrupted;
    }
    if (g.json && !o.data.empty() && o.exit != kExitUsage) {
        printJson(o.data);
        if (o.exit != kExitOK) std::cerr << "qxnet: " << o.message << "\n";
        return o.exit;
    }
    if (o.exit == kExitFailure && !o.text.empty() && !g.json) std::cout << o.text;
    return emit(g, o);
}

}  // namespace qxcli
