// SPDX-License-Identifier: Apache-2.0
// The simulated CUPS server and printers.
#include "platform/cups/sim_cups.h"

namespace qx::platform::cups {
namespace {

// What libcups gives when nothing listens at the server's address.
Error refused() { return {Code::Unreachable, "Connection refused"}; }

}  // namespace

// A second call with the same URI replaces that printer's attributes rather than adding another
// entry.
void SimBackend::addPrinter(const std::string &uri, PrinterAttributes a) {
    std::lock_guard<std::mutex> g(lock_);
    printers_[uri] = std::move(a);
}

void SimBackend::setGrants(Grants grants) {
    std::lock_guard<std::mutex> g(lock_);
    grants_ = grants;
}

void SimBackend::setDown(bool down) {
    std::lock_guard<std::mutex> g(lock_);
    down_ = down;
}

// Reads the queues past the down_ and grants_ checks that queues() makes, so the state can be
// looked at even while the server refuses everyone. The result is a copy taken under the lock, in
// name order.
std::vector<Queue> SimBackend::snapshot() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Queue> out;
    for (const auto &[name, q] : queues_) out.push_back(q);
    return out;
}

Error SimBackend::printerAttributes(const std::string &uri, cancel::Deadline, PrinterAttributes &out) {
    std::lock_guard<std::mutex> g(lock_);
    auto p = printers_.find(uri);
    // The down_ flag is not consulted here: only a URI that was not added is unreachable, and out
    // is then left as it was.
    if (p == printers_.end()) return {Code::Unreachable, "Connection refused"};
    out = p->second;
    return {};
}

Error SimBackend::queues(cancel::Deadline, std::vector<Queue> &out) {
    std::lock_guard<std::mutex> g(lock_);
    if (down_) return refused();
    // AdminOnly may still list; only Nobody is turned away. Both checks come before the clear, so
    // a refused call leaves out untouched.
    if (grants_ == Grants::Nobody) return {Code::Refused, "Unauthorized"};
    out.clear();
    for (const auto &[name, q] : queues_) out.push_back(q);
    return {};
}

// Expects lock_ to be held by the caller, as createLocal() and addModify() do. The mutex is not
// recursive, so locking again here would hang.
Error SimBackend::make(const NewQueue &q, bool temporary) {
    Queue &made = queues_[q.name];
    // The lookup above inserts an entry if there was none, and an empty name tells such an entry
    // from an existing queue. This must be read before the name is filled in.
    bool fresh = made.name.empty();
    made.name = q.name;
    made.deviceURI = q.deviceURI;
    made.info = q.info;
    made.location = q.location;
    // What cupsd names a driverless queue; an administrator's gets the printer's.
    made.makeAndModel = temporary || q.makeAndModel.empty() ? "Printer - IPP Everywhere" : q.makeAndModel;
    // Only a new queue draws a number, so a modified one keeps its UUID. The first ends in
    // 100000000001, the second in 100000000002.
    if (fresh) made.uuid = "urn:uuid:00000000-0000-4000-8000-" + std::to_string(100000000000 + ++made_);
    made.state = 3;
    // A new queue takes the flag as given. Modifying a temporary queue through addModify() passes
    // false and so makes it permanent.
    made.temporary = temporary && (fresh || made.temporary);
    return {};
}

Error SimBackend::createLocal(const NewQueue &q, cancel::Deadline) {
    std::lock_guard<std::mutex> g(lock_);
    if (down_) return refused();
    if (grants_ == Grants::Nobody) return {Code::Refused, "Unauthorized"};
    auto p = queues_.find(q.name);
    // The same name with the same device succeeds without changing the queue; with another device
    // it is a name clash.
    if (p != queues_.end() && p->second.deviceURI == q.deviceURI) return {};  // the existing one is answered
    if (p != queues_.end()) return {Code::Failed, "Printer name exists."};
    return make(q, true);
}

Error SimBackend::addModify(const NewQueue &q, cancel::Deadline) {
    std::lock_guard<std::mutex> g(lock_);
    if (down_) return refused();
    // Nobody fails here as not authorised, while AdminOnly passes on to the next line and gets the
    // distinct "Forbidden" text.
    if (grants_ != Grants::LocalUser && grants_ != Grants::AdminOnly) return {Code::Refused, "Unauthorized"};
    if (grants_ == Grants::AdminOnly) return {Code::Refused, "Forbidden"};
    return make(q, false);
}

Error SimBackend::remove(const std::string &queue, cancel::Deadline) {
    std::lock_guard<std::mutex> g(lock_);
    if (down_) return refused();
    if (grants_ != Grants::LocalUser) return {Code::Refused, "Unauthorized"};
    return queues_.erase(queue) ? Error{} : Error{Code::NotFound, "The printer or class does not exist."};
}

}  // namespace qx::platform::cups
