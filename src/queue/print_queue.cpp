// SPDX-License-Identifier: Apache-2.0
// Print queues on the user's CUPS server for printers at their address.
#include <qxnet/print_queue.hpp>
#include <qxnet/text.hpp>

#include "platform/cups/cups_backend.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace qx::queue {
namespace cups = qx::platform::cups;
namespace {

using cups::Code;

// The count is clamped before it is narrowed to 32 bits: a negative timeout becomes 0 instead of
// wrapping to a huge one, and anything above 24 hours becomes 86,400,000 ms, which still fits.
cancel::Deadline deadlineIn(std::chrono::milliseconds ms) {
    return cancel::Deadline::in(uint32_t(std::clamp<long long>(ms.count(), 0, 24LL * 3600 * 1000)));
}

// Codes without a case of their own, such as Unsupported, end up as Failed.
Status statusOf(Code c) {
    switch (c) {
    case Code::OK: return Status::OK;
    case Code::Refused: return Status::Refused;
    case Code::Unreachable: return Status::NoServer;
    case Code::NotFound: return Status::NotFound;
    case Code::Timeout: return Status::Timeout;
    case Code::Canceled: return Status::Canceled;
    default: return Status::Failed;
    }
}

// A failure of a request to the server, in the user's words.
Result serverFailure(Result r, const cups::Error &e, const std::string &doing) {
    // The result comes in by value and only its status and message are replaced, so printer and
    // queue details filled in earlier survive. The caller must have set r.server, which most
    // messages quote, and must word `doing` so that it fits both after "lets only administrators"
    // and after "could not", as "add printers" does.
    r.status = statusOf(e.code);
    std::string why = qx::safeText(e.message);
    switch (e.code) {
    case Code::Refused:
        r.message = "the CUPS server (" + qx::safeText(r.server) + ") lets only administrators " + doing +
                    " (" + why + "): run as root, or join the lpadmin group and log in again";
        break;
    case Code::Unreachable:
        r.message = "the CUPS server (" + qx::safeText(r.server) + ") did not answer (" + why +
                    "): is cupsd running, and is CUPS_SERVER or client.conf right?";
        break;
    case Code::Timeout:
        r.message = "the CUPS server (" + qx::safeText(r.server) + ") did not answer in time";
        break;
    case Code::Canceled:
        r.message = "canceled";
        break;
    default:
        r.message = "the CUPS server (" + qx::safeText(r.server) + ") could not " + doing + ": " + why;
        break;
    }
    return r;
}

std::string lower(std::string s) {
    // The cast is needed because tolower is undefined for negative values, which bytes above 0x7f
    // are where char is signed.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// "ipp://198.18.0.2:631/ipp/print/" and "ipp://198.18.0.2/ipp/print" are
// the same printer.
std::string normalURI(std::string uri) {
    // The whole URI is lowercased, path included, so two URIs that differ only in case compare
    // equal. The scheme stays in the result, which keeps an ipp and an ipps URI different.
    uri = lower(uri);
    // The query goes first, so that a slash standing just before the "?" is then at the end and
    // gets trimmed too.
    if (auto q = uri.find('?'); q != std::string::npos) uri.erase(q);
    while (!uri.empty() && uri.back() == '/') uri.pop_back();
    for (const char *scheme : {"ipp://", "ipps://"}) {
        if (!uri.starts_with(scheme)) continue;
        auto slash = uri.find('/', std::strlen(scheme));
        auto host = uri.substr(0, slash);
        // 631 is the default IPP port, so naming it adds nothing. Another port stays and keeps the
        // URIs apart.
        if (host.ends_with(":631")) host.resize(host.size() - 4);
        return host + (slash == std::string::npos ? "" : uri.substr(slash));
    }
    return uri;
}

// The bare UUID of "urn:uuid:XXXX".
std::string bareUUID(const std::string &uuid) {
    std::string u = lower(uuid);
    return u.starts_with("urn:uuid:") ? u.substr(9) : u;
}

// Compares by URI first and by UUID second, so a queue that reaches the printer through another
// URI is still recognized.
bool samePrinter(const cups::Queue &q, const std::string &uri, const std::string &uuid) {
    if (normalURI(q.deviceURI) == normalURI(uri)) return true;
    std::string u = bareUUID(uuid);
    // An empty UUID must stop here: it would equal the empty UUID of a queue that has none, and
    // "uuid=" alone would match a device URI with any UUID in it.
    if (u.empty()) return false;
    // Queues found by DNS-SD carry the printer's UUID in their device URI.
    return lower(q.deviceURI).find("uuid=" + u) != std::string::npos || bareUUID(q.uuid) == u;
}

Queue toQueue(const cups::Queue &q) {
    // The values are matched to the members of Queue by position, so their order must follow its
    // declaration.
    return {q.name, q.deviceURI, q.makeAndModel, q.info, q.location, q.state, q.temporary};
}

// One of the two raster formats is enough. An empty list gives false.
bool isDriverless(const std::vector<std::string> &formats) {
    return std::any_of(formats.begin(), formats.end(), [](const std::string &f) {
        std::string l = lower(f);
        return l == "image/pwg-raster" || l == "image/urf";
    });
}

// Serial number from an IEEE 1284 device ID ("SN:" or "SERN:").
std::string serialOf(const std::string &deviceId) {
    for (const char *key : {"SN:", "SERN:", "SERIALNUMBER:"}) {
        auto at = lower(deviceId).find(lower(key));
        // A key counts only at the start of a field, that is at the start of the ID or right after
        // a ";". This keeps the tail of a longer key from being read as "SN:".
        if (at == std::string::npos || (at > 0 && deviceId[at - 1] != ';')) continue;
        at += std::strlen(key);
        // In "MFG:X;SN:AB12;" the key is at 6, the value starts at 9 and the next ";" is at 13, so
        // 4 characters, "AB12", are taken. If no ";" follows, the count is huge and substr takes
        // the rest. The text comes from the original ID, so the serial keeps its case.
        return deviceId.substr(at, deviceId.find(';', at) - at);
    }
    return {};
}

// Takes a deadline rather than a timeout so that add() can spend one time budget on the probe and
// on the server requests after it. It leaves r.server for the caller to fill.
Result probeUntil(const std::string &address, cancel::Deadline deadline) {
    Result r;
    r.printer.address = address;
    r.printer.uri = printerURI(address);
    cups::PrinterAttributes a;
    cups::Error e = cups::backend().printerAttributes(r.printer.uri, deadline, a);
    if (e) {
        // Running out of time or being canceled says nothing about what the printer supports, so
        // these keep their own status. Every other error is reported as NoIPP.
        if (e.code == Code::Canceled || e.code == Code::Timeout) {
            r.status = statusOf(e.code);
            r.message = e.code == Code::Canceled ? "canceled" : "the printer at " + address + " did not answer in time";
            return r;
        }
        r.status = Status::NoIPP;
        r.message = "the printer at " + address + " has no IPP print service (" + r.printer.uri + ": " +
                    qx::safeText(e.message) +
                    "): turn on IPP printing in its network settings, or add it with its own driver in the "
                    "system's printer settings";
        return r;
    }
    r.printer.makeAndModel = a.makeAndModel;
    r.printer.info = a.info;
    r.printer.location = a.location;
    r.printer.uuid = a.uuid;
    r.printer.deviceId = a.deviceId;
    r.printer.formats = a.formats;
    r.printer.driverless = isDriverless(a.formats);
    // The printer's details are already filled in at this point, so a caller that gets
    // NotDriverless can still show which printer answered.
    if (!r.printer.driverless) {
        std::string offered;
        for (const auto &f : a.formats) offered += (offered.empty() ? "" : ", ") + qx::safeText(f);
        r.status = Status::NotDriverless;
        r.message = "the printer at " + address + " offers no driverless format over IPP (it takes " +
                    (offered.empty() ? std::string("none") : offered) +
                    "; a driverless queue needs PWG raster or Apple raster): add it with its own driver in the "
                    "system's printer settings";
    }
    return r;
}

}  // namespace

std::string printerURI(const std::string &address) { return "ipp://" + address + "/ipp/print"; }

// Builds a name from model and serial that validQueueName() accepts. The model "QX 850 / B" with
// the serial "12" becomes "QX_850_B_12".
std::string queueName(const std::string &model, const std::string &serial) {
    std::string name = model.empty() ? "Printer" : model;
    if (!serial.empty()) name += "_" + serial;
    std::string out;
    for (char c : name) {
        auto u = static_cast<unsigned char>(c);
        bool keep = std::isalnum(u) || c == '-' || c == '_' || c == '.';
        // A run of replaced characters leaves a single underscore: in " / " the space becomes "_",
        // and the slash and second space are dropped. Underscores that were in the input are kept
        // as they are.
        if (!keep && !out.empty() && out.back() == '_') continue;
        out += keep ? c : '_';
    }
    while (!out.empty() && out.back() == '_') out.pop_back();
    // The name must start with a letter or digit. If it has none, everything is erased and
    // "Printer" is returned below.
    auto first = std::find_if(out.begin(), out.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    out.erase(out.begin(), first);
    // The same limit as in validQueueName(), counted in bytes.
    if (out.size() > 127) out.resize(127);
    return out.empty() ? "Printer" : out;
}

bool validQueueName(const std::string &name) {
    if (name.empty() || name.size() > 127) return false;
    for (char c : name) {
        // Read as unsigned, bytes from 0x80 up pass the tests below, so UTF-8 names are accepted.
        // As negative chars they would fall under the `<= ' '` test and be refused.
        auto u = static_cast<unsigned char>(c);
        if (u <= ' ' || u == 0x7f || c == '/' || c == '\\' || c == '#' || c == '?' || c == '\'' || c == '"')
            return false;
    }
    return true;
}

Result probe(const std::string &address, std::chrono::milliseconds timeout) {
    return probeUntil(address, deadlineIn(timeout));
}

Result list(std::vector<Queue> &out, std::chrono::milliseconds timeout) {
    Result r;
    auto &b = cups::backend();
    r.server = b.server();
    std::vector<cups::Queue> queues;
    cups::Error e = b.queues(deadlineIn(timeout), queues);
    // Cleared before the error check, so a failed request leaves the caller an empty list and not
    // the entries of an earlier call.
    out.clear();
    if (e) return serverFailure(r, e, "list its printers");
    for (const auto &q : queues) out.push_back(toQueue(q));
    return r;
}

// Looks only at the server's queues and does not contact the printer. The first match wins. With
// an empty uuid the device URI alone decides.
Result queueFor(const std::string &address, const std::string &uuid, std::chrono::milliseconds timeout) {
    Result r;
    auto &b = cups::backend();
    r.server = b.server();
    r.printer.address = address;
    r.printer.uri = printerURI(address);
    std::vector<cups::Queue> queues;
    if (cups::Error e = b.queues(deadlineIn(timeout), queues)) return serverFailure(r, e, "list its printers");
    for (const auto &q : queues) {
        if (!samePrinter(q, r.printer.uri, uuid)) continue;
        r.queue = toQueue(q);
        r.existed = true;
        return r;
    }
    r.status = Status::NotFound;
    r.message = "the CUPS server (" + qx::safeText(r.server) + ") has no queue for " + qx::safeText(r.printer.uri);
    return r;
}

// Probes the printer, works out a name, looks for an existing queue and only then changes anything
// on the server. In the result, `existed` means a queue was found and `made` means one was
// created; a dry run that finds none leaves both false.
Result add(const std::string &address, const AddOptions &o) {
    const cancel::Deadline deadline = deadlineIn(o.timeout);
    auto &b = cups::backend();
    Result r = probeUntil(address, deadline);
    r.server = b.server();
    if (!r.ok()) return r;

    std::string model = o.model, serial = o.serial;
    if (model.empty()) {
        model = r.printer.makeAndModel;
        // Drops the first word as the maker. The size test keeps a model whose only space is its
        // last character, which would otherwise become empty.
        if (auto space = model.find(' '); space != std::string::npos && model.size() > space + 1)
            model = model.substr(space + 1);  // "Vorel QX-850" -> "QX-850"
    }
    if (serial.empty()) serial = serialOf(r.printer.deviceId);
    // The last six characters of the UUID stand in for a missing serial, so that two printers of
    // the same model still get different names. With a shorter UUID the name is the model alone.
    if (serial.empty() && r.printer.uuid.size() >= 6) serial = r.printer.uuid.substr(r.printer.uuid.size() - 6);
    std::string name = o.name.empty() ? queueName(model, serial) : o.name;
    // Filled before the checks below, so a dry run or a refused name still shows the queue that
    // was planned. An existing or newly made queue later replaces it with the server's own data.
    r.queue = {name, r.printer.uri, r.printer.makeAndModel, r.printer.info.empty() ? r.printer.makeAndModel : r.printer.info,
               r.printer.location, 0, false};
    // Needed for o.name, which is used as given and has not been through queueName().
    if (!validQueueName(name)) {
        r.status = Status::BadName;
        r.message = "\"" + qx::safeText(name) +
                    "\" is not a queue name CUPS takes (1 to 127 printable characters, no space, / \\ # ? ' or \")";
        return r;
    }

    std::vector<cups::Queue> queues;
    if (cups::Error e = b.queues(deadline, queues)) {
        // Only a dry run gets past this, and only when the server is unreachable. The message is
        // taken from a copy, so r keeps the status of the successful probe.
        if (!o.dryRun || e.code != Code::Unreachable) return serverFailure(r, e, "list its printers");
        // A dry run still says what it would make.
        r.message = serverFailure(r, e, "list its printers").message + "; its queues were not checked";
    }
    // This loop must come before the name check: a queue that already serves this printer under
    // the wanted name is a success, not a NameTaken.
    for (const auto &q : queues) {
        if (!samePrinter(q, r.printer.uri, r.printer.uuid)) continue;
        r.existed = true;
        r.queue = toQueue(q);
        return r;
    }
    for (const auto &q : queues) {
        // CUPS treats queue names that differ only in case as the same queue, so the comparison
        // ignores case.
        if (lower(q.name) != lower(name)) continue;
        r.status = Status::NameTaken;
        r.message = "a queue named " + qx::safeText(q.name) + " exists for another printer (" +
                    qx::safeText(q.deviceURI) + "): choose another name";
        return r;
    }
    if (o.dryRun) return r;

    cups::NewQueue nq{name, r.printer.uri, r.queue.info, r.queue.location, r.printer.deviceId,
                      r.printer.makeAndModel};
    r.operation = "CUPS-Add-Modify-Printer";
    cups::Error e = b.addModify(nq, deadline);
    if (e.code == Code::Refused || e.code == Code::Unsupported) {
        // Not an administrator: the queue the server lets a local user make.
        r.operation = "CUPS-Create-Local-Printer";
        cups::Error local = b.createLocal(nq, deadline);
        // If the local request is unsupported too, the first error stays, so a refusal still leads
        // to the advice about administrator rights. Otherwise the local outcome counts, and its
        // success clears e.
        if (local.code != Code::Unsupported) e = local;
    }
    if (e) {
        // Nothing half made: a queue the refused request may have left goes.
        std::vector<cups::Queue> after;
        cancel::ReleaseScope release;
        // The cleanup gets a deadline of its own, because the original one may be what ran out.
        if (!b.queues(cancel::Deadline::in(cancel::kReleaseBudgetMs * 4), after))
            for (const auto &q : after)
                if (q.name == name && samePrinter(q, r.printer.uri, {}))
                    b.remove(name, cancel::Deadline::in(cancel::kReleaseBudgetMs * 4));
        r.operation.clear();
        return serverFailure(r, e, "add printers");
    }
    r.made = true;
    // Reads the new queue back to report the values the server actually holds. If this fails, the
    // planned values stay and the result is still a success, since the queue was made.
    if (!b.queues(deadline, queues))
        for (const auto &q : queues)
            if (q.name == name) r.queue = toQueue(q);
    return r;
}

Result remove(const std::string &name, std::chrono::milliseconds timeout) {
    Result r;
    auto &b = cups::backend();
    r.server = b.server();
    r.queue.name = name;
    cups::Error e = b.remove(name, deadlineIn(timeout));
    // Handled apart from serverFailure() so that the message can name the queue that was asked
    // for.
    if (e.code == Code::NotFound) {
        r.status = Status::NotFound;
        r.message = "the CUPS server (" + qx::safeText(r.server) + ") has no queue named " + qx::safeText(name);
        return r;
    }
    if (e) return serverFailure(r, e, "remove printers");
    return r;
}

}  // namespace qx::queue
