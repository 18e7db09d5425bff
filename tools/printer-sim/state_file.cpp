// SPDX-License-Identifier: Apache-2.0
// The simulator's state file.
#include "state_file.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qxsim {

namespace {

using Json = nlohmann::ordered_json;

// Turns a map of printer settings into JSON and back, and puts it on disk without exposing a
// half-written file. On the way out, writeLocked runs the map through settingsToJson and
// listToJson. On the way in, load uses settingsFromJson and listFromJson, whose format errors are
// thrown as std::string and end up in load's err. The public methods in this file take mutex_,
// which is not recursive, so their shared work sits in writeLocked and expects the lock to be held
// already.
Json listToJson(const ElementList &l) {
    Json o = Json::object();
    for (const auto &[k, v] : l.items()) o[k] = v;
    return o;
}

ElementList listFromJson(const Json &o, const std::string &where) {
    if (!o.is_object()) throw where + ": not an object";
    ElementList l;
    for (auto &[k, v] : o.items()) {
        if (!v.is_string()) throw where + "." + k + ": not a text";
        l.set(k, v.get<std::string>());
    }
    return l;
}

// settingsFromJson looks up the same key names, so a key renamed here alone makes saved files fail
// to load or lose that part.
Json settingsToJson(const NetSettings &s) {
    Json j;
    j["secureForms"] = s.secureForms;
    j["misc"] = listToJson(s.misc);
    Json secs = Json::array();
    for (const auto &sec : s.sections) {
        Json o;
        o["id"] = sec.id;
        o["top"] = listToJson(sec.top);
        o["802.11"] = listToJson(sec.radio);
        o["IP"] = listToJson(sec.ip);
        o["test"] = listToJson(sec.radioTest);
        secs.push_back(std::move(o));
    }
    j["sections"] = std::move(secs);
    return j;
}

// misc and sections are required, since at() throws a Json::exception for a missing key;
// secureForms falls back to false. `where` grows into a path for the message, such as
// "printers.A.sections[0].IP.key: not a text".
NetSettings settingsFromJson(const Json &j, const std::string &where) {
    if (!j.is_object()) throw where + ": not an object";
    NetSettings s;
    s.secureForms = j.value("secureForms", false);
    s.misc = listFromJson(j.at("misc"), where + ".misc");
    const Json &secs = j.at("sections");
    if (!secs.is_array()) throw where + ".sections: not an array";
    for (size_t i = 0; i < secs.size(); ++i) {
        std::string w = where + ".sections[" + std::to_string(i) + "]";
        const Json &o = secs[i];
        if (!o.is_object() || !o.contains("id") || !o["id"].is_string()) throw w + ": wants an id";
        NetSection sec;
        sec.id = o["id"].get<std::string>();
        // An absent part leaves its list empty; one that is present has to be an object of texts.
        auto part = [&](const char *name, ElementList &out) {
            if (o.contains(name)) out = listFromJson(o[name], w + "." + name);
        };
        part("top", sec.top);
        part("802.11", sec.radio);
        part("IP", sec.ip);
        part("test", sec.radioTest);
        s.sections.push_back(std::move(sec));
    }
    return s;
}

bool writeAll(int fd, const std::string &data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A short write is continued by the loop, but a return of 0 counts as a failure, since
        // retrying it might go on for ever.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

}  // namespace

bool StateFile::load(std::string &err) {
    std::lock_guard lock(mutex_);
    struct stat st {};
    // ENOENT alone means a first run; another stat error goes on to the open below, which reports
    // it.
    if (::stat(path_.c_str(), &st) != 0 && errno == ENOENT) return true;  // first run
    std::ifstream in(path_);
    if (!in) {
        err = "cannot read state " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // With exceptions turned off, bad JSON comes back as a discarded value, tested on the next
    // line.
    Json doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        err = "state " + path_ + ": not a JSON object";
        return false;
    }
    try {
        // Filled aside and moved in at the end, so a bad entry halfway leaves printers_ unchanged.
        std::map<std::string, NetSettings> loaded;
        const Json &list = doc.at("printers");
        if (!list.is_object()) throw std::string("printers: not an object");
        for (auto &[addr, s] : list.items()) loaded[addr] = settingsFromJson(s, "printers." + addr);
        printers_ = std::move(loaded);
    } catch (const std::string &msg) {
        err = "state " + path_ + ": " + msg;
        return false;
    } catch (const Json::exception &e) {
        err = "state " + path_ + ": " + e.what();
        return false;
    }
    return true;
}

std::optional<NetSettings> StateFile::settingsFor(const std::string &address) const {
    std::lock_guard lock(mutex_);
    auto it = printers_.find(address);
    if (it == printers_.end()) return std::nullopt;
    return it->second;
}

bool StateFile::update(const std::string &address, const NetSettings &settings, std::string &err) {
    std::lock_guard lock(mutex_);
    // The new settings stay in memory even when the write fails, so the next successful write
    // includes them.
    printers_[address] = settings;
    return writeLocked(err);
}

bool StateFile::write(std::string &err) {
    std::lock_guard lock(mutex_);
    return writeLocked(err);
}

bool StateFile::writeLocked(std::string &err) {
    Json doc;
    doc["version"] = 1;
    Json list = Json::object();
    for (const auto &[addr, s] : printers_) list[addr] = settingsToJson(s);
    doc["printers"] = std::move(list);
    std::string text = doc.dump(2) + "\n";

    // The settings hold passwords and keys: the file is the owner's only.
    std::string tmp = path_ + ".XXXXXX";
    // mkstemp replaces the X's in place, so tmp then holds the real name. It lies in the same
    // directory because rename cannot cross file systems.
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        err = "cannot write state " + path_ + ": " + std::strerror(errno);
        return false;
    }
    // fsync comes before the rename, so that a crash does not leave the final name on a file whose
    // data never reached the disk.
    bool ok = fchmod(fd, 0600) == 0 && writeAll(fd, text) && fsync(fd) == 0;
    int saved = errno;
    // close stands first in the expression so that the descriptor is released even after an
    // earlier failure.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path_.c_str()) != 0) {
        saved = errno;
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        err = "cannot write state " + path_ + ": " + std::strerror(saved);
        return false;
    }
    return true;
}

}  // namespace qxsim
