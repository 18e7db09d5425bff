// SPDX-License-Identifier: Apache-2.0
// The library's access-point choice for a setup exchange.
#include "cableless/auto_setting.h"

#include <qxnet/apsearch.hpp>

#include <mutex>

namespace qx::cableless {
namespace {

// Hands out the set of access-point operations that a setup exchange calls: the installed override
// when there is one, else the APSearch functions. Getter and setter share one lock, and the getter
// returns a copy, so a later replacement does not disturb a caller that already holds its set.
std::mutex gLock;
std::optional<AutoSettingOps> gOverride;

AutoSettingOps libraryOps() {
    AutoSettingOps ops;
    ops.remakeAPSearchResult = APSearch::remakeAPSearchResult;
    ops.indexFindSSIDAtNIC = APSearch::indexFindSSIDAtNIC;
    ops.indexAPAutoSetting = APSearch::indexAPAutoSetting;
    ops.isAutoDetectKeychainSetting = APSearch::isAutoDetectKeychainSetting;
    return ops;
}

}  // namespace

AutoSettingOps autoSettingOps() {
    std::lock_guard lock(gLock);
    return gOverride ? *gOverride : libraryOps();
}

void setAutoSettingOps(const AutoSettingOps *ops) {
    std::lock_guard lock(gLock);
    if (ops)
        gOverride = *ops;
    else
        gOverride.reset();
}

}  // namespace qx::cableless
