// The preference store: one JSON object per host application, read for
// every operation and written out at once by every change.
#include <qxnet/preferences.hpp>
#include <qxnet/util.h>

#include "foundation/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

// Held from load to save by the two writers, so one thread's change cannot be lost between
// another's read and write.
std::mutex gStoreLock;

constexpr const char *kFileName = "preferences.json";

// The application id as a single path component.
std::string applicationId() {
    char name[256] = {};
    std::string id;
    if (getAppName(name, sizeof name, false, false)) id = name;
    // A slash would add a folder level to the store path: "a/b" becomes "a_b".
    for (char &c : id)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // "." would put the file straight into the config folder and ".." into its parent.
    if (id.empty() || id == "." || id == "..") id = "qxnet";
    return id;
}

std::string configHome() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is passed over, as the XDG base directory specification asks.
    if (xdg && xdg[0] == '/') return xdg;
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return std::string(home && *home ? home : "/tmp") + "/.config";
}

// What load found decides what save may do: an unreadable file stops the write, a corrupt one is
// first moved aside, the other two are simply written.
enum class FileState { kAbsent, kGood, kCorrupt, kUnreadable };

struct Store {
    // An empty object rather than JSON null, since erase by key throws on null. Thus absent,
    // corrupt and unreadable stores can be searched like a good one.
    nlohmann::json values = nlohmann::json::object();
    FileState state = FileState::kAbsent;
};

Store load(const std::string &path) {
    Store store;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT proves there is no file. After another error, such as EACCES, settings may
        // still be there.
        if (errno != ENOENT) {
            log::str("preferences unreadable", path + ": " + std::strerror(errno));
            store.state = FileState::kUnreadable;
        }
        return store;
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    // Taken before close, which may change errno.
    int readErrno = n < 0 ? errno : 0;
    close(fd);
    if (readErrno) {
        log::str("preferences unreadable", path + ": " + std::strerror(readErrno));
        store.state = FileState::kUnreadable;
        return store;
    }
    // The last argument turns parse exceptions off, so bad text comes back as a discarded value.
    // An empty file counts as corrupt too, and so does a top-level array.
    auto doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        log::str("preferences corrupt, answered as empty", path);
        store.state = FileState::kCorrupt;
        return store;
    }
    store.values = std::move(doc);
    store.state = FileState::kGood;
    return store;
}

bool makeDirectories(const std::string &dir) {
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        // Starting one past the last slash skips the root: "/a/b" yields "/a", then "/a/b".
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST also comes back when a plain file has the name, hence the directory test at the
        // end.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    // One write may take only part of the text, so the loop goes on from what was taken. A result
    // of 0 is a failure, or the loop could spin forever.
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Temporary file, fsync, rename over the old file, fsync of the folder. A
// corrupt old file is kept beside the new one as "<file>.bad".
bool save(const std::string &path, const Store &store) {
    // The values are empty in this state; writing them would replace settings that may still be
    // intact.
    if (store.state == FileState::kUnreadable) {
        log::str("preferences not written over an unreadable file", path);
        return false;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    if (!makeDirectories(dir)) {
        log::str("preferences folder", dir + ": " + std::strerror(errno));
        return false;
    }
    // In the same folder as the target, because rename replaces a file atomically only within one
    // file system.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        log::str("preferences temporary file", dir + ": " + std::strerror(errno));
        return false;
    }
    fchmod(fd, 0600);
    std::string text = store.values.dump(2) + "\n";
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    // close stands first so that the descriptor is released even when the write has failed.
    ok = close(fd) == 0 && ok;
    // Only once the new text is complete, so a failed write leaves the corrupt file under its own
    // name. An earlier ".bad" is replaced.
    if (ok && store.state == FileState::kCorrupt) {
        std::string bad = path + ".bad";
        if (rename(path.c_str(), bad.c_str()) == 0) log::str("corrupt preferences kept as", bad);
    }
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        log::str("preferences not written", path + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    // Makes the rename itself durable. The result is not checked, as the new file is already in
    // place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace

// With XDG_CONFIG_HOME=/x and the application id "demo" this is /x/demo/preferences.json.
std::string QXPreferenceUtil::storePath() { return configHome() + "/" + applicationId() + "/" + kFileName; }

uint8_t QXPreferenceUtil::saveValueToInitSettingPlist(std::string_view key, const Value &value) {
    log::Scope scope("saveValueToInitSettingPlist");
    if (key.empty() || value.is_null() || value.is_discarded()) return 0;
    std::lock_guard lock(gStoreLock);
    std::string path = storePath();
    // After a corrupt file the store is empty, so the new file holds this key alone.
    Store store = load(path);
    store.values[std::string(key)] = value;
    return save(path, store) ? 1 : 0;
}

uint8_t QXPreferenceUtil::deleteKeyToInitSettingPlist(std::string_view key) {
    log::Scope scope("deleteKeyToInitSettingPlist");
    if (key.empty()) return 0;
    std::lock_guard lock(gStoreLock);
    std::string path = storePath();
    Store store = load(path);
    // A key that is not there gives 0 and leaves the disk untouched; this is also the outcome for
    // a corrupt or unreadable file.
    if (store.values.erase(std::string(key)) == 0) return 0;
    return save(path, store) ? 1 : 0;
}

std::optional<QXPreferenceUtil::Value> QXPreferenceUtil::copyValueFromPreference(std::string_view key) {
    if (key.empty()) return std::nullopt;
    std::lock_guard lock(gStoreLock);
    // Read anew on each call, so edits made to the file by hand are seen without a restart.
    Store store = load(storePath());
    auto it = store.values.find(std::string(key));
    if (it == store.values.end()) return std::nullopt;
    return *it;
}

std::optional<QXPreferenceUtil::Value> QXPreferenceUtil::initWithContentsOfInitPlist(std::string_view key) {
    auto value = copyValueFromPreference(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

uint64_t QXPreferenceUtil::broadcastNumber() {
    auto value = copyValueFromPreference(kPrefBroadcast);
    if (!value) return 2;
    // Unsigned goes first because the library's integer test accepts unsigned numbers too, and
    // int64_t cannot hold the largest ones.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer()) return uint64_t(value->get<int64_t>());
    if (value->is_number_float()) return value->get<double>() > 0 ? uint64_t(value->get<double>()) : 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // Leading digits count: "12abc" gives 12, "abc" gives 0.
    if (value->is_string()) return std::strtoull(value->get<std::string>().c_str(), nullptr, 10);
    return 0;
}

std::optional<QXPreferenceUtil::Endpoint> QXPreferenceUtil::parseEndpoint(std::string_view text) {
    std::string host(text);
    uint32_t port = kDefaultCableLessPrinterPort;
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        std::string digits = host.substr(colon + 1);
        host.resize(colon);
        // Five digits at most keep stoul from overflowing; "99999" passes here and falls to the
        // range test below.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        port = uint32_t(std::stoul(digits));
        if (port == 0 || port > 65535) return std::nullopt;
    }
    unsigned a, b, c, d;
    char tail;
    // The tail character catches extra text: "1.2.3.4.5" makes five conversions, not four. The
    // character test refuses the blanks and signs that %u would accept.
    if (host.size() > 15 || std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 ||
        a > 255 || b > 255 || c > 255 || d > 255 || host.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    return Endpoint{a << 24 | b << 16 | c << 8 | d, uint16_t(port)};
}

QXPreferenceUtil::Endpoint QXPreferenceUtil::cableLessPrinterAddress() {
    // The built-in default must itself parse, since the result is dereferenced untested.
    Endpoint fallback = *parseEndpoint(kDefaultCableLessPrinterAddress);
    auto value = copyValueFromPreference(kPrefCableLessPrinterAddress);
    // An absent key takes the default silently; a value that is there but unusable is logged
    // first.
    if (!value) return fallback;
    if (value->is_string()) {
        if (auto endpoint = parseEndpoint(value->get<std::string>())) return *endpoint;
    }
    log::msg("CableLessPrinterAddress unusable, the default applies");
    return fallback;
}

uint32_t QXPreferenceUtil::cableLessRollbackTimeout() {
    auto value = copyValueFromPreference(kPrefCableLessRollbackTimeout);
    if (!value) return kDefaultCableLessRollbackTimeout;
    if (value->is_number_integer()) {
        const int64_t v = value->get<int64_t>();
        if (v >= 10 && v <= 3600) return uint32_t(v);
    }
    log::msg("CableLessRollbackTimeout unusable (10..3600 s), the default applies");
    return kDefaultCableLessRollbackTimeout;
}

}  // namespace qx
