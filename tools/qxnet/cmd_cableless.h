// qxnet cableless: exchanges with a printer in cableless-setup mode.
#pragma once

#include "cli.h"

#include <string>
#include <vector>

namespace qxcli {

struct CablelessOptions {
    std::string action;                    // scan, setup, get, set, mac, cancel
    std::vector<std::string> assignments;  // set: FIELD=VALUE
    std::string address;                   // ADDR[:PORT]; empty: the preference
    bool showSecrets = false;
    // setup
    std::string setupSSID, ssid, findIn;
    bool passwordStdin = false, noReturn = false;
    bool addQueue = false;  // a print queue once the printer is found
};

Outcome runCablelessScan(bool progress);
Outcome runCablelessSetup(const CablelessOptions &o, bool progress);

Outcome runCableless(const CablelessOptions &o, bool progress);
// Prints the outcome; with --json one document that carries the steps and
// the report also when the exchange failed.
int emitCableless(const GlobalOptions &g, const Outcome &o);

}  // namespace qxcli
