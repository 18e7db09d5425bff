// SPDX-License-Identifier: Apache-2.0
// `qxnet apply`: the wanted settings of many printers in one file, planned
// per printer and applied on a bounded pool.
#pragma once

#include "cli.h"
#include "fields.h"

#include <string>
#include <vector>

namespace qxcli {

// A place in the file, 1-based.
struct FileMark {
    int line = 0, column = 0;
};

// One wanted field. Secrets are resolved when the file is read.
struct FleetSetting {
    std::string field;  // "wireless.ssid"
    FieldName name;
    std::string value;
    bool secret = false;
    std::string source;  // "inline", "env X", "file P", "keychain S"
    FileMark mark;
};

// Which printers an entry names.
struct FleetSelector {
    enum Kind { All, Serial, Mac, Address, Model } kind = All;
    std::string value;
    std::string text() const;  // "serial SIM000001", "all"
};

struct FleetEntry {
    FleetSelector selector;
    std::vector<FleetSetting> settings;
    FileMark mark;
};

struct FleetFile {
    std::vector<std::string> hosts;  // "ADDR" or "A-B", probed by unicast
    bool search = false;             // also the broadcast search
    std::vector<FleetSetting> defaults;
    std::vector<FleetEntry> printers;  // empty: every printer found takes the defaults
};

// Reads and checks a fleet file (YAML, or JSON). On failure `error` is
// "NAME:LINE:COLUMN: what is wrong" and nothing else happened.
bool parseFleetFile(const std::string &text, const std::string &name, bool allowInlineSecrets, FleetFile &out,
                    std::string &error);

struct ApplyOptions {
    std::string file;  // path, or "-" for standard input
    bool plan = false;
    unsigned parallel = 8;
    bool allowInlineSecrets = false;
};
Outcome runApply(const ApplyOptions &o, bool progress);

}  // namespace qxcli
