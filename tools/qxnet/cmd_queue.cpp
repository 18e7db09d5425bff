// SPDX-License-Identifier: Apache-2.0
// qxnet queue add|list|remove: a CUPS print queue for a printer at its
// network address.
#include "cmd_queue.h"

#include <qxnet/print_queue.hpp>
#include <qxnet/text.hpp>

#include <cstring>

namespace qxcli {
namespace {

std::string field(const char *s, size_t size) { return std::string(s, strnlen(s, size)); }

json queueJson(const qx::queue::Queue &q) {
    return {{"name", q.name},         {"deviceURI", q.deviceURI}, {"makeAndModel", q.makeAndModel},
            {"info", q.info},         {"location", q.location},   {"state", q.state},
            {"temporary", q.temporary}};
}

json printerJson(const qx::queue::PrinterInfo &p) {
    return {{"address", p.address},   {"uri", p.uri},           {"makeAndModel", p.makeAndModel},
            {"info", p.info},         {"location", p.location}, {"uuid", p.uuid},
            {"formats", p.formats},   {"driverless", p.driverless}};
}

Outcome fromResult(const qx::queue::Result &r, json data, std::string text) {
    using qx::queue::Status;
    if (r.ok()) {
        Outcome o = Outcome::ok(std::move(data), std::move(text));
        if (!r.message.empty()) o.warnings.push_back(r.message);
        return o;
    }
    Outcome o = Outcome::problem(r.message);
    if (r.status == Status::Canceled) o.exit = kExitInterrupted;
    o.data = std::move(data);
    return o;
}

std::string stateText(int state) { return state == 3 ? "idle" : state == 4 ? "printing" : state == 5 ? "stopped" : "-"; }

// The printer's address, model and serial: an address is used as it stands
// (its model and serial read when it answers qxnet), a serial or #N is
// looked up by the search.
std::optional<Outcome> locate(const std::string &printer, std::string &address, qx::queue::AddOptions &o,
                              bool progress) {
    auto ref = parsePrinterRef(printer);
    if (ref && ref->kind == PrinterRef::UsbSerial)
        return Outcome::usage("a print queue needs the printer's network address, not usb:");
    Resolved p;
    std::string notFound;
    int32_t status;
    {
        Progress wait("looking for " + qx::safeText(printer), 5, progress);
        if (ref) {
            status = resolvePrinter(*ref, p, notFound);
        } else {
            PrinterList list;
            status = MakePrinterList(&list.fixed, kSearchNetwork, false, true, true, nullptr, nullptr, 1);
            if (status == kStatusListFull) status = 0;
            for (uint32_t i = 0; !status && i < list.count(); ++i)
                if (printer == list.targets()[i].serialNumber && list.targets()[i].type == kTargetTypeTMLX)
                    p.target = std::make_unique<targetRec>(list.targets()[i]);
            if (!status && !p.target) notFound = "no printer with serial number " + qx::safeText(printer) + " answered";
        }
    }
    if (interrupted()) return Outcome::problem("interrupted");
    if (ref && ref->kind == PrinterRef::Address) {
        address = ipText(ref->address);
        if (status || !p.target) return std::nullopt;  // perhaps an IPP printer only: its own attributes name it
    } else if (status) {
        return Outcome::fail(status, "looking for " + printer);
    } else if (!p.target) {
        return Outcome::notFound(notFound);
    } else {
        address = ipText(p.target->tmlx.nicInfo.ipAddr);
    }
    o.model = field(p.target->printerName, sizeof p.target->printerName);
    o.serial = field(p.target->serialNumber, sizeof p.target->serialNumber);
    return std::nullopt;
}

}  // namespace

Outcome addQueueAt(const std::string &address, const qx::queue::AddOptions &o, bool progress) {
    qx::queue::Result r;
    {
        Progress wait("asking " + address + " for its IPP print service", 10, progress);
        r = qx::queue::add(address, o);
    }
    json data = {{"printer", printerJson(r.printer)}, {"queue", queueJson(r.queue)}, {"server", r.server},
                 {"existed", r.existed},              {"made", r.made},              {"dryRun", o.dryRun}};
    if (!r.operation.empty()) data["operation"] = r.operation;
    std::string name = qx::safeText(r.queue.name);
    std::string text;
    if (r.existed) {
        text = "the printer at " + address + " already has a queue: " + name +
               (r.queue.temporary ? " (a local queue: CUPS drops it once it is no longer used)" : "") + "\n";
    } else if (o.dryRun) {
        text = "would add queue " + name + " for " + qx::safeText(r.printer.uri) + " (" +
               qx::safeText(r.printer.makeAndModel) + ") on the CUPS server " + qx::safeText(r.server) +
               "\n  info: " + qx::safeText(r.queue.info) +
               (r.queue.location.empty() ? "" : "\n  location: " + qx::safeText(r.queue.location)) +
               "\n  driverless: yes\n";
    } else if (r.made) {
        text = "added queue " + name + " for " + qx::safeText(r.printer.uri) + " (" +
               qx::safeText(r.printer.makeAndModel) + ")\n";
        if (r.queue.temporary)
            text += "  a local queue: the CUPS server keeps it while it is in use; an administrator's "
                    "qxnet queue add makes a lasting one\n";
    }
    return fromResult(r, std::move(data), std::move(text));
}

Outcome addQueue(const std::string &address, bool progress) {
    QueueOptions o;
    o.action = "add";
    o.target = address;
    return runQueue(o, progress);
}

Outcome runQueue(const QueueOptions &o, bool progress) {
    if (o.action == "list") {
        std::vector<qx::queue::Queue> queues;
        auto r = qx::queue::list(queues);
        json list = json::array();
        std::string text = r.ok() && queues.empty() ? "no print queues on the CUPS server " + qx::safeText(r.server) + "\n"
                                                    : "";
        for (const auto &q : queues) {
            list.push_back(queueJson(q));
            text += qx::safeText(q.name) + "  " + qx::safeText(q.deviceURI) + "  " + stateText(q.state) +
                    (q.temporary ? "  (local)" : "") + "  " + qx::safeText(q.makeAndModel) + "\n";
        }
        return fromResult(r, {{"server", r.server}, {"queues", list}}, text);
    }
    if (o.action == "remove") {
        if (o.target.empty()) return Outcome::usage("queue remove needs the queue's NAME");
        auto r = qx::queue::remove(o.target);
        return fromResult(r, {{"server", r.server}, {"removed", o.target}},
                          "removed queue " + qx::safeText(o.target) + "\n");
    }
    if (o.action != "add") return Outcome::usage("queue takes add, list or remove");
    if (o.target.empty()) return Outcome::usage("queue add needs the PRINTER");
    if (!o.name.empty() && !qx::queue::validQueueName(o.name))
        return Outcome::usage("--name: \"" + qx::safeText(o.name) +
                              "\" is not a queue name CUPS takes (no space, / \\ # ? ' or \")");
    qx::queue::AddOptions add;
    add.name = o.name;
    add.dryRun = o.dryRun;
    std::string address;
    if (auto stop = locate(o.target, address, add, progress)) return *stop;
    return addQueueAt(address, add, progress);
}

}  // namespace qxcli
