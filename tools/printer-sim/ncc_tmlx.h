// SPDX-License-Identifier: Apache-2.0
// The NCC side of the TMLX simulator: NIC commands and session data go to
// one NccPrinter per printer address.
#pragma once

#include "ncc_server.h"
#include "sim_core.h"
#include "state_file.h"

#include <map>
#include <memory>
#include <mutex>

namespace qxsim {

class NccTmlxHandler : public NccHandler {
public:
    std::optional<std::vector<uint8_t>> handle(PrinterState &printer, const uint8_t *req, size_t len,
                                               const PeerId &peer) override;
    uint32_t dataWrite(PrinterState &printer, const uint8_t *data, size_t len) override;
    std::vector<uint8_t> dataRead(PrinterState &printer, size_t max) override;
    void sessionEnded(PrinterState &printer) override;
    bool unanswered(PrinterState &printer, const uint8_t *req, size_t len) override;

    // Serves the printer at `address` (host order) with `ncc`.
    void add(uint32_t address, std::shared_ptr<NccPrinter> ncc);
    // The NCC side of a printer, made from its state on first use.
    std::shared_ptr<NccPrinter> printerFor(const PrinterState &printer);
    // Makes the printer's NCC side now; false with `err` for bad NCC keys.
    bool configure(const PrinterState &printer, std::string &err);

    // Settings are read from and written to `state` (set before first use).
    void setStateFile(std::shared_ptr<StateFile> state) { state_ = std::move(state); }
    // Writes every printer's settings to the state file.
    bool saveState(std::string &err);

private:
    std::shared_ptr<NccPrinter> make(const PrinterState &printer, std::string *err);

    std::mutex mutex_;
    std::shared_ptr<StateFile> state_;
    std::map<uint32_t, std::shared_ptr<NccPrinter>> printers_;
    std::map<uint32_t, std::string> states_;  // state file key per printer
};

}  // namespace qxsim
