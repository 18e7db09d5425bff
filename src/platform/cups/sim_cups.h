// SPDX-License-Identifier: Apache-2.0
// The simulated CUPS back-end: an in-memory server and the IPP services of
// printers, answering as cupsd and an IPP Everywhere printer were seen to.
#pragma once

#include "platform/cups/cups_backend.h"

#include <map>
#include <mutex>

namespace qx::platform::cups {

class SimBackend final : public Backend {
public:
    // Who the server lets make queues.
    enum class Grants { LocalUser, AdminOnly, Nobody };

    void addPrinter(const std::string &uri, PrinterAttributes a);
    void setGrants(Grants g);
    // A server that is down refuses every connection; the printers still answer.
    void setDown(bool down);
    std::vector<Queue> snapshot();

    const char *name() const override { return "sim"; }
    std::string server() override { return "sim"; }
    Error printerAttributes(const std::string &uri, cancel::Deadline deadline, PrinterAttributes &out) override;
    Error queues(cancel::Deadline deadline, std::vector<Queue> &out) override;
    Error createLocal(const NewQueue &q, cancel::Deadline deadline) override;
    Error addModify(const NewQueue &q, cancel::Deadline deadline) override;
    Error remove(const std::string &queue, cancel::Deadline deadline) override;

private:
    Error make(const NewQueue &q, bool temporary);
    std::mutex lock_;
    std::map<std::string, PrinterAttributes> printers_;
    std::map<std::string, Queue> queues_;
    Grants grants_ = Grants::LocalUser;
    bool down_ = false;
    int made_ = 0;
};

}  // namespace qx::platform::cups
