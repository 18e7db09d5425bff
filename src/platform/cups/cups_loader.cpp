// SPDX-License-Identifier: Apache-2.0
// The library's side of the libcups back-end: opens its module on first
// use. Without the module there is no CUPS back-end (the queue commands say
// which module is missing).
#include "platform/cups/cups_module.h"
#include "platform/module/module.h"

namespace qx::platform::cups {

namespace {

// Every request fails at once, with the module's error as its message.
class Missing final : public Backend {
public:
    const char *name() const override { return "cups"; }
    std::string server() override { return ""; }
    Error printerAttributes(const std::string &, cancel::Deadline, PrinterAttributes &) override { return fail(); }
    Error queues(cancel::Deadline, std::vector<Queue> &) override { return fail(); }
    Error createLocal(const NewQueue &, cancel::Deadline) override { return fail(); }
    Error addModify(const NewQueue &, cancel::Deadline) override { return fail(); }
    Error remove(const std::string &, cancel::Deadline) override { return fail(); }

private:
    static Error fail() { return {Code::Failed, "CUPS back-end: " + module::error("cups")}; }
};

}  // namespace

std::shared_ptr<Backend> makeLibcupsBackend() {
    static const CupsModule *module = module::table<CupsModule>("cups");
    if (module)
        if (auto b = module->makeLibcupsBackend()) return b;
    return std::make_shared<Missing>();
}

}  // namespace qx::platform::cups
