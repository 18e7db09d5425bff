// SPDX-License-Identifier: Apache-2.0
// The printers' settings kept in a JSON state file across runs, keyed by
// printer address. Every write goes to a temporary file that is renamed
// over the old one, so a reader sees either the old or the new state.
#pragma once

#include "settings_doc.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qxsim {

class StateFile {
public:
    explicit StateFile(std::string path) : path_(std::move(path)) {}

    // Reads the file when it exists; false with `err` when it cannot be
    // read or is malformed (it is then left as it is).
    bool load(std::string &err);
    std::optional<NetSettings> settingsFor(const std::string &address) const;
    // Records one printer's settings and writes the file.
    bool update(const std::string &address, const NetSettings &settings, std::string &err);
    bool write(std::string &err);
    const std::string &path() const { return path_; }

private:
    bool writeLocked(std::string &err);

    mutable std::mutex mutex_;
    std::string path_;
    // Printers of earlier runs that are not served now are kept as well.
    std::map<std::string, NetSettings> printers_;
};

}  // namespace qxsim
