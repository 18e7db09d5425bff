// SPDX-License-Identifier: Apache-2.0
#include <qxnet/printer.hpp>

#include "foundation/compare.h"
#include "foundation/log.h"

#include <cstring>

namespace qx {

std::shared_ptr<Printer> Printer::initWithName(std::string model, std::string bonjour,
                                               std::string vendor, std::string connect,
                                               const targetRec &target) {
    std::shared_ptr<Printer> p(new Printer);
    p->model_ = std::move(model);
    p->bonjour_ = std::move(bonjour);
    p->vendor_ = std::move(vendor);
    p->connect_ = std::move(connect);
    p->target_ = std::make_unique<targetRec>();
    std::memcpy(p->target_.get(), &target, sizeof target);
    return p;
}

std::shared_ptr<Printer> Printer::fromTarget(const targetRec &t) {
    // strnlen stops at 256, so a field filled to its last byte without a terminator gives 256
    // characters instead of running on into the next field.
    auto field = [](const char (&f)[256]) { return std::string(f, strnlen(f, sizeof f)); };
    return initWithName(field(t.printerName), field(t.bonjourName), field(t.vendorName),
                        field(t.interfaeceName), t);
}

// Passes the current strings, not those in the record, so a name given by setBonjour survives the
// copy.
std::shared_ptr<Printer> Printer::copy() const {
    return initWithName(model_, bonjour_, vendor_, connect_, *target_);
}

void Printer::setBonjour(std::string name) { bonjour_ = std::move(name); }

int Printer::fModelComparison(const Printer &o) const {
    log::msg("fModelComparison");
    return localizedCaseInsensitiveCompare(model_, o.model_);
}

int Printer::fBonjourComparison(const Printer &o) const {
    log::msg("fBonjourComparison");
    return localizedCaseInsensitiveCompare(bonjour_, o.bonjour_);
}

int Printer::fVendorComparison(const Printer &o) const {
    log::msg("fVendorComparison");
    return localizedCaseInsensitiveCompare(vendor_, o.vendor_);
}

int Printer::fConnectComparison(const Printer &o) const {
    log::msg("fConnectComparison");
    return localizedCaseInsensitiveCompare(connect_, o.connect_);
}

}  // namespace qx
