// SPDX-License-Identifier: Apache-2.0
// A printer's NCC side from its config: fault switches, scan time, LAN
// switch delay, visible access points, initial wireless settings, status.
#pragma once

#include "ncc_server.h"

#include <string>

namespace qxsim {

// Parses "refuse-occupancy,short,signature,code,qlength,odd-occupancy,
// refuse-end=2,status=9" into `out` (switches not named stay as they are).
bool parseNccFaults(const std::string &spec, NccFaults &out, std::string &err);

// A decimal or 0x-hex number of at most `max`.
bool parseNumber(const std::string &text, unsigned long max, unsigned long &out);

// The fault words for the help text.
extern const char *const kNccFaultHelp;

// Applies the NCC keys (a JSON object text, see kNccConfigKeys) to `ncc`.
// The wireless SSID and key become the factory settings too. On a bad
// value nothing is guaranteed about `ncc` and `err` names the key.
bool applyNccConfig(NccPrinter &ncc, const std::string &keys, std::string &err);

// `keys` with every key of `defaults` it lacks; "nccFaults" of both are
// not merged: the printer's own replaces the default.
std::string mergeNccKeys(const std::string &keys, const std::string &defaults, std::string &err);

}  // namespace qxsim
