// SPDX-License-Identifier: Apache-2.0
// Host network layer: shared pieces.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace qx::host {

// The host behaviour this build follows where the original system's
// behaviour changed between releases: the newest one (remembered networks
// per interface, passwords from the Wi-Fi store, proxies of every wired
// interface saved with the Wi-Fi one, no wait for the primary interface).
inline constexpr uint32_t kHostBehaviour = 0x100900;
inline constexpr bool kPerInterfaceKnownNetworks = kHostBehaviour >= 0x100700;
inline constexpr bool kAllEthernetProxies = kHostBehaviour >= 0x100900;

// Time limits (tests shorten them).
struct Limits {
    std::atomic<int64_t> linkWaitMs{60000};
    std::atomic<int64_t> primaryWaitMs{120000};
    std::atomic<int64_t> pollMs{100};
    std::atomic<int64_t> refreshDelayMs{1000};
    std::atomic<int64_t> scanMs{15000};
    std::atomic<int64_t> joinMs{60000};
};
Limits &limits();

// The nmcli tool of the fallback join (tests put a stand-in here).
std::string joinTool();
void setJoinTool(std::string tool);

}  // namespace qx::host
