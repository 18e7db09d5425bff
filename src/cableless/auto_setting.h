// SPDX-License-Identifier: Apache-2.0
// The choice of the printer's access point and its key during a setup
// exchange, behind a seam that tests replace.
#pragma once

#include <qxnet/ap.hpp>
#include <qxnet/printer.hpp>
#include <qxnet/wireless.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::cableless {

inline constexpr uint64_t kNoIndex = UINT64_MAX;

struct AutoSettingOps {
    std::function<int(APSearchEntry *entries, uint64_t *count)> remakeAPSearchResult;
    std::function<uint64_t(const std::vector<std::shared_ptr<AP>> &aps, uint32_t numberOfSSID, const char *ssids,
                           uint32_t sizeOfSSIDs, uint32_t *foundSSIDsCount, bool *supportWPA)>
        indexFindSSIDAtNIC;
    std::function<uint64_t(const std::vector<std::shared_ptr<AP>> &aps)> indexAPAutoSetting;
    std::function<bool(APRec *rec, Printer *printer, const std::optional<std::string> &password, const void *survay,
                       bool *autoSetting)>
        isAutoDetectKeychainSetting;
};

// The operations in use: a test's, else the library's.
AutoSettingOps autoSettingOps();
// Replaces them (null: back to the library's).
void setAutoSettingOps(const AutoSettingOps *ops);

}  // namespace qx::cableless
