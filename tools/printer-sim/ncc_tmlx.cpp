// The TMLX simulator's NCC handler.
#include "ncc_tmlx.h"

namespace qxsim {

namespace {

std::string hostPrefix(uint32_t addr) { return "tmlx:" + ipText(addr) + ":"; }

}  // namespace

void NccTmlxHandler::add(uint32_t address, std::shared_ptr<NccPrinter> ncc) {
    std::lock_guard lock(mutex_);
    printers_[address] = std::move(ncc);
}

std::shared_ptr<NccPrinter> NccTmlxHandler::printerFor(const PrinterState &p) {
    std::lock_guard lock(mutex_);
    auto &slot = printers_[p.address];
    if (!slot) {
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
        slot = std::make_shared<NccPrinter>(p.model, wired, wireless, !wiredOnly);
        if (wiredOnly) {
            auto &secs = slot->settings.sections;
            std::erase_if(secs, [](const NetSection &sec) { return sec.wireless(); });
            slot->factory = slot->settings;
            slot->accessPoints.clear();
        }
    }
    return slot;
}

std::optional<std::vector<uint8_t>> NccTmlxHandler::handle(PrinterState &printer, const uint8_t *req, size_t len,
                                                           const PeerId &peer) {
    auto ncc = printerFor(printer);
    // One host per connection: two contexts of one process are two hosts.
    std::string host = hostPrefix(peer.addr) + std::to_string(peer.port);
    return ncc->handle(req, len, host);
}

uint32_t NccTmlxHandler::dataWrite(PrinterState &printer, const uint8_t *data, size_t len) {
    auto ncc = printerFor(printer);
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
    if (out.empty()) return NccHandler::dataRead(printer, max);
    return out;
}

void NccTmlxHandler::sessionEnded(PrinterState &printer) {
    printerFor(printer)->releaseMatching(hostPrefix(printer.ownerAddr));
}

}  // namespace qxsim
