// SPDX-License-Identifier: Apache-2.0
#include "commands.h"
#include "apsearch_run.h"

#include "fields.h"
#include "foundation/log.h"

#include <qxnet/ap.hpp>
#include <qxnet/discovery.h>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/tagdoc.h>
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <algorithm>
#include <array>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstring>
#include <functional>
#include <ifaddrs.h>
#include <iostream>
#include <net/if.h>
#include <sstream>
#include <utility>
#include <thread>

namespace qxcli {
namespace {

// The arrays may be full without a terminator, so reading stops at room bytes. An array shorter
// than the default 256 needs its own size passed, as the USB serial number does.
std::string field(const char *f, size_t room = 256) { return std::string(f, strnlen(f, room)); }

// The type decides whether the tmlx or the usb member is read, so the keys differ: "address" and
// "mac" for a network target, "usb" for the rest. Callers must test the connection before asking
// for either.
json printerJson(const targetRec &t, unsigned index, bool details) {
    json j;
    j["index"] = index;
    j["connection"] = t.type == kTargetTypeUSB ? "USB" : "LAN";
    if (t.type == kTargetTypeTMLX) {
        j["address"] = ipText(t.tmlx.nicInfo.ipAddr);
        j["mac"] = macText(t.tmlx.nicInfo.hwAddr);
    } else {
        j["usb"] = {{"product", field(t.usb.printerName)},
                    {"serial", field(t.usb.serialNo, sizeof t.usb.serialNo)},
                    {"vendorID", t.usb.vendorID},
                    {"productID", t.usb.productID}};
        // A nonzero hardware address size marks that the network side of a printer on USB is known
        // too.
        if (t.connectNICInfo.hwAddrSize)
            j["alsoOnNetwork"] = {{"address", ipText(t.connectNICInfo.ipAddr)}, {"mac", macText(t.connectNICInfo.hwAddr)}};
    }
    j["model"] = field(t.printerName);
    j["vendor"] = field(t.vendorName);
    j["commands"] = field(t.commandName);
    j["protocols"] = field(t.sojName);
    j["serial"] = field(t.serialNumber);
    j["usable"] = t.disable == 0;
    // Settings are left out for a printer that is disabled, and their secrets are never shown
    // here, whatever the caller's options.
    if (details && !t.disable) j["settings"] = paramToJson(t.nccParam, false);
    return j;
}

// Network interfaces by name: address and mask, host order.
bool interfaceSubnet(const std::string &name, uint32_t &addr, uint32_t &mask) {
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs *i = list; i && !found; i = i->ifa_next) {
        // An entry may have no address at all, and an interface has one entry for each of its
        // addresses, so null and family are tested before the cast. The first IPv4 entry of that
        // name wins.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || name != i->ifa_name || !i->ifa_netmask) continue;
        addr = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_addr)->sin_addr.s_addr);
        mask = ntohl(reinterpret_cast<sockaddr_in *>(i->ifa_netmask)->sin_addr.s_addr);
        found = true;
    }
    // Address and mask were copied out by value, so the list can go before returning.
    freeifaddrs(list);
    return found;
}

// Finds PRINTER; an outcome to end the command with when that fails.
std::optional<Outcome> resolve(const std::string &text, Resolved &out, bool showProgress) {
    auto ref = parsePrinterRef(text);
    // A malformed reference ends here, before any search starts.
    if (!ref) return Outcome::usage("'" + text + "' is not a printer: give an IPv4 address, usb:SERIAL or #N");
    std::string notFound;
    Progress progress("looking for " + text, ref->kind == PrinterRef::Address ? 1 : 5, showProgress);
    int32_t status = resolvePrinter(*ref, out, notFound);
    if (status) return Outcome::fail(status, "looking for " + text);
    // Asked before "not found" is reported: a USB printer this user may not open would otherwise
    // look as if it were absent. A reference by address does not involve USB and skips the
    // question.
    if (!out.target && ref->kind != PrinterRef::Address)
        if (auto denied = usbAccessFailure()) return Outcome::fail(*denied);
    if (!out.target) return Outcome::notFound(notFound);
    // The printer was found but cannot be configured. Stopping here gives every caller the
    // guarantee that after nullopt the target is both present and usable.
    if (out.target->disable) return Outcome::fail(kStatusNoTMLX, "opening " + out.label);
    return std::nullopt;
}

// The default also covers 0, which runAPSearch() passes when an access point reports no security
// value.
const char *securityName(int64_t sec) {
    switch (sec) {
    case qx::AP::kSecWEP: return "WEP";
    case qx::AP::kSecWPA: return "WPA";
    case qx::AP::kSecWPA2: return "WPA2";
    case qx::AP::kSecMix: return "WPA/WPA2";
    default: return "none";
    }
}

// Empty slots are skipped and the order of the others is kept. A code without a name is added as a
// number, so a cipher the table lacks is still visible.
json cipherList(const qx::AP::Number (&n)[3]) {
    json a = json::array();
    for (const auto &c : n)
        if (c) {
            const char *name = nccCodeToName(kNCCWPAEncryptCodes, *c);
            a.push_back(name ? json(name) : json(*c));
        }
    return a;
}

}  // namespace

// A discovery's outcome, told that a USB printer this user may not open
// was left out: the failure when nothing was found, else a warning.
static Outcome withUsbAccess(bool usbSearched, Outcome o) {
    auto denied = usbSearched ? usbAccessFailure() : std::nullopt;
    if (!denied) return o;
    if (o.data["printers"].empty() && o.items.empty()) return Outcome::fail(*denied);
    o.warnings.push_back(describeFailure(*denied));
    o.data["warnings"].push_back(outcomeJson(Outcome::fail(*denied))["error"]);
    return o;
}

Outcome runDiscover(const DiscoverOptions &o, bool showProgress) {
    bool usb = o.usb, network = o.network || !o.hosts.empty();
    if (!usb && !network) usb = network = true;
    std::vector<uint32_t> addresses;
    for (const auto &h : o.hosts) {
        auto a = parseHostSpec(h);
        if (!a) return Outcome::usage("--host '" + h + "' is not an IPv4 address or a range A-B (at most 4096 addresses)");
        addresses.insert(addresses.end(), a->begin(), a->end());
    }
    struct Subnet {
        uint32_t addr, mask;
    };
    std::vector<Subnet> subnets;
    for (const auto &name : o.interfaces) {
        Subnet s{};
        if (!interfaceSubnet(name, s.addr, s.mask)) return Outcome::usage("--interface '" + name + "' has no IPv4 address");
        subnets.push_back(s);
    }
    if (o.broadcasts < 1 || o.broadcasts > 10) return Outcome::usage("--broadcasts wants 1 to 10");

    uint32_t flags = (usb ? kSearchUSB : 0) | (network ? kSearchNetwork : 0);
    json doc = json::object();
    json &printers = doc["printers"] = json::array();
    std::ostringstream table;
    // Under --json alone each printer's object is serialised at once and
    // dropped: a thousand of them are never held as JSON.
    std::string items;
    unsigned shown = 0;
    // MAC addresses of the USB entries' network twins; USB entries come first.
    std::vector<std::array<uint8_t, 6>> usbTwins;
    auto take = [&](const targetRec &t, uint32_t i) {
        if (t.type == kTargetTypeUSB && t.connectNICInfo.hwAddrSize) {
            std::array<uint8_t, 6> mac;
            std::memcpy(mac.data(), t.connectNICInfo.hwAddr, 6);
            usbTwins.push_back(mac);
        }
        if (t.type == kTargetTypeTMLX && !subnets.empty() &&
            std::none_of(subnets.begin(), subnets.end(), [&](const Subnet &s) {
                return (t.tmlx.nicInfo.ipAddr & s.mask) == (s.addr & s.mask);
            }))
            return;
        ++shown;
        if (!o.text) {
            appendJsonItem(items, printerJson(t, i + 1, o.details));
            return;
        }
        const json &j = printers.emplace_back(printerJson(t, i + 1, o.details));
        std::string where = t.type == kTargetTypeTMLX ? j["address"].get<std::string>() + "  " + j["mac"].get<std::string>()
                                                      : "usb:" + qx::safeText(j["usb"]["serial"].get<std::string>());
        table << "#" << (i + 1) << "  " << j["connection"].get<std::string>() << "  " << where << "  "
              << (j["model"].get<std::string>().empty() ? "(unknown model)" : qx::safeText(j["model"].get<std::string>()));
        if (!j["serial"].get<std::string>().empty()) table << "  serial " << qx::safeText(j["serial"].get<std::string>());
        if (j.contains("alsoOnNetwork")) table << "  (also on the network at " << j["alsoOnNetwork"]["address"].get<std::string>() << ")";
        const bool twin = t.type == kTargetTypeTMLX && std::any_of(usbTwins.begin(), usbTwins.end(), [&](const auto &mac) {
                              return std::memcmp(mac.data(), t.tmlx.nicInfo.hwAddr, 6) == 0;
                          });
        if (twin)
            table << "  [the same printer as a USB entry]";
        else if (t.disable)
            table << "  [cannot be configured]";
        table << "\n";
        if (o.details && !t.disable) {
            std::istringstream lines(jsonToLines(j["settings"]));
            for (std::string line; std::getline(lines, line);) table << "      " << line << "\n";
        }
    };

    PrinterList list;
    int32_t status;
    {
        Progress progress("searching for printers", addresses.empty() && network ? 5 : 1, showProgress);
        if (network && !addresses.empty()) {
            // Each entry is taken as it is handed out: the list is never held
            // as full records.
            struct Walk {
                std::function<void(const targetRec &, uint32_t)> take;
                static int32_t each(void *self, const targetRec *t, uint32_t i) {
                    static_cast<Walk *>(self)->take(*t, i);
                    return 0;
                }
            } walk{take};
            status = MakePrinterListUCEach(flags, addresses.data(), uint32_t(addresses.size()), o.details, true, false,
                                           nullptr, nullptr, o.broadcasts, &Walk::each, &walk);
        } else {
            status = MakePrinterList(&list.fixed, flags, o.details, true, false, nullptr, nullptr, o.broadcasts);
        }
    }
    // A full list is still a list: say how many were left out.
    const bool full = status == kStatusListFull;
    if (full) status = 0;
    if (status) return Outcome::fail(status, "searching for printers");
    if (o.text) printers.get_ref<json::array_t &>().reserve(list.count());
    for (uint32_t i = 0; i < list.count(); ++i) take(list.targets()[i], i);
    if (full) {
        uint32_t listed = 0;
        for (uint32_t i = 0; i < list.count(); ++i) listed += list.targets()[i].type == kTargetTypeTMLX;
        uint32_t found = MakePrinterList_NetworkFound();
        table << listed << " of " << found << " listed: the list has no room for more network printers; "
              << "--host lists them all.\n";
        doc["networkFound"] = found;
        doc["networkListed"] = listed;
    }
    // The records are in the document now.
    DisposePrinterList(std::exchange(list.fixed, nullptr));
    DisposePrinterListEx(std::exchange(list.grown, nullptr));
    Outcome out = Outcome::ok(std::move(doc), shown == 0 ? "No printers found.\n" : table.str());
    if (!o.text) {
        out.itemsKey = "printers";
        out.items = std::move(items);
    }
    return withUsbAccess(usb, std::move(out));
}

// Reads the current settings and, on request, capabilities and status. Any failed read ends the
// command, so partial results are never returned. With --raw the documents themselves are fetched
// in place of the parsed records.
Outcome runShow(const ShowOptions &o, bool showProgress) {
    Resolved p;
    if (auto end = resolve(o.printer, p, showProgress)) return *end;
    targetRec &t = *p.target;
    json out;
    out["printer"] = printerJson(t, 0, false);
    // The 0 passed above is only a filler, since a single printer has no position in a list.
    out["printer"].erase("index");

    if (o.raw) {
        NCCContext *ctx = nullptr;
        int32_t status = OpenLowerAndNCC(&ctx, &t, 0);
        if (status) return Outcome::fail(status, "opening " + p.label);
        std::vector<char> doc(kNCCBufferSize);
        // All fetches share one buffer. Its full size is set again on each call because the call
        // receives size by address and may change it. The text ends at the first zero byte, or at
        // the reported size, held to the buffer's length.
        auto fetch = [&](uint32_t type, const char *key) -> int32_t {
            uint32_t size = uint32_t(doc.size());
            int32_t st = NCC_GetNetworkInfoXML(ctx, type, doc.data(), &size);
            if (st) return st;
            std::string text(doc.data(), strnlen(doc.data(), std::min<size_t>(size, doc.size())));
            // Secrets in the document are masked unless they were asked for.
            out["raw"][key] = o.showSecrets ? text : qx::log::maskDocument(text);
            return 0;
        };
        // Each further document is fetched only if those before it succeeded, so status keeps the
        // first failure.
        status = fetch(kNCCInfoCurrentBasic, "settings");
        if (!status && o.capabilities) status = fetch(kNCCInfoAvailBasic, "capabilities");
        if (!status && o.status) status = fetch(kNCCInfoBasicStatus, "status");
        // Runs before the status test so that the connection is closed after a failed fetch as
        // well.
        CloseLowerAndNCC(ctx);
        if (status) return Outcome::fail(status, "reading the documents of " + p.label);
        std::string text;
        for (auto &[k, v] : out["raw"].items())
            text += "<!-- " + k + " -->\n" + qx::safeText(v.get<std::string>(), kSafeTextKeepLines) + "\n";
        return Outcome::ok(out, text);
    }

    int32_t status = GetNCCParameter(&t, &t.nccParam, kNCCInfoCurrentBasic);
    if (status) return Outcome::fail(status, "reading the settings of " + p.label);
    out["settings"] = paramToJson(t.nccParam, o.showSecrets);
    if (o.capabilities) {
        status = GetNCCParameter(&t, &t.nccRange, kNCCInfoAvailBasic);
        if (status) return Outcome::fail(status, "reading the capabilities of " + p.label);
        out["capabilities"] = rangeToJson(t.nccRange);
    }
    if (o.status) {
        status = GetNCCParameter(&t, &t.nccStatus, kNCCInfoBasicStatus);
        if (status) return Outcome::fail(status, "reading the status of " + p.label);
        out["status"] = statusToJson(t.nccStatus);
    }
    std::string text = p.label + "  " + qx::safeText(out["printer"]["model"].get<std::string>()) + "  (" +
                       qx::safeText(out["printer"]["vendor"].get<std::string>()) + ")\n\nSettings\n" +
                       jsonToLines(out["settings"]);
    if (o.capabilities) text += "\nAccepted values\n" + jsonToLines(out["capabilities"]);
    if (o.status) text += "\nStatus\n" + jsonToLines(json{{"status", out["status"]}});
    return Outcome::ok(out, text);
}

// Tries the assignments twice, first on a scratch record and then on a copy of the printer's
// settings, reduces that copy to the differences and sends it. Usage errors in the first pass cost
// no contact with a printer.
Outcome runSet(const SetOptions &o, bool showProgress) {
    struct Change {
        FieldName name;
        std::string text, value;
    };
    std::vector<Change> changes;
    // Check every assignment before any printer is contacted.
    auto probe = std::make_unique<nccParam>();
    // No printer has filled in this scratch record, so each of the five sections is given an ID
    // before fields are tried on it.
    for (auto *id : {probe->dataWIRELESS.szID, probe->dataWIRED.szID, probe->dataUSB.szID,
                     probe->dataWIRELESSAP.szID, probe->dataWIRELESSWFD.szID})
        std::strcpy(id, "probe");
    for (const auto &a : o.assignments) {
        // Only the first "=" separates, so a value may contain more of them: wireless.ssid=a=b
        // sets the SSID to a=b. Nothing after the "=" gives an empty value, which setField() then
        // judges.
        size_t eq = a.find('=');
        if (eq == std::string::npos) return Outcome::usage("'" + a + "' is not FIELD=VALUE");
        auto name = parseFieldName(a.substr(0, eq));
        if (!name) return Outcome::usage("unknown field '" + a.substr(0, eq) + "' (see qxnet set --help)");
        std::string err = setField(*probe, *name, a.substr(eq + 1));
        if (!err.empty()) return Outcome::usage(a.substr(0, eq) + ": " + err);
        changes.push_back({*name, a.substr(0, eq), a.substr(eq + 1)});
    }

    Resolved p;
    if (auto end = resolve(o.printer, p, showProgress)) return *end;
    targetRec &t = *p.target;
    int32_t status = GetNCCParameter(&t, &t.nccParam, kNCCInfoCurrentBasic);
    if (status) return Outcome::fail(status, "reading the settings of " + p.label);
    // Starting from the present settings leaves every field not named at its old value.
    // Assignments are applied in the order given, so when a field is named twice the later value
    // stands.
    auto wanted = std::make_unique<nccParam>(t.nccParam);
    for (const auto &c : changes) {
        std::string err = setField(*wanted, c.name, c.value);
        if (!err.empty()) return Outcome::usage(c.text + ": " + err);
    }
    // The comparison takes pointers it could write through, so it works on a copy and the target's
    // own record stays as read. Afterwards wanted stands for the fields to send and no longer for
    // the full settings.
    auto current = std::make_unique<nccParam>(t.nccParam);
    uint64_t plan = SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    // The fields to send, without the sections that only name themselves.
    json sent = paramToJson(*wanted, false);
    // A section holding nothing but its ID has no change in it. erase() already returns the next
    // element, so the iterator is advanced only when nothing was removed.
    for (auto it = sent.begin(); it != sent.end();) {
        if (it.value().size() <= 1 && it.value().contains("ID"))
            it = sent.erase(it);
        else
            ++it;
    }
    // Fields asked for that the plan does not send: unchanged, or taken by
    // the printer only together with another setting (a password needs
    // misc.pswdon, IP addresses need ipmode MANUAL ...).
    json notSent = json::array();
    std::string notSentText;
    for (const auto &c : changes) {
        std::string sec = sectionName(c.name.section);
        if (sent.contains(sec) && sent[sec].contains(c.name.element)) continue;
        // Only the field name is recorded, so a password that was not sent does not appear in the
        // output.
        notSent.push_back(c.text);
        notSentText += (notSentText.empty() ? "" : ", ") + c.text;
    }
    if (!notSentText.empty())
        notSentText = "Not sent (unchanged, or taken only with a companion setting): " + notSentText + "\n";
    // Bit 0 of the plan says whether there is anything to send. If it is clear the printer is left
    // alone, and the command still succeeds.
    if (!(plan & 1)) {
        return Outcome::ok({{"printer", p.label}, {"changed", false}, {"notSent", notSent}},
                           "Nothing to change: the printer already has these settings.\n" + notSentText);
    }
    // A dry run has resolved the printer and read its settings like a real one; only the write is
    // left out.
    if (o.dryRun) {
        std::vector<char> doc(kNCCBufferSize);
        uint64_t size = doc.size();
        // size goes in as the room in the buffer and comes back as the length written, which is
        // then used to build the string.
        int32_t st = int32_t(SetCurrentBasicParamToTagDoc(doc.data(), &size, wanted.get(), sizeof *wanted));
        if (st) return Outcome::fail(st, "writing the settings document");
        std::string text = qx::log::maskDocument(std::string(doc.data(), size));
        return Outcome::ok({{"printer", p.label}, {"dryRun", true}, {"send", sent}, {"notSent", notSent}, {"document", text}},
                           "Would send to " + p.label + ":\n" + jsonToLines(sent) + notSentText + "\nDocument:\n" +
                               qx::safeText(text, kSafeTextKeepLines) + "\n");
    }
    status = SetNCCParameter(&t, wanted.get(), kNCCInfoCurrentBasic);
    if (status) return Outcome::fail(status, "writing the settings of " + p.label);
    return Outcome::ok({{"printer", p.label}, {"changed", true}, {"sent", sent}, {"notSent", notSent}},
                       "Changed on " + p.label + ":\n" + jsonToLines(sent) + notSentText);
}

Outcome runEnableLAN(const std::string &printer, const std::string &value, bool showProgress) {
    char *end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    // An empty string is tested by itself, because strtol would return 0 and leave *end at the
    // terminator, as if a valid 0 had been typed. A nonzero *end rejects trailing characters such
    // as 12x, and a number too large for long is clamped and fails the upper limit.
    if (value.empty() || *end || v < 0 || v > 127) return Outcome::usage("VALUE of enable-lan is a small number (0 to 127)");
    Resolved p;
    if (auto end = resolve(printer, p, showProgress)) return *end;
    int32_t status;
    {
        Progress progress("switching the LAN interface", 10, showProgress);
        status = SetEnableLAN(p.target.get(), v);
    }
    if (status) return Outcome::fail(status, "switching the LAN interface of " + p.label);
    return Outcome::ok({{"printer", p.label}, {"enableLAN", v}},
                       p.label + ": enableLAN is now " + std::to_string(v) + "\n");
}

std::optional<Outcome> searchAccessPoints(const std::string &printer, bool showProgress, unsigned busyWait,
                                          Resolved &p, std::vector<std::shared_ptr<qx::AP>> &aps) {
    if (busyWait > kMaxBusyWait) return Outcome::usage("--busy-wait wants 0 to " + std::to_string(kMaxBusyWait) + " seconds");
    if (auto end = resolve(printer, p, showProgress)) return *end;
    if (int32_t status = searchAccessPoints(p, showProgress, busyWait, aps))
        return Outcome::fail(status, "searching for access points through " + p.label);
    return std::nullopt;
}

Outcome runAPSearch(const std::string &printer, bool showProgress, unsigned busyWait) {
    Resolved p;
    std::vector<std::shared_ptr<qx::AP>> aps;
    if (auto end = searchAccessPoints(printer, showProgress, busyWait, p, aps)) return *end;
    std::stable_sort(aps.begin(), aps.end(), [](const auto &a, const auto &b) { return a->fSigLvlComparison(*b) > 0; });
    json list = json::array();
    for (const auto &ap : aps) {
        json j;
        j["ssid"] = ap->fSSID() ? ap->fSSID()->description() : "";
        j["bssid"] = ap->fBSSID().value_or("");
        if (ap->fCh()) j["channel"] = *ap->fCh();
        if (ap->fSigLvl()) j["signal"] = *ap->fSigLvl();
        j["security"] = securityName(ap->fSec().value_or(0));
        qx::AP::Number wpa[3] = {ap->fWPAEncrypt1(), ap->fWPAEncrypt2(), ap->fWPAEncrypt3()};
        qx::AP::Number wpa2[3] = {ap->fWPA2Encrypt1(), ap->fWPA2Encrypt2(), ap->fWPA2Encrypt3()};
        if (!cipherList(wpa).empty()) j["wpaCiphers"] = cipherList(wpa);
        if (!cipherList(wpa2).empty()) j["wpa2Ciphers"] = cipherList(wpa2);
        list.push_back(j);
    }
    json data = {{"printer", p.label}, {"accessPoints", list}};
    if (list.empty()) return Outcome::ok(data, "The printer sees no access points.\n");
    // The SSID column shows the bytes the printer sent, made safe.
    std::vector<std::string> ssids;
    for (const auto &ap : aps) {
        char raw[sizeof(APSearchEntry::szSSID) + 1] = {};
        if (ap->fSSID()) ap->fSSID()->getCString(raw, sizeof raw);
        ssids.push_back(qx::safeText(raw));
    }
    std::ostringstream out;
    size_t w = 4;
    for (const auto &ssid : ssids) w = std::max(w, ssid.size());
    out << "SSID" << std::string(w - 2, ' ') << "BSSID              CH  SIGNAL  SECURITY\n";
    for (size_t i = 0; i < list.size(); ++i) {
        const json &j = list[i];
        const std::string &ssid = ssids[i];
        char line[160];
        std::snprintf(line, sizeof line, "%-17s  %2s  %6s  %s", j["bssid"].get<std::string>().c_str(),
                      j.contains("channel") ? std::to_string(j["channel"].get<int64_t>()).c_str() : "-",
                      j.contains("signal") ? std::to_string(j["signal"].get<int64_t>()).c_str() : "-",
                      j["security"].get<std::string>().c_str());
        out << ssid << std::string(w + 2 - ssid.size(), ' ') << line << "\n";
    }
    return Outcome::ok(data, out.str());
}

// Does not ask for confirmation: once the printer is resolved the reset is issued. The flag
// selects what InitNIC() resets, 1 for firmware and 0 for settings, and the same word is used in
// the error, the JSON and the text.
Outcome runReset(const std::string &printer, bool firmware, bool showProgress) {
    Resolved p;
    if (auto end = resolve(printer, p, showProgress)) return *end;
    int32_t status = InitNIC(p.target.get(), firmware ? 1 : 0);
    const char *what = firmware ? "firmware" : "settings";
    if (status) return Outcome::fail(status, std::string("resetting the ") + what + " of " + p.label);
    return Outcome::ok({{"printer", p.label}, {"reset", what}},
                       p.label + ": network " + what + " reset to factory values\n");
}

}  // namespace qxcli
