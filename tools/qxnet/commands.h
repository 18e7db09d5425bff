// SPDX-License-Identifier: Apache-2.0
// The qxnet commands.
#pragma once

#include "cli.h"

#include <qxnet/ap.hpp>
#include <qxnet/tagdoc.h>

#include <memory>
#include <optional>

#include <string>
#include <vector>

namespace qxcli {

struct DiscoverOptions {
    bool usb = false, network = false, details = false;
    std::vector<std::string> hosts, interfaces;
    unsigned broadcasts = 2;
    bool text = true;  // the text table is wanted (not only the JSON document)
};
Outcome runDiscover(const DiscoverOptions &o, bool progress);

struct ShowOptions {
    std::string printer;
    bool capabilities = false, status = false, raw = false, showSecrets = false;
};
Outcome runShow(const ShowOptions &o, bool progress);

struct SetOptions {
    std::string printer;
    std::vector<std::string> assignments;
    bool dryRun = false;
};
Outcome runSet(const SetOptions &o, bool progress);

// Finds the printer and runs its AP search session (dual-mode access points
// split); an outcome to end with on failure.
std::optional<Outcome> searchAccessPoints(const std::string &printer, bool showProgress, unsigned busyWait,
                                          Resolved &p, std::vector<std::shared_ptr<qx::AP>> &aps);

// How long ap-search keeps trying a busy printer, in seconds.
inline constexpr unsigned kDefaultBusyWait = 120;
inline constexpr unsigned kMaxBusyWait = 3600;

struct WifiOptions {
    std::string what;  // "", "known" or "scan"
    bool showSecrets = false;
};
Outcome runWifi(const WifiOptions &o, bool progress);

struct APAutoOptions {
    std::string printer;
    bool apply = false, dryRun = false;
    bool enableWireless = false;  // with apply: switch the wireless interface on too
    unsigned busyWait = kDefaultBusyWait;
};
Outcome runAPSearchAuto(const APAutoOptions &o, bool progress);

Outcome runEnableLAN(const std::string &printer, const std::string &value, bool progress);
Outcome runAPSearch(const std::string &printer, bool progress, unsigned busyWait = kDefaultBusyWait);
Outcome runReset(const std::string &printer, bool firmware, bool progress);

struct DemoOptions {
    std::string simulator;  // path of qxnet-printer-sim; empty: next to qxnet
    std::string base = "127.0.0.2";
};
// Runs the tour; prints its text as it goes unless `json`, and returns the
// summary of every step.
Outcome runDemo(const DemoOptions &o, bool json, bool progress);

}  // namespace qxcli
