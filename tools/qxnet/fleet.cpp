// SPDX-License-Identifier: Apache-2.0
#include "fleet.h"

#include "foundation/log.h"

#include <qxnet/discovery.h>
#include <qxnet/host.hpp>
#include <qxnet/ncc.h>
#include <qxnet/status.h>
#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qxcli {
namespace {

// read in readAll after each block is appended, so the text can pass this limit by part of one 64
// KiB block before the file is refused.
constexpr size_t kMaxFileSize = 1 << 20;   // a fleet file
constexpr size_t kMaxSecretSize = 4096;    // a key file
constexpr unsigned kMaxParallel = 256;
constexpr const char *kMasked = "********";

// Thrown by bad() and caught in parseFleetFile, which puts the file name, line and column before
// `what`. It has no base class, so a handler for YAML::Exception or std::exception does not catch
// it; the helpers that call bad() must run under parseFleetFile.
struct BadFile {
    FileMark mark;
    std::string what;
};

FileMark markOf(const YAML::Node &n) {
    // yaml-cpp counts lines and columns from 0, while messages count from 1: a node at the very
    // start of the file is reported as 1:1.
    auto m = n.Mark();
    return {m.line + 1, m.column + 1};
}

[[noreturn]] void bad(const YAML::Node &n, std::string what) { throw BadFile{markOf(n), std::move(what)}; }

std::string lower(std::string s) {
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Hex digits of a MAC address, lower case: "02:51:58:00:00:01" -> "025158000001".
std::string macDigits(const std::string &text) {
    std::string out;
    // Whatever is not a hex digit is dropped, so "02-51-58-00-00-01" and "0251.5800.0001" give the
    // same twelve digits as the colon form. The caller checks the length.
    for (char c : text)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const std::map<std::string, FieldInfo> &fieldTable() {
    // Built once on the first call and then only read, so the runJob threads can share it without
    // a lock.
    static const std::map<std::string, FieldInfo> table = [] {
        std::map<std::string, FieldInfo> t;
        for (auto &f : allFields()) t.emplace(f.name, f);
        return t;
    }();
    return table;
}

// A key file: a regular file of this user's that nobody else may read.
std::string readSecretFile(const YAML::Node &at, const std::string &path) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps the open
    // from hanging on a FIFO that has no writer. The checks below use the descriptor, not the
    // path, so they describe the very file that is then read.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) bad(at, "cannot open key file '" + qx::safeText(path) + "': " + std::strerror(errno));
    struct stat st {};
    // Failures are collected here rather than thrown at once, because bad() does not return and
    // the descriptor has to be closed first.
    std::string problem;
    // The order matters: `st` means nothing unless fstat succeeded, and the size is only
    // meaningful for a regular file. The mask 077 covers all group and other bits, so mode 0640 is
    // refused (0640 & 077 = 040) and 0600 passes.
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (st.st_uid != geteuid())
        problem = "owned by another user";
    else if (st.st_mode & 077)
        problem = "readable or writable by others (chmod 600 it)";
    else if (size_t(st.st_size) > kMaxSecretSize)
        problem = "larger than " + std::to_string(kMaxSecretSize) + " bytes";
    std::string data;
    if (problem.empty()) {
        char buf[kMaxSecretSize + 1];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0 && data.size() <= kMaxSecretSize) data.append(buf, size_t(n));
        if (n < 0) problem = std::strerror(errno);
    }
    ::close(fd);
    if (!problem.empty()) bad(at, "key file '" + qx::safeText(path) + "': " + problem);
    // Strips one line ending, as editors and echo add it. The newline must go first to expose the
    // carriage return: "key\r\n" becomes "key", while "key\n\n" keeps one newline. Other white
    // space stays part of the key.
    if (data.ends_with("\n")) data.pop_back();
    if (data.ends_with("\r")) data.pop_back();
    return data;
}

// A value: a scalar, or {env: VAR} / {file: PATH} / {keychain: SSID}.
void readValue(const YAML::Node &v, FleetSetting &s, bool allowInline) {
    // Fills `value` and `source`; the caller must have set `field` and `secret` already, since the
    // messages and the inline check use them. `source` records where the value came from, never
    // the value itself.
    if (v.IsScalar()) {
        s.value = v.Scalar();
        s.source = "inline";
        if (s.secret && !allowInline)
            bad(v, s.field + ": a key written into the file needs --allow-inline-secrets; "
                             "use {env: VAR}, {file: PATH} or {keychain: SSID}");
        return;
    }
    // The map must hold exactly one pair, so {env: A, file: B} is refused instead of one of the
    // two being picked.
    if (!v.IsMap() || v.size() != 1) bad(v, s.field + ": a value is text, or one of {env: VAR}, {file: PATH}, {keychain: SSID}");
    auto kv = *v.begin();
    std::string kind = kv.first.as<std::string>();
    if (!kv.second.IsScalar()) bad(kv.second, s.field + ": " + kind + " takes a name");
    std::string arg = kv.second.Scalar();
    if (kind == "env") {
        const char *e = std::getenv(arg.c_str());
        // Only an unset variable is an error; one that is set but empty gives an empty value,
        // which setField then judges.
        if (!e) bad(kv.second, s.field + ": the environment variable " + qx::safeText(arg) + " is not set");
        s.value = e;
        s.source = "env " + arg;
    } else if (kind == "file") {
        s.value = readSecretFile(kv.second, arg);
        s.source = "file " + arg;
    } else if (kind == "keychain") {
        auto key = qx::passwordFromKeychain(arg, false);
        if (!key) bad(kv.second, s.field + ": this computer has no stored key for the network " + qx::safeText(arg));
        s.value = *key;
        s.source = "keychain " + arg;
    } else {
        bad(kv.first, s.field + ": unknown value source '" + qx::safeText(kind) + "' (env, file or keychain)");
    }
}

// Checks each setting as far as that is possible without a printer: known field, writable, value
// accepted by setField, not given twice. What a particular printer can take is decided later in
// runJob. The first problem ends the reading, through bad().
std::vector<FleetSetting> readSettings(const YAML::Node &map, bool allowInline) {
    if (!map.IsMap()) bad(map, "settings are a map of FIELD: VALUE");
    std::vector<FleetSetting> out;
    // A zeroed scratch record with a placeholder ID in five sections. setField runs on it only to
    // learn whether the value is acceptable; the record is dropped at the end and just the texts
    // are kept.
    auto probe = std::make_unique<nccParam>();
    for (auto *id : {probe->dataWIRELESS.szID, probe->dataWIRED.szID, probe->dataUSB.szID, probe->dataWIRELESSAP.szID,
                     probe->dataWIRELESSWFD.szID})
        std::strcpy(id, "probe");
    for (auto kv : map) {
        FleetSetting s;
        s.field = kv.first.as<std::string>();
        s.mark = markOf(kv.first);
        auto name = parseFieldName(s.field);
        auto info = fieldTable().find(s.field);
        // Both lookups are needed: parseFieldName turns down an unknown section, and the table
        // turns down an unknown element within a known one.
        if (!name || info == fieldTable().end())
            bad(kv.first, "unknown field '" + qx::safeText(s.field) + "' (see qxnet set --help)");
        if (info->second.readOnly) bad(kv.first, "'" + s.field + "' is read-only");
        s.name = *name;
        s.secret = info->second.secret;
        readValue(kv.second, s, allowInline);
        // YAML files usually write flags as true or false, so these become "1" and "0" before
        // setField sees them. Only the exact lower-case words are mapped, and only for fields of
        // kind "flag".
        if (info->second.kind == "flag" && (s.value == "true" || s.value == "false")) s.value = s.value == "true" ? "1" : "0";
        std::string err = setField(*probe, s.name, s.value);
        if (!err.empty()) bad(kv.second, s.field + ": " + err);
        if (std::any_of(out.begin(), out.end(), [&](const FleetSetting &o) { return o.field == s.field; }))
            bad(kv.first, "'" + s.field + "' is given twice");
        out.push_back(std::move(s));
    }
    return out;
}

FleetEntry readEntry(const YAML::Node &n, bool allowInline) {
    if (!n.IsMap()) bad(n, "a printer entry is a map: one of serial, mac, address or model, and its settings");
    FleetEntry e;
    e.mark = markOf(n);
    // Counts selector keys while the loop runs, so the check for exactly one can wait until the
    // whole entry is read; keys may come in any order.
    int selectors = 0;
    for (auto kv : n) {
        std::string key = kv.first.as<std::string>();
        static const std::map<std::string, FleetSelector::Kind> kinds = {
            {"serial", FleetSelector::Serial}, {"mac", FleetSelector::Mac},
            {"address", FleetSelector::Address}, {"model", FleetSelector::Model}};
        if (auto k = kinds.find(key); k != kinds.end()) {
            if (!kv.second.IsScalar() || kv.second.Scalar().empty()) bad(kv.second, key + " takes a value");
            e.selector = {k->second, kv.second.Scalar()};
            ++selectors;
            // The limit of 1 makes parseHostSpec refuse a range here. runApply relies on this
            // check when it takes the front() of the same call without testing the result.
            if (k->second == FleetSelector::Address && !parseHostSpec(e.selector.value, 1))
                bad(kv.second, "'" + qx::safeText(e.selector.value) + "' is not an IPv4 address");
            if (k->second == FleetSelector::Mac && macDigits(e.selector.value).size() != 12)
                bad(kv.second, "'" + qx::safeText(e.selector.value) + "' is not a MAC address");
        } else if (key == "settings") {
            e.settings = readSettings(kv.second, allowInline);
        } else {
            bad(kv.first, "unknown key '" + qx::safeText(key) + "' in a printer entry (serial, mac, address, model, settings)");
        }
    }
    if (selectors != 1) bad(n, "a printer entry names its printer by exactly one of serial, mac, address or model");
    return e;
}

}  // namespace

std::string FleetSelector::text() const {
    switch (kind) {
    case Serial: return "serial " + value;
    case Mac: return "mac " + value;
    case Address: return "address " + value;
    case Model: return "model " + value;
    default: return "all";
    }
}

// Returns false with one positioned message in `error` at the first problem. `out` may then be
// partly filled, so the caller must not use it. On success, every host and address selector is
// known to parse and at least one setting exists.
bool parseFleetFile(const std::string &text, const std::string &name, bool allowInline, FleetFile &out,
                    std::string &error) {
    auto where = [&](FileMark m) { return name + ":" + std::to_string(m.line) + ":" + std::to_string(m.column) + ": "; };
    try {
        YAML::Node root = YAML::Load(text);
        if (!root.IsMap()) bad(root, "the file is a map with hosts, defaults and printers");
        for (auto kv : root) {
            std::string key = kv.first.as<std::string>();
            if (key == "hosts") {
                YAML::Node h = kv.second;
                if (h.IsScalar()) h = YAML::Node(std::vector<std::string>{h.Scalar()});
                if (!h.IsSequence()) bad(kv.second, "hosts is a list of addresses or ranges A-B");
                for (auto item : h) {
                    if (!item.IsScalar() || !parseHostSpec(item.Scalar()))
                        bad(item, "'" + qx::safeText(item.IsScalar() ? item.Scalar() : "") +
                                      "' is not an IPv4 address or a range A-B (at most 4096 addresses)");
                    out.hosts.push_back(item.Scalar());
                }
            } else if (key == "search") {
                if (!kv.second.IsScalar()) bad(kv.second, "search is true or false");
                // The inner try replaces yaml-cpp's conversion message with a plainer one. The
                // BadFile thrown from its handler goes on to the outer catch.
                try {
                    out.search = kv.second.as<bool>();
                } catch (const YAML::Exception &) {
                    bad(kv.second, "search is true or false");
                }
            } else if (key == "defaults") {
                out.defaults = readSettings(kv.second, allowInline);
            } else if (key == "printers") {
                if (!kv.second.IsSequence()) bad(kv.second, "printers is a list of entries");
                for (auto item : kv.second) out.printers.push_back(readEntry(item, allowInline));
            } else {
                bad(kv.first, "unknown key '" + qx::safeText(key) + "' (hosts, search, defaults, printers)");
            }
        }
        // Entries without settings are fine as long as the defaults or some other entry has one; a
        // file with none at all is refused before any printer is looked for.
        if (out.defaults.empty() &&
            std::all_of(out.printers.begin(), out.printers.end(), [](const FleetEntry &e) { return e.settings.empty(); }))
            bad(root, "the file asks for no settings");
        return true;
    } catch (const BadFile &b) {
        error = where(b.mark) + b.what;
    } catch (const YAML::Exception &e) {
        error = where({e.mark.line + 1, e.mark.column + 1}) + e.msg;
    }
    return false;
}

namespace {

// The records hold fixed-size character arrays; strnlen stops at the end of the array even if no
// terminating zero is there.
std::string field(const char *f, size_t room) { return std::string(f, strnlen(f, room)); }

// One printer of the fleet and what it is to take.
struct Job {
    // A copy owned by this job, because runJob reads the printer's parameters and ranges into it
    // while other jobs run. It stays null for an entry that matched no printer.
    std::unique_ptr<targetRec> target;
    std::string selector;
    std::string address, serial, model, mac;
    // The pointers lead into the FleetFile held by runApply, which must outlive the jobs and stay
    // unmodified while they exist.
    std::vector<const FleetSetting *> settings;  // merged: defaults, then entries in file order
    // Results.
    json changes = json::array();    // {field, old, new}
    json unchanged = json::array();  // fields already as wanted
    json impossible = json::array(); // {field, reason}
    // Empty means still to be run; the workers skip a job that already has a result.
    std::string result;              // planned, changed, unchanged, failed, not found, skipped
    int32_t status = 0;
    std::string message;
};

json shown(const json &v, bool secret) {
    // An empty secret is shown as "" so that a cleared key can be told from a set one; anything
    // else, null included, is masked.
    if (secret) return v.is_string() && v.get<std::string>().empty() ? json("") : json(kMasked);
    return v;
}

// Numeric ranges are [min, max]; lists are the accepted values.
const std::set<std::string> kRangeFields = {"rts", "frag", "bcnint", "datalen"};

std::string valueText(const json &v) {
    // Brings both sides of a comparison to one form: strings ignore case, and true becomes "1",
    // which equals the dump of the number 1.
    if (v.is_string()) return lower(v.get<std::string>());
    if (v.is_boolean()) return v.get<bool>() ? "1" : "0";
    return v.dump();
}

// Why the capability document refuses `value` for `s`, or "".
std::string capabilityProblem(const json &caps, const FleetSetting &s, const json &value) {
    std::string sec = sectionName(s.name.section);
    // A missing misc section means no stated limits, whereas any other missing section means the
    // printer lacks that interface. Either way the function returns before caps[sec], which on a
    // const document requires the key to exist.
    if (sec == "misc") {
        if (!caps.contains("misc")) return "";
    } else if (!caps.contains(sec)) {
        return "the printer offers no " + sec + " interface";
    }
    const json &c = caps[sec];
    auto it = c.find(s.name.element);
    // No list, or an empty one, counts as no known restriction, so the value passes.
    if (it == c.end() || !it->is_array() || it->empty()) return "";
    if (kRangeFields.count(s.name.element) && it->size() == 2 && value.is_number()) {
        int64_t v = value.get<int64_t>(), lo = (*it)[0].get<int64_t>(), hi = (*it)[1].get<int64_t>();
        if (v < lo || v > hi) return "the printer accepts " + std::to_string(lo) + " to " + std::to_string(hi);
        return "";
    }
    if (!value.is_string() && !value.is_number() && !value.is_boolean()) return "";
    std::string want = valueText(value), offered;
    for (const auto &o : *it) {
        if (valueText(o) == want) return "";
        offered += (offered.empty() ? "" : ", ") + (o.is_string() ? o.get<std::string>() : o.dump());
    }
    return "the printer accepts only " + qx::safeText(offered);
}

// Reads the printer, plans its change and, unless `planOnly`, sends it.
void runJob(Job &j, bool planOnly) {
    // Works in stages: read the printer, try every setting on a copy, compare the copy with what
    // was read, then send. Any setting that cannot be taken fails the whole job before the send,
    // so the printer is not asked for half of its settings. `j.result` is set on every path out.
    targetRec &t = *j.target;
    int32_t st = GetNCCParameter(&t, &t.nccParam, kNCCInfoCurrentBasic);
    if (!st) st = GetNCCParameter(&t, &t.nccRange, kNCCInfoAvailBasic);
    if (st) {
        j.result = "failed";
        j.status = st;
        j.message = describeFailure({st, "reading the settings of " + j.address});
        return;
    }
    json caps = rangeToJson(t.nccRange);
    // Both copies start from what the printer reported, so fields the fleet file does not name
    // keep their present values in `wanted`.
    auto current = std::make_unique<nccParam>(t.nccParam);
    auto wanted = std::make_unique<nccParam>(t.nccParam);
    for (const FleetSetting *s : j.settings) {
        std::string err = setField(*wanted, s->name, s->value);
        if (err.empty()) {
            // The value is read back from the record to compare it in the same form as the
            // capabilities. Secrets are asked for in clear here, as a masked one would be compared
            // as "********".
            json all = paramToJson(*wanted, true);
            std::string sec = sectionName(s->name.section);
            if (all.contains(sec) && all[sec].contains(s->name.element))
                err = capabilityProblem(caps, *s, all[sec][s->name.element]);
        }
        // The loop goes on after a refusal, so the report lists every impossible setting and not
        // just the first.
        if (!err.empty()) j.impossible.push_back({{"field", s->field}, {"reason", err}});
    }
    if (!j.impossible.empty()) {
        j.result = "failed";
        j.status = kStatusParamErr;
        j.message = "cannot be done on this printer; nothing was sent";
        return;
    }
    // Both views are taken before SetNCCParamEnable, which gets the records through non-const
    // pointers. `wanted` is read again afterwards, and that second reading is taken as what will
    // be sent.
    json before = paramToJson(*current, true), after = paramToJson(*wanted, true);
    uint64_t plan = SetNCCParamEnable(current.get(), wanted.get(), 0, 0, 0, nullptr, nullptr);
    json sent = (plan & 1) ? paramToJson(*wanted, true) : json::object();
    const auto &table = fieldTable();
    for (auto &[sec, fields] : sent.items()) {
        // A section holding only its ID carries no change, so it is left out of the report; the ID
        // is not listed as a change in other sections either.
        if (fields.size() <= 1 && fields.contains("ID")) continue;
        for (auto &[el, v] : fields.items()) {
            if (el == "ID") continue;
            std::string name = sec + "." + el;
            auto info = table.find(name);
            bool secret = info != table.end() && info->second.secret;
            json old = before.contains(sec) && before[sec].contains(el) ? before[sec][el] : json(nullptr);
            j.changes.push_back({{"field", name}, {"old", shown(old, secret)}, {"new", shown(v, secret)}});
        }
    }
    // Accounts for settings missing from the plan. If the values before and after are equal, the
    // setting was already right; if they differ, the plan dropped it and the job must fail. A
    // secret missing from the plan is counted as unchanged without regard to the comparison.
    for (const FleetSetting *s : j.settings) {
        bool inPlan = std::any_of(j.changes.begin(), j.changes.end(), [&](const json &c) { return c["field"] == s->field; });
        if (inPlan) continue;
        std::string sec = sectionName(s->name.section);
        json was = before[sec].value(s->name.element, json(nullptr)), want = after[sec].value(s->name.element, json(nullptr));
        if (was == want || s->secret)
            j.unchanged.push_back(s->field);
        else
            j.impossible.push_back({{"field", s->field},
                                    {"reason", "taken by the printer only together with a companion setting"}});
    }
    if (!j.impossible.empty()) {
        // Changes found so far are cleared, since none of them will be sent and the report must
        // not list them.
        j.changes = json::array();
        j.result = "failed";
        j.status = kStatusParamErr;
        j.message = "cannot be done on this printer; nothing was sent";
        return;
    }
    if (j.changes.empty()) {
        j.result = "unchanged";
        return;
    }
    if (planOnly) {
        j.result = "planned";
        return;
    }
    st = SetNCCParameter(&t, wanted.get(), kNCCInfoCurrentBasic);
    if (st) {
        j.result = "failed";
        j.status = st;
        j.message = describeFailure({st, "writing the settings of " + j.address});
        return;
    }
    j.result = "changed";
}

// A USB job has an empty MAC and an address starting with "usb:", so neither a mac nor an address
// selector can match it. Addresses are compared as exact text; serials and models ignore case.
bool matches(const FleetSelector &s, const Job &j) {
    switch (s.kind) {
    case FleetSelector::Serial: return lower(s.value) == lower(j.serial);
    case FleetSelector::Mac: return macDigits(s.value) == macDigits(j.mac);
    case FleetSelector::Address: return s.value == j.address;
    case FleetSelector::Model: return lower(s.value) == lower(j.model);
    default: return true;
    }
}

bool readAll(const std::string &path, std::string &text, std::string &error) {
    // "-" means standard input, which is not this function's to close.
    int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open '" + qx::safeText(path) + "': " + std::strerror(errno);
        return false;
    }
    char buf[65536];
    ssize_t n;
    // `error` has to be empty on entry, because the return value is taken from it. After the size
    // break `n` is still positive, so the read error below cannot replace the size message.
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, size_t(n));
        if (text.size() > kMaxFileSize) {
            error = "'" + qx::safeText(path) + "' is larger than 1 MiB";
            break;
        }
    }
    if (n < 0) error = "cannot read '" + qx::safeText(path) + "': " + std::strerror(errno);
    if (fd != STDIN_FILENO) ::close(fd);
    return error.empty();
}

std::string padded(const std::string &s, size_t w) { return s.size() >= w ? s : s + std::string(w - s.size(), ' '); }

std::string valueShown(const json &v) {
    // Null stands for a field that was absent from the settings read, as runJob records it for
    // `old`.
    if (v.is_null()) return "(unset)";
    if (v.is_string()) return "\"" + qx::safeText(v.get<std::string>()) + "\"";
    return qx::safeText(v.dump());
}

}  // namespace

// Runs the whole command: check the options, read and parse the file, find the printers, merge the
// settings into one Job per printer, run the jobs on threads, then build the text and JSON
// reports. Usage errors and a failed search return before any settings are read or sent.
Outcome runApply(const ApplyOptions &o, bool showProgress) {
    // The lower bound also protects the division by o.parallel further down.
    if (o.parallel < 1 || o.parallel > kMaxParallel)
        return Outcome::usage("--parallel wants 1 to " + std::to_string(kMaxParallel));
    std::string text, error;
    if (!readAll(o.file, text, error)) return Outcome::usage(error);
    FleetFile file;
    if (!parseFleetFile(text, o.file == "-" ? "<stdin>" : o.file, o.allowInlineSecrets, file, error))
        return Outcome::usage(error);

    // Find the printers: unicast over the file's hosts, the search otherwise.
    std::vector<uint32_t> addresses;
    // The results of parseHostSpec are used unchecked because parseFleetFile has already accepted
    // the same texts. Addresses from the printer entries are added only if the file gives no hosts
    // and does not ask for a search.
    for (const auto &h : file.hosts) {
        auto a = parseHostSpec(h);
        addresses.insert(addresses.end(), a->begin(), a->end());
    }
    for (const auto &e : file.printers)
        if (e.selector.kind == FleetSelector::Address && file.hosts.empty() && !file.search)
            addresses.push_back(parseHostSpec(e.selector.value, 1)->front());
    PrinterList list;
    int32_t status;
    {
        Progress progress("looking for the printers", addresses.empty() ? 5 : 1, showProgress);
        // `search: true` selects the general search even when hosts are listed. That search also
        // covers USB, which the search by address does not.
        if (!addresses.empty() && !file.search)
            status = MakePrinterListUC(&list.grown, kSearchNetwork, addresses.data(), uint32_t(addresses.size()), false,
                                       true, false, nullptr, nullptr, 2);
        else
            status = MakePrinterList(&list.fixed, kSearchNetwork | kSearchUSB, false, true, false, nullptr, nullptr, 2);
    }
    // A full list still holds usable printers, so the run goes on with those found.
    if (status == kStatusListFull) status = 0;
    if (status) return Outcome::fail(status, "looking for the printers");

    std::vector<Job> jobs;
    std::vector<bool> entryUsed(file.printers.size());
    for (uint32_t i = 0; i < list.count(); ++i) {
        const targetRec &t = list.targets()[i];
        Job j;
        if (t.type == kTargetTypeTMLX) {
            j.address = ipText(t.tmlx.nicInfo.ipAddr);
            j.mac = macText(t.tmlx.nicInfo.hwAddr);
        } else {
            j.address = "usb:" + field(t.usb.serialNo, sizeof t.usb.serialNo);
        }
        j.serial = field(t.serialNumber, sizeof t.serialNumber);
        j.model = field(t.printerName, sizeof t.printerName);
        // One printer seen twice (USB and network): configure it once.
        if (std::any_of(jobs.begin(), jobs.end(), [&](const Job &k) { return !j.serial.empty() && k.serial == j.serial; }))
            continue;
        // Defaults go in first and entries then replace them by field name. With defaults a=1, b=2
        // and a matching entry b=3, the job gets a=1, b=3; a later matching entry overrides an
        // earlier one.
        for (const auto &s : file.defaults) j.settings.push_back(&s);
        // Without a printers list, every printer found takes the defaults; with one, only those
        // matched by some entry do.
        bool chosen = file.printers.empty();
        for (size_t k = 0; k < file.printers.size(); ++k) {
            const FleetEntry &e = file.printers[k];
            if (!matches(e.selector, j)) continue;
            chosen = true;
            entryUsed[k] = true;
            j.selector = j.selector.empty() ? e.selector.text() : j.selector + ", " + e.selector.text();
            for (const auto &s : e.settings) {
                auto same = std::find_if(j.settings.begin(), j.settings.end(),
                                         [&](const FleetSetting *p) { return p->field == s.field; });
                if (same != j.settings.end())
                    *same = &s;
                else
                    j.settings.push_back(&s);
            }
        }
        if (!chosen) continue;
        if (j.selector.empty()) j.selector = "all";
        j.target = std::make_unique<targetRec>(t);
        // The result is set here, so the workers leave this printer alone and it appears in the
        // report as failed.
        if (t.disable) {
            j.result = "failed";
            j.status = kStatusNoTMLX;
            j.message = describeFailure({kStatusNoTMLX, "opening " + j.address});
        }
        jobs.push_back(std::move(j));
    }
    // An entry that matched nothing gets a job of its own, so that it is reported and counted
    // among the failures.
    for (size_t k = 0; k < file.printers.size(); ++k) {
        if (entryUsed[k]) continue;
        Job j;
        j.selector = file.printers[k].selector.text();
        j.result = "not found";
        j.status = kStatusDeviceNotFound;
        j.message = "no printer found for " + qx::safeText(j.selector);
        jobs.push_back(std::move(j));
    }

    // Plan (and apply) on a bounded pool; a printer that fails stops no other.
    {
        Progress progress(o.plan ? "reading the printers" : "applying the settings", int(jobs.size() / o.parallel) + 2,
                          showProgress);
        // fetch_add hands each index to one thread, and a thread writes only to the job it
        // claimed, so the jobs need no lock. `jobs` must not grow or shrink until the threads are
        // joined.
        std::atomic<size_t> next{0};
        auto worker = [&] {
            for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
                Job &j = jobs[i];
                if (!j.result.empty()) continue;
                // Checked before each job starts: after an interrupt, the jobs not yet begun are
                // marked skipped, while those under way run to their end.
                if (interrupted()) {
                    j.result = "skipped";
                    j.status = kStatusCanceled;
                    j.message = "not started: interrupted";
                    continue;
                }
                runJob(j, o.plan);
            }
        };
        std::vector<std::thread> pool;
        // No more threads than jobs: 3 jobs with --parallel 8 start 3 threads, and no jobs start
        // none.
        for (unsigned n = 0; n < std::min<size_t>(o.parallel, jobs.size()); ++n) pool.emplace_back(worker);
        for (auto &th : pool) th.join();
    }

    json printers = json::array();
    std::ostringstream out;
    size_t failed = 0, changed = 0, planned = 0, right = 0;
    for (const Job &j : jobs) {
        json p = {{"selector", j.selector}, {"address", j.address}, {"serial", j.serial}, {"model", j.model},
                  {"changes", j.changes}, {"unchanged", j.unchanged}, {"impossible", j.impossible},
                  {"result", j.result}, {"status", j.status}};
        if (!j.message.empty()) p["message"] = j.message;
        printers.push_back(std::move(p));
        // The comparisons add 0 or 1. "not found" and "skipped" count as failed too, so each of
        // them makes the outcome partial.
        failed += j.result == "failed" || j.result == "not found" || j.result == "skipped";
        changed += j.result == "changed";
        planned += j.result == "planned";
        right += j.result == "unchanged";

        out << (j.address.empty() ? "(none)" : j.address);
        if (!j.model.empty()) out << "  " << qx::safeText(j.model);
        if (!j.serial.empty()) out << "  serial " << qx::safeText(j.serial);
        out << "  (" << qx::safeText(j.selector) << "): ";
        if (j.result == "planned") out << "would change";
        else if (j.result == "unchanged") out << "already as wanted";
        else out << j.result;
        out << "\n";
        // The width of the longest field name in this job, over all three lists, so that the value
        // columns line up within one printer.
        size_t w = 0;
        for (const auto &c : j.changes) w = std::max(w, c["field"].get<std::string>().size());
        for (const auto &c : j.unchanged) w = std::max(w, c.get<std::string>().size());
        for (const auto &c : j.impossible) w = std::max(w, c["field"].get<std::string>().size());
        for (const auto &c : j.changes)
            out << "  " << (j.result == "changed" ? "changed " : "change  ") << padded(c["field"], w + 2)
                << valueShown(c["old"]) << " -> " << valueShown(c["new"]) << "\n";
        for (const auto &c : j.unchanged) out << "  right   " << c.get<std::string>() << "\n";
        for (const auto &c : j.impossible)
            out << "  cannot  " << padded(c["field"], w + 2) << c["reason"].get<std::string>() << "\n";
        // Left out when reasons for single settings were printed, as those already say why; the
        // JSON keeps the message in both cases.
        if (!j.message.empty() && j.impossible.empty()) out << "  " << j.message << "\n";
    }
    std::ostringstream head;
    head << (o.plan ? "Plan for " : "Applied to ") << jobs.size() << (jobs.size() == 1 ? " printer: " : " printers: ");
    if (o.plan)
        head << planned << " to change, " << right << " already as wanted, " << failed << " that cannot be done";
    else
        head << changed << " changed, " << right << " already as wanted, " << failed << " failed";
    head << (o.plan ? " (nothing sent)" : "") << "\n\n";
    json doc = {{"plan", o.plan},
                {"printers", printers},
                {"summary", {{"printers", jobs.size()}, {"changed", changed}, {"planned", planned},
                             {"unchanged", right}, {"failed", failed}}}};
    // Even one failure turns the outcome into a partial one, but it still carries the full report
    // with the printers that succeeded.
    if (failed)
        return Outcome::partial(doc, head.str() + out.str(),
                                std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                                    (o.plan ? " printers cannot take these settings" : " printers failed"));
    return Outcome::ok(doc, head.str() + out.str());
}

}  // namespace qxcli
