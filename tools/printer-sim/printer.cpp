// SPDX-License-Identifier: Apache-2.0
#include "sim_core.h"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qxsim {

// Supplies the simulated printers' defaults, their text forms and the loading of a JSON
// configuration. Loading starts each listed printer from the defaults, overrides them with the
// keys present, and hands fault switches to their own parser. Addresses are kept as host order
// integers, with one routine reading the dotted form and one writing it. The base NCC handler
// declines commands and loops session data back: writes append to a queue in the printer's state
// and reads take from its front. Parsing failures come back as false, mostly with a text for the
// user.
std::string ipText(uint32_t a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return buf;
}

bool parseIP(const std::string &text, uint32_t &out) {
    in_addr a{};
    // On failure `out` keeps its old value.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    out = ntohl(a.s_addr);
    return true;
}

std::string PrinterState::deviceID() const {
    return "MFG:" + manufacturer + ";MDL:" + model + ";CMD:" + commandSets + ";SOJ:" + protocols +
           ";PSE:" + serial + ";";
}

bool PrinterState::speaksTMLX2() const {
    // Each comma-separated item is tested by its start, so "LPR,TMLX2" matches, while an item with
    // a blank before the word does not.
    std::stringstream ss(protocols);
    std::string item;
    while (std::getline(ss, item, ','))
        if (item.rfind("TMLX2", 0) == 0) return true;
    return false;
}

std::optional<std::vector<uint8_t>> NccHandler::handle(PrinterState &, const uint8_t *, size_t,
                                                       const PeerId &) {
    return std::nullopt;
}

uint32_t NccHandler::dataWrite(PrinterState &p, const uint8_t *data, size_t len) {
    constexpr size_t kMax = 1 << 20;
    // The queue is capped at 1 MiB and the caller learns how much fitted: with 1048000 bytes
    // queued, a write of 1000 takes 576. The inner min keeps the subtraction from wrapping if the
    // queue is already over the cap.
    size_t n = std::min(len, kMax - std::min(kMax, p.dataQueue.size()));
    p.dataQueue.insert(p.dataQueue.end(), data, data + n);
    return uint32_t(n);
}

std::vector<uint8_t> NccHandler::dataRead(PrinterState &p, size_t max) {
    // A read larger than the queue returns what is there, which may be nothing.
    size_t n = std::min(max, p.dataQueue.size());
    std::vector<uint8_t> out(p.dataQueue.begin(), p.dataQueue.begin() + long(n));
    p.dataQueue.erase(p.dataQueue.begin(), p.dataQueue.begin() + long(n));
    return out;
}

PrinterState defaultPrinter(uint32_t index, uint32_t address) {
    PrinterState p;
    p.address = address;
    char serial[32];
    // Indexes count from 0 and serials from 1, so the first printer is SIM000001.
    std::snprintf(serial, sizeof serial, "SIM%06u", index + 1);
    p.serial = serial;
    Nic wired;
    // Locally administered MACs: 02:51:58:00:<index>.
    uint8_t mac[6] = {0x02, 0x51, 0x58, 0x00, uint8_t(index >> 8), uint8_t(index)};
    std::copy(mac, mac + 6, wired.mac);
    wired.ip = address;
    p.nics.push_back(wired);
    return p;
}

bool parseFaults(const std::string &spec, Faults &f, std::string &err) {
    std::stringstream ss(spec);
    std::string item;
    while (std::getline(ss, item, ',')) {
        // Empty items are skipped, so a doubled or trailing comma does no harm.
        if (item.empty()) continue;
        std::string key = item, value;
        if (auto eq = item.find('='); eq != std::string::npos) {
            key = item.substr(0, eq);
            value = item.substr(eq + 1);
        }
        // Reads the value as a non-negative number with an optional "ms" ending, so "250ms" and
        // "250" are the same. The whole text must be used up, which refuses "25x" and an empty
        // value.
        auto number = [&](double &out) {
            std::string v = value;
            if (v.size() > 2 && v.compare(v.size() - 2, 2, "ms") == 0) v.resize(v.size() - 2);
            char *end = nullptr;
            out = std::strtod(v.c_str(), &end);
            return !v.empty() && end && *end == 0 && out >= 0;
        };
        double n = 0;
        // A known key with an unfit value fails its condition and falls through the chain to the
        // error at the end, as "drop=1.5" and "busy=1" do. Switches read before the bad one have
        // already been set in `f`.
        if (key == "drop" && number(n) && n <= 1) f.drop = n;
        else if (key == "skip" && number(n)) f.skip = uint32_t(n);
        else if (key == "delay" && number(n)) f.delayMs = uint32_t(n);
        else if (key == "split" && number(n) && n >= 1) f.split = uint32_t(n);
        else if (key == "gap" && number(n)) f.splitGapMs = uint32_t(n);
        else if (key == "close" && value.empty()) f.closeMidReply = true;
        else if (key == "magic" && value.empty()) f.badMagic = true;
        else if (key == "word" && value.empty()) f.badCommand = true;
        else if (key == "length" && value.empty()) f.badLength = true;
        else if (key == "busy" && value.empty()) f.busy = true;
        else if (key == "silent" && value.empty()) f.silent = true;
        else if (key == "trickle" && number(n)) f.split = 1, f.splitGapMs = uint32_t(n);
        else if (key == "tcp-silent" && value.empty()) f.tcpSilent = true;
        else if (key == "noread" && value.empty()) f.noRead = true;
        else if (key == "oversize" && value.empty()) f.oversize = true;
        else if (key == "no-tcp" && value.empty()) f.noTcp = true;
        else if (key == "keep-session" && value.empty()) f.keepSession = true;
        else if (key == "mute" && !value.empty()) {
            char *end = nullptr;
            // Base 0 lets the code be written in decimal, or in hex with 0x, so "0x1F" and "31"
            // mean the same.
            unsigned long code = std::strtoul(value.c_str(), &end, 0);
            if (*end != 0 || code > 0xFF) {
                err = "bad fault switch: " + item;
                return false;
            }
            f.mute = int(code);
        }
        else {
            err = "bad fault switch: " + item;
            return false;
        }
    }
    return true;
}

namespace {

bool parseMAC(const std::string &text, uint8_t mac[6]) {
    unsigned v[6];
    if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
        return false;
    for (int i = 0; i < 6; i++) {
        // Groups are read as full integers first, so that 1FF is seen and refused instead of being
        // cut to a byte.
        if (v[i] > 255) return false;
        mac[i] = uint8_t(v[i]);
    }
    return true;
}

}  // namespace

bool loadConfig(const std::string &path, std::vector<PrinterState> &printers, Faults &faults,
                std::string &err, std::string *nccDefaults) {
    std::ifstream in(path);
    if (!in) {
        err = "cannot read " + path;
        return false;
    }
    // Parsing with exceptions off yields a discarded value on a syntax error, so that case and a
    // document of another type share one message.
    nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        err = path + ": not a JSON object";
        return false;
    }
    // Values of the wrong type throw from get() and value(); the handler below turns that into an
    // error text. Printers already read at that point stay in the caller's list.
    try {
        if (doc.contains("faults") && !parseFaults(doc["faults"].get<std::string>(), faults, err))
            return false;
        // Copies just the NCC keys into an object of their own and returns it as text. Without
        // such keys the result is an empty string and not "{}".
        auto nccKeys = [](const nlohmann::json &from) {
            nlohmann::json out = nlohmann::json::object();
            for (const char *k : kNccConfigKeys)
                if (from.contains(k)) out[k] = from[k];
            return out.empty() ? std::string() : out.dump();
        };
        if (nccDefaults) *nccDefaults = nccKeys(doc);
        uint32_t index = 0;
        for (const auto &j : doc.value("printers", nlohmann::json::array())) {
            uint32_t addr = 0;
            std::string a = j.value("address", "");
            if (!a.empty() && !parseIP(a, addr)) {
                err = "bad address " + a;
                return false;
            }
            // The index follows the position in the list, so printers without their own serial or
            // MAC get distinct defaults.
            PrinterState p = defaultPrinter(index++, addr);
            p.netns = j.value("netns", "");
            p.ipp = j.value("ipp", true);
            p.manufacturer = j.value("mfg", p.manufacturer);
            p.model = j.value("model", p.model);
            p.commandSets = j.value("cmd", p.commandSets);
            p.protocols = j.value("soj", p.protocols);
            p.serial = j.value("serial", p.serial);
            p.version = j.value("version", p.version);
            if (j.contains("nics")) {
                // A given list replaces the default wired interface and does not add to it; an
                // empty list leaves the printer with none.
                p.nics.clear();
                for (const auto &n : j["nics"]) {
                    Nic nic;
                    nic.wireless = n.value("wireless", false);
                    // The MAC is required, since a missing one reads as "" and fails here. The IP
                    // below may be left out.
                    if (!parseMAC(n.value("mac", ""), nic.mac)) {
                        err = "bad mac in " + n.dump();
                        return false;
                    }
                    std::string ip = n.value("ip", "");
                    if (!ip.empty() && !parseIP(ip, nic.ip)) {
                        err = "bad ip " + ip;
                        return false;
                    }
                    p.nics.push_back(nic);
                }
            }
            if (j.contains("faults")) {
                // The switches start from a fresh set, so a printer's own list does not build on
                // the top-level faults.
                Faults pf;
                if (!parseFaults(j["faults"].get<std::string>(), pf, err)) return false;
                p.faults = pf;
            }
            // Values that are not strings are kept as their JSON text, so true becomes "true" and
            // 3 becomes "3".
            if (j.contains("extra"))
                for (auto &[k, v] : j["extra"].items()) p.extra[k] = v.is_string() ? v.get<std::string>() : v.dump();
            p.ncc = nccKeys(j);
            printers.push_back(std::move(p));
        }
    } catch (const nlohmann::json::exception &e) {
        err = path + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace qxsim
