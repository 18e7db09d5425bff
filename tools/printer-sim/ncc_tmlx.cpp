// SPDX-License-Identifier: Apache-2.0
// The TMLX simulator's NCC handler.
#include "ncc_tmlx.h"

#include "ncc_config.h"

#include <cstdio>

namespace qxsim {

// Routes the NCC commands and session data of simulated printers to one NccPrinter per printer
// address, which is made on first use. Commands go to that printer under a host name built from
// the peer. Session data goes to it while it expects an upload or has download data, and otherwise
// falls back to the base handler's queue. One mutex guards the maps of printers and state keys,
// while each NccPrinter has a mutex of its own. A state file must be set before a printer is made,
// because the making step loads the saved settings and installs the callback that stores later
// changes.
uint16_t nccBE16(const uint8_t *p);

namespace {

std::string hostPrefix(uint32_t addr) { return "tmlx:" + ipText(addr) + ":"; }

// A printer's entry in the state file: its address (its first interface's
// with bind-any).
std::string stateKey(const PrinterState &p) {
    return ipText(p.address ? p.address : (p.nics.empty() ? 0 : p.nics[0].ip));
}

}  // namespace

void NccTmlxHandler::add(uint32_t address, std::shared_ptr<NccPrinter> ncc) {
    std::lock_guard lock(mutex_);
    printers_[address] = std::move(ncc);
    states_[address] = ipText(address);
}

std::shared_ptr<NccPrinter> NccTmlxHandler::make(const PrinterState &p, std::string *err) {
    // These addresses stay in use for a kind of interface the printer does not list. Otherwise the
    // first wired and the first wireless entry supply them, and later entries of the same kind are
    // passed over.
    uint8_t wired[6] = {0x02, 0, 0, 0, 0, 1}, wireless[6] = {0x02, 0, 0, 0, 1, 1};
    bool haveWired = false, haveWireless = false;
    for (auto &n : p.nics) {
        if (n.wireless && !haveWireless) {
            std::copy(n.mac, n.mac + 6, wireless);
            haveWireless = true;
        } else if (!n.wireless && !haveWired) {
            std::copy(n.mac, n.mac + 6, wired);
            haveWired = true;
        }
    }
    // "profile": "wired-only" makes a printer without a wireless interface.
    auto profile = p.extra.find("profile");
    bool wiredOnly = profile != p.extra.end() && profile->second == "wired-only";
    auto ncc = std::make_shared<NccPrinter>(p.model, wired, wireless, !wiredOnly);
    if (wiredOnly) {
        auto &secs = ncc->settings.sections;
        std::erase_if(secs, [](const NetSection &sec) { return sec.wireless(); });
        // The factory copy is retaken after the removal, so that it lacks the wireless sections
        // too.
        ncc->factory = ncc->settings;
        ncc->accessPoints.clear();
    }
    std::string error;
    if (!applyNccConfig(*ncc, p.ncc, error)) {
        if (err) *err = error;
        return nullptr;
    }
    if (state_) {
        std::string key = stateKey(p);
        // Saved settings are loaded after the config keys are applied, so they win over the
        // settings those keys produced.
        if (auto saved = state_->settingsFor(key)) ncc->settings = *saved;
        // The callback holds its own reference to the state file and a copy of the key, so it does
        // not depend on this handler. A failed update is printed and the settings change stands.
        ncc->onSettingsChanged = [state = state_, key](const NetSettings &s) {
            std::string e;
            if (!state->update(key, s, e)) std::fprintf(stderr, "qxnet-printer-sim: %s\n", e.c_str());
        };
    }
    return ncc;
}

std::shared_ptr<NccPrinter> NccTmlxHandler::printerFor(const PrinterState &p) {
    std::lock_guard lock(mutex_);
    // A new address gets an empty slot here. The reference stays good while the slot is filled,
    // since map entries do not move. The lock is held through make(), which must therefore not
    // take mutex_ itself.
    auto &slot = printers_[p.address];
    if (!slot) {
        std::string err;
        slot = make(p, &err);
        if (!slot) {
            // Keys are checked by configure(); a printer made later without it
            // gets the defaults.
            std::fprintf(stderr, "qxnet-printer-sim: printer %s: %s\n", ipText(p.address).c_str(), err.c_str());
            PrinterState plain = p;
            plain.ncc.clear();
            slot = make(plain, nullptr);
        }
        states_[p.address] = stateKey(p);
    }
    return slot;
}

bool NccTmlxHandler::configure(const PrinterState &p, std::string &err) {
    std::lock_guard lock(mutex_);
    // The new printer is built before the map is touched, so bad keys leave the previous one in
    // service.
    auto ncc = make(p, &err);
    if (!ncc) return false;
    printers_[p.address] = std::move(ncc);
    states_[p.address] = stateKey(p);
    return true;
}

bool NccTmlxHandler::saveState(std::string &err) {
    if (!state_) return true;
    // The list is copied under the lock and worked through after its release, so the map is not
    // locked while a printer's settings settle.
    std::vector<std::pair<std::string, std::shared_ptr<NccPrinter>>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto &[addr, ncc] : printers_) all.emplace_back(states_[addr], ncc);
    }
    bool ok = true;
    for (auto &[key, ncc] : all) {
        std::string e;
        // A failed update does not stop the others. The last error is the one reported, and the
        // file is written just when no update failed.
        if (!state_->update(key, ncc->settledSettings(), e)) {
            err = e;
            ok = false;
        }
    }
    return ok && state_->write(err);
}

std::optional<std::vector<uint8_t>> NccTmlxHandler::handle(PrinterState &printer, const uint8_t *req, size_t len,
                                                           const PeerId &peer) {
    auto ncc = printerFor(printer);
    {
        // The timeout is copied in before each command, so a change of the session's value takes
        // effect with the next one. The lock ends with this block, before handle() is called.
        std::lock_guard lock(ncc->mutex());
        ncc->holdTimeout = std::chrono::seconds(printer.timeoutValue);
    }
    // One host per session (two contexts of one process are two hosts),
    // whichever stream of the session carries the command.
    std::string host = hostPrefix(peer.addr) + (peer.tcp ? "s" + std::to_string(printer.sessionID)
                                                         : std::to_string(peer.port));
    return ncc->handle(req, len, host);
}

uint32_t NccTmlxHandler::dataWrite(PrinterState &printer, const uint8_t *data, size_t len) {
    auto ncc = printerFor(printer);
    // Session data arrives without a peer, so it is credited to the printer's current occupant.
    std::string host = ncc->occupantName();
    {
        std::lock_guard lock(ncc->mutex());
        if (!ncc->expectsUploadData()) return NccHandler::dataWrite(printer, data, len);
    }
    return ncc->uploadData(data, len, host);
}

std::vector<uint8_t> NccTmlxHandler::dataRead(PrinterState &printer, size_t max) {
    auto ncc = printerFor(printer);
    // The printer's download block is 1 KiB.
    std::vector<uint8_t> out = ncc->downloadData(std::min<size_t>(max, 1024), ncc->occupantName());
    // With no download data to give, the read is served from the base handler's queue.
    if (out.empty()) return NccHandler::dataRead(printer, max);
    return out;
}

void NccTmlxHandler::sessionEnded(PrinterState &printer) {
    auto ncc = printerFor(printer);
    {
        std::lock_guard lock(ncc->mutex());
        if (ncc->faults.keepOccupancy) return;
    }
    ncc->releaseMatching(hostPrefix(printer.ownerAddr));
}

bool NccTmlxHandler::unanswered(PrinterState &printer, const uint8_t *req, size_t len) {
    // The length is tested first because the command word takes two bytes.
    if (len < 2 || nccBE16(req) != 0x1002) return false;
    auto ncc = printerFor(printer);
    std::lock_guard lock(ncc->mutex());
    if (!ncc->faults.stallAPResult) return false;
    // The stalled command is still counted, under the same lock as the fault test.
    ++ncc->stats.apResults;
    return true;
}

}  // namespace qxsim
