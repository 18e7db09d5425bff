// SPDX-License-Identifier: Apache-2.0
// qxnet — the host-facing printer object.
#pragma once

#include <qxnet/export.h>
#include <qxnet/records.h>

#include <memory>
#include <string>

namespace qx {

// One printer for the host's interface: four display strings and the
// object's own copy of the printer record.
class QXNET_API Printer {
public:
    static std::shared_ptr<Printer> initWithName(std::string model, std::string bonjour,
                                                 std::string vendor, std::string connect,
                                                 const targetRec &target);
    // A printer whose strings come from the record's own fields.
    static std::shared_ptr<Printer> fromTarget(const targetRec &target);

    std::shared_ptr<Printer> copy() const;

    const std::string &fModel() const { return model_; }
    const std::string &fBonjour() const { return bonjour_; }
    const std::string &fVendor() const { return vendor_; }
    const std::string &fConnect() const { return connect_; }

    targetRec *fTarget() { return target_.get(); }
    const targetRec *fTarget() const { return target_.get(); }
    ::nccParam *nccParam() { return &target_->nccParam; }
    ::nccRange *nccRange() { return &target_->nccRange; }
    ::nccStatus *nccStatus() { return &target_->nccStatus; }

    void setBonjour(std::string name);

    // -1, 0, 1: localized, case-insensitive comparisons for sorting.
    int fModelComparison(const Printer &other) const;
    int fBonjourComparison(const Printer &other) const;
    int fVendorComparison(const Printer &other) const;
    int fConnectComparison(const Printer &other) const;

    Printer(const Printer &) = delete;
    Printer &operator=(const Printer &) = delete;

private:
    Printer() = default;
    std::string model_, bonjour_, vendor_, connect_;
    std::unique_ptr<targetRec> target_;
};

}  // namespace qx
