// SPDX-License-Identifier: Apache-2.0
// The preference store: one JSON object per host application, read for
// every operation and written out at once by every change, under a lock on
// its folder that every process shares.
#include <qxnet/preferences.hpp>
#include <qxnet/util.h>

#include "foundation/log.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qx {
namespace {

// Keeps preferences in a JSON file and turns stored values into typed settings with defaults.
// Reads go through read() and changes through update(). Both take this mutex first, then the
// folder's lock, and load the file afresh; update() then applies the change and replaces the file.
// The state that load() records decides what save() may do with the old file. The mutex is not
// recursive, so a change callback must not call back into the store.
std::mutex gStoreLock;

constexpr const char *kFileName = "preferences.json";

// The application id as a single path component.
std::string applicationId() {
    char name[256] = {};
    std::string id;
    if (getAppName(name, sizeof name, false, false)) id = name;
    // A slash would add a folder level, so "a/b" becomes "a_b". The unsigned cast keeps bytes from
    // 0x80 up, as in UTF-8 names, from counting as negative and being replaced.
    for (char &c : id)
        if (c == '/' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // These names would place the file in the configuration folder itself or in its parent.
    if (id.empty() || id == "." || id == "..") id = "qxnet";
    return id;
}

std::string configHome() {
    const char *xdg = std::getenv("XDG_CONFIG_HOME");
    // A relative value is ignored, since it would depend on the working directory.
    if (xdg && xdg[0] == '/') return xdg;
    const char *home = std::getenv("HOME");
    if (!home || !*home) {
        // Without HOME the home folder comes from the password database, and /tmp is the last
        // resort.
        passwd *pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return std::string(home && *home ? home : "/tmp") + "/.config";
}

// Tells save() how to treat the old file: absent or good, it is simply written; corrupt, it is
// moved aside first; unreadable, nothing is written. In every state but kGood the loaded values
// are an empty object.
enum class FileState { kAbsent, kGood, kCorrupt, kUnreadable };

// A file larger than this is not read: it counts as corrupt.
constexpr off_t kMaxFileSize = 1 << 20;

// The values are a JSON object in every state, so callers can search or assign keys without
// checking the type.
struct Store {
    nlohmann::json values = nlohmann::json::object();
    FileState state = FileState::kAbsent;
};

// What is wrong with a folder or file of the store that another user could
// have put there, as ssh judges its own files; "" when nothing is.
std::string ownershipProblem(const struct stat &st, const std::string &path) {
    // Root is accepted as an owner beside the current user.
    if (st.st_uid != getuid() && st.st_uid != 0)
        return path + " is owned by another user (uid " + std::to_string(st.st_uid) + "): not used";
    // Mode 0644 passes, while 0664 is refused for its group write bit.
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return path + " is writable by others: not used (chmod go-w " + path + ")";
    return "";
}

// The store's folder, opened and checked, locked with `lockMode` (flock)
// for the caller's whole read-modify-write: the lock is shared between
// processes. -1 when there is no folder (errno ENOENT) or it is refused.
class Folder {
public:
    Folder(const std::string &dir, int lockMode) {
        // Close-on-exec matters for the lock too: flock belongs to the open file, so a child that
        // inherited the descriptor would keep it held.
        fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) {
            // A missing folder leaves the problem text empty, though ok() is still false.
            if (errno != ENOENT) problem_ = dir + ": " + std::strerror(errno);
            return;
        }
        struct stat st{};
        // Checks the descriptor, not the path, so the folder judged is the very one that gets
        // locked.
        if (fstat(fd_, &st) != 0) {
            problem_ = dir + ": " + std::strerror(errno);
        } else {
            problem_ = ownershipProblem(st, dir);
        }
        // Waits until the lock is free. A signal leads to another try; other errors set the
        // problem text, which ends the loop.
        while (problem_.empty() && flock(fd_, lockMode) != 0) {
            if (errno == EINTR) continue;
            problem_ = dir + ": cannot lock: " + std::strerror(errno);
        }
        if (!problem_.empty()) {
            log::str("preferences refused", problem_);
            close(fd_);
            // Makes ok() false and keeps the destructor from closing the descriptor a second time.
            fd_ = -1;
        }
    }
    ~Folder() {
        if (fd_ >= 0) close(fd_);  // releases the lock
    }
    Folder(const Folder &) = delete;
    Folder &operator=(const Folder &) = delete;
    bool ok() const { return fd_ >= 0; }
    const std::string &problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string problem_;
};

Store load(const std::string &path) {
    Store store;
    // Never a FIFO, device or symbolic link: opened without following a
    // link and without blocking, then checked to be a regular file.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // A missing file is the normal first run and keeps the state kAbsent. A symbolic link
        // fails here with ELOOP and counts as unreadable.
        if (errno != ENOENT) {
            log::str("preferences unreadable", path + ": " + std::strerror(errno));
            store.state = FileState::kUnreadable;
        }
        return store;
    }
    struct stat st{};
    std::string problem;
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        problem = "not a regular file";
    else if (std::string owner = ownershipProblem(st, path); !owner.empty())
        problem = owner;
    if (!problem.empty()) {
        close(fd);
        log::str("preferences refused", path + ": " + problem);
        store.state = FileState::kUnreadable;
        return store;
    }
    // The limit is 1 << 20, or 1048576 bytes; a file of exactly that size is still read.
    if (st.st_size > kMaxFileSize) {
        close(fd);
        log::str("preferences larger than their limit: corrupt", path);
        store.state = FileState::kCorrupt;
        return store;
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n < 0) continue;
        text.append(buf, size_t(n));
        if (text.size() > size_t(kMaxFileSize)) break;  // grew while being read
    }
    // After a break for size, n is positive and no error is recorded. errno is saved because
    // close() may change it.
    int readErrno = n < 0 ? errno : 0;
    close(fd);
    if (readErrno) {
        log::str("preferences unreadable", path + ": " + std::strerror(readErrno));
        store.state = FileState::kUnreadable;
        return store;
    }
    // Oversized text is made a discarded value so that it takes the same corrupt branch as text
    // that does not parse. An empty file ends there too.
    auto doc = text.size() > size_t(kMaxFileSize) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                  : nlohmann::json::parse(text, nullptr, false);
    // Valid JSON that is not an object, such as [1, 2], also counts as corrupt.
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
        // Searching from pos + 1 skips the leading slash. "/a/b" gives "/a", then, with no slash
        // left, the whole path, which ends the loop.
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (partial.empty()) continue;
        // EEXIST is accepted for whatever bears the name, a plain file included, so the stat at
        // the end confirms that a folder is there.
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st{};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool writeAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // write() may take only part of the text, which the next round continues. A result of 0
        // counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Moves a corrupt file aside under a name no earlier one has:
// "<file>.bad", then "<file>.bad.1", "<file>.bad.2" ...
void keepCorrupt(const std::string &path) {
    for (int i = 0; i < 1000; ++i) {
        std::string bad = path + ".bad" + (i ? "." + std::to_string(i) : "");
        // RENAME_NOREPLACE makes the test and the move one step: a taken name fails with EEXIST
        // and the next number is tried. Other errors end the search.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, bad.c_str(), RENAME_NOREPLACE) == 0) {
            log::str("corrupt preferences kept as", bad);
            return;
        }
        if (errno != EEXIST) break;
    }
    log::str("corrupt preferences not kept", path + ": " + std::strerror(errno));
}

// Temporary file, fsync, rename over the old file, fsync of the folder. A
// corrupt old file is kept beside the new one (keepCorrupt). The caller
// holds the folder's lock.
bool save(const std::string &path, const Store &store) {
    // The old contents could not be seen and the loaded values are empty, so writing would drop
    // the keys already stored.
    if (store.state == FileState::kUnreadable) {
        log::str("preferences not written over an unreadable file", path);
        return false;
    }
    std::string dir = path.substr(0, path.rfind('/'));
    // The temporary file lies in the same folder because rename cannot cross file systems.
    // mkostemp replaces the X's in place, so tmp then holds the real name for the rename or
    // unlink.
    std::string tmp = path + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) {
        log::str("preferences temporary file", dir + ": " + std::strerror(errno));
        return false;
    }
    // Mode 0600 has no write bit for group or others, which load() requires at the next read.
    fchmod(fd, 0600);
    std::string text = store.values.dump(2) + "\n";
    // The data is flushed before the rename, so that after a crash the final name does not refer
    // to unwritten contents.
    bool ok = writeAll(fd, text) && fsync(fd) == 0;
    // close() stands first so that it runs even when the write has failed.
    ok = close(fd) == 0 && ok;
    // Moved aside once the new contents are complete; a failed write leaves the corrupt file in
    // place.
    if (ok && store.state == FileState::kCorrupt) keepCorrupt(path);
    if (!ok || rename(tmp.c_str(), path.c_str()) != 0) {
        log::str("preferences not written", path + ": " + std::strerror(errno));
        unlink(tmp.c_str());
        return false;
    }
    // Flushes the folder entry so that the rename itself lasts. A failure here is not reported, as
    // the new file is already in place.
    int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

std::string folderOf(const std::string &path) { return path.substr(0, path.rfind('/')); }

// Read-modify-write of the store under the folder's exclusive lock.
template <typename Change>
uint8_t update(Change change) {
    std::lock_guard lock(gStoreLock);
    std::string path = QXPreferenceUtil::storePath();
    std::string dir = folderOf(path);
    // The folder has to exist before it can be opened and locked.
    if (!makeDirectories(dir)) {
        log::str("preferences folder", dir + ": " + std::strerror(errno));
        return 0;
    }
    Folder folder(dir, LOCK_EX);
    if (!folder.ok()) return 0;
    Store store = load(path);
    // A change that returns false ends here with the file untouched.
    if (!change(store)) return 0;
    return save(path, store) ? 1 : 0;
}

Store read() {
    std::lock_guard lock(gStoreLock);
    std::string path = QXPreferenceUtil::storePath();
    // Shared mode lets several processes read at once while keeping them apart from a writer.
    // Reading does not create the folder; a missing or refused one gives an empty store.
    Folder folder(folderOf(path), LOCK_SH);
    if (!folder.ok()) return {};
    return load(path);
}

}  // namespace

// Worked out anew on each call. With XDG_CONFIG_HOME set to /cfg and the id demo, it is
// /cfg/demo/preferences.json.
std::string QXPreferenceUtil::storePath() { return configHome() + "/" + applicationId() + "/" + kFileName; }

uint8_t QXPreferenceUtil::saveValueToInitSettingPlist(std::string_view key, const Value &value) {
    log::Scope scope("saveValueToInitSettingPlist");
    // Null is refused; removing a key is the job of the delete call. The result is 1 when stored,
    // else 0.
    if (key.empty() || value.is_null() || value.is_discarded()) return 0;
    return update([&](Store &store) {
        store.values[std::string(key)] = value;
        return true;
    });
}

uint8_t QXPreferenceUtil::deleteKeyToInitSettingPlist(std::string_view key) {
    log::Scope scope("deleteKeyToInitSettingPlist");
    if (key.empty()) return 0;
    // erase() returns the number of keys removed, so a missing key gives 0 and the file is not
    // rewritten.
    return update([&](Store &store) { return store.values.erase(std::string(key)) != 0; });
}

// Returns a copy, as the store lives only for this call. A missing key and an unreadable or
// corrupt store all give none.
std::optional<QXPreferenceUtil::Value> QXPreferenceUtil::copyValueFromPreference(std::string_view key) {
    if (key.empty()) return std::nullopt;
    Store store = read();
    auto it = store.values.find(std::string(key));
    if (it == store.values.end()) return std::nullopt;
    return *it;
}

std::string QXPreferenceUtil::storeProblem() {
    std::string path = storePath();
    std::string dir = folderOf(path);
    struct stat st{};
    // Takes no lock and looks at ownership, mode and file type alone. A folder or file that cannot
    // be examined reports no problem.
    if (stat(dir.c_str(), &st) != 0) return "";
    if (std::string p = ownershipProblem(st, dir); !p.empty()) return p;
    // lstat sees a symbolic link itself, matching load(), which does not follow one.
    if (lstat(path.c_str(), &st) != 0) return "";
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file: not used";
    return ownershipProblem(st, path);
}

std::optional<QXPreferenceUtil::Value> QXPreferenceUtil::initWithContentsOfInitPlist(std::string_view key) {
    auto value = copyValueFromPreference(key);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

uint64_t QXPreferenceUtil::broadcastNumber() {
    auto value = copyValueFromPreference(kPrefBroadcast);
    // A missing key means 2, whereas a stored value of an unsupported type gives 0 at the end.
    if (!value) return 2;
    // Tested first because is_number_integer() is also true for unsigned values, and those above
    // the int64_t range need the unsigned read.
    if (value->is_number_unsigned()) return value->get<uint64_t>();
    if (value->is_number_integer()) return uint64_t(value->get<int64_t>());
    // The fraction is cut off, so 2.9 gives 2; zero and negative values give 0.
    if (value->is_number_float()) return value->get<double>() > 0 ? uint64_t(value->get<double>()) : 0;
    if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
    // Reads the leading digits: "12abc" gives 12 and "abc" gives 0.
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
        // The digits are checked first because stoul would also accept blanks and signs. Five
        // digits at most keep it from overflowing.
        if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        port = uint32_t(std::stoul(digits));
        // Five digits still allow numbers such as 99999, hence the range test.
        if (port == 0 || port > 65535) return std::nullopt;
    }
    unsigned a, b, c, d;
    char tail;
    if (host.size() > 15 || std::sscanf(host.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &tail) != 4 ||
        a > 255 || b > 255 || c > 255 || d > 255 || host.find_first_not_of("0123456789.") != std::string::npos)
        return std::nullopt;
    return Endpoint{a << 24 | b << 16 | c << 8 | d, uint16_t(port)};
}

QXPreferenceUtil::Endpoint QXPreferenceUtil::cableLessPrinterAddress() {
    // Dereferenced without a check, so the built-in default address must stay one that
    // parseEndpoint accepts.
    Endpoint fallback = *parseEndpoint(kDefaultCableLessPrinterAddress);
    auto value = copyValueFromPreference(kPrefCableLessPrinterAddress);
    // A missing key is normal and is not logged, unlike a stored value that cannot be used.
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
        // Values outside the range are not clamped: 9 and 3601 both give the default. A string
        // "60" or a float 60.0 fails the integer test above and gives it too.
        if (v >= 10 && v <= 3600) return uint32_t(v);
    }
    log::msg("CableLessRollbackTimeout unusable (10..3600 s), the default applies");
    return kDefaultCableLessRollbackTimeout;
}

}  // namespace qx
