// SPDX-License-Identifier: Apache-2.0
// qxnet cableless: exchanges with a printer in cableless-setup mode.
#pragma once

#include "cli.h"

#include <qxnet/cableless.hpp>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace qxcli {

struct CablelessOptions {
    std::string action;                    // scan, setup, get, set, mac, cancel
    std::vector<std::string> assignments;  // set: FIELD=VALUE
    std::string address;                   // ADDR[:PORT]; empty: the preference
    bool showSecrets = false;
    double timeoutSeconds = 120;           // the whole exchange with the setup server
    // setup
    std::string setupSSID, ssid, findIn;
    bool passwordStdin = false, noReturn = false;
    bool addQueue = false;  // a print queue once the printer is found
};

Outcome runCablelessScan(bool progress);
Outcome runCablelessSetup(const CablelessOptions &o, bool progress);

Outcome runCableless(const CablelessOptions &o, bool progress);
// The exchange's limit from --timeout.
std::chrono::milliseconds exchangeLimit(const CablelessOptions &o);
// Runs the main context until `done`, for at most the release budget and a
// little more: what an exchange needs to hand the printer back after Ctrl-C.
void awaitRelease(const std::function<bool()> &done);
// Why a failed exchange failed, in words.
std::string exchangeProblem(const qx::connectPrinter &exchange, const CablelessOptions &o);
// Prints the outcome; with --json one document that carries the steps and
// the report also when the exchange failed.
int emitCableless(const GlobalOptions &g, const Outcome &o);

}  // namespace qxcli
