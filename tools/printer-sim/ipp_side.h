// SPDX-License-Identifier: Apache-2.0
// The IPP side of simulated printers (--ipp): an ippeveprinter beside each
// printer, on port 631 of its address and inside its network namespace,
// taking PWG raster, with a preloaded stub (ipp_dnssd_stub.c) so that it announces nothing.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qxsim {

struct IppPrinter {
    uint32_t address = 0;  // host order
    std::string netns, manufacturer, model, serial;
};

class IppSide {
public:
    ~IppSide() { stop(); }
    // Starts one ippeveprinter per printer and waits until each answers on
    // port 631; false with `err` when ippeveprinter is missing or one did
    // not come up. `spool` (may be empty) keeps the jobs they receive.
    bool start(const std::vector<IppPrinter> &printers, const std::string &spool, std::string &err);
    void stop();

private:
    std::vector<pid_t> children_;
};

}  // namespace qxsim
