// SPDX-License-Identifier: Apache-2.0
#include "cableless/checkpoint_record.h"

#include "foundation/log.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qx::cableless {

namespace {

// Keeps one JSON record of the network checkpoint a setup has taken, so that a later setup can
// undo what a killed one left. rememberCheckpoint writes it, forgetCheckpoint removes it, and
// clearStaleCheckpoint reads it back and decides whether the checkpoint may be touched. They find
// the file through recordPath; an empty path from there turns recording off.
struct Record {
    std::string path;
    int64_t created = 0;
    long pid = 0;
    std::string start;  // the process's start time, against a reused pid
};

// The runtime folder of qxnet: made if needed; only a folder of this user
// that nobody else may enter.
std::string folder() {
    const char *run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || run[0] != '/') return {};
    std::string dir = std::string(run) + "/qxnet";
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st;
    // lstat does not follow a link, so a symbolic link in the folder's place fails S_ISDIR. The
    // mask 077 refuses a folder with any group or other permission bit, which matters when the
    // folder existed before mkdir.
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077))
        return {};
    return dir;
}

std::string recordPath() {
    std::string dir = folder();
    return dir.empty() ? std::string() : dir + "/checkpoint.json";
}

// Field 22 of /proc/PID/stat; empty when there is no such process.
std::string startTime(long pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The command name in field 2 stands in parentheses and may hold spaces or parentheses itself,
    // so counting starts after the last ')'. The first word there is field 3, hence the loop's
    // start value.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) return {};
    std::istringstream rest(text.substr(end + 1));
    std::string field;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
    }
    return field;
}

std::optional<Record> readRecord(const std::string &file) {
    int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0) return std::nullopt;
    // The last argument turns parse exceptions off: broken text gives a value that is not an
    // object and ends as nullopt, like a missing field.
    auto j = nlohmann::json::parse(std::string(buf, size_t(n)), nullptr, false);
    if (!j.is_object() || !j.contains("path") || !j["path"].is_string() || !j.contains("created") ||
        !j["created"].is_number_integer() || !j.contains("pid") || !j["pid"].is_number_integer() ||
        !j.contains("start") || !j["start"].is_string())
        return std::nullopt;
    return Record{j["path"], j["created"], j["pid"], j["start"]};
}

bool writeRecord(const std::string &file, const Record &r) {
    const std::string text =
        nlohmann::json{{"path", r.path}, {"created", r.created}, {"pid", r.pid}, {"start", r.start}}.dump() + "\n";
    // The text goes to a temporary file in the same folder, is flushed, and is then renamed over
    // the record, so a reader finds the old record or the whole new one.
    std::string tmp = file + ".XXXXXX";
    int fd = mkostemp(tmp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    fchmod(fd, 0600);
    bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || rename(tmp.c_str(), file.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool clearStaleCheckpoint(wifi::Backend &backend) {
    const std::string file = recordPath();
    if (file.empty()) return false;
    auto r = readRecord(file);
    if (!r) {
        unlink(file.c_str());
        return false;
    }
    // A process ID can be reused, so the start time must match too. A record with no start time
    // cannot show that its setup still runs and counts as stale.
    if (!r->start.empty() && startTime(r->pid) == r->start) {
        log::str("the network checkpoint of a running setup stays", r->path);
        return false;
    }
    const wifi::Checkpoint cp{r->path};
    bool rolledBack = false;
    // A missing or different creation stamp means the path no longer names the recorded
    // checkpoint; then just the record is removed.
    if (backend.checkpointCreated(cp) == r->created) {
        log::str("rolling back the network checkpoint of a setup that did not end", r->path);
        rolledBack = backend.checkpointRollback(cp);
        if (!rolledBack) backend.checkpointDestroy(cp);
    }
    unlink(file.c_str());
    return rolledBack;
}

void rememberCheckpoint(wifi::Backend &backend, const wifi::Checkpoint &checkpoint) {
    const std::string file = recordPath();
    auto created = backend.checkpointCreated(checkpoint);
    if (file.empty() || !created ||
        !writeRecord(file, {checkpoint.id, *created, long(getpid()), startTime(long(getpid()))}))
        log::msg("the network checkpoint is not recorded: a killed setup leaves it to its time-out");
}

void forgetCheckpoint(const wifi::Checkpoint &checkpoint) {
    const std::string file = recordPath();
    if (file.empty()) return;
    auto r = readRecord(file);
    if (r && r->path == checkpoint.id && r->pid == long(getpid())) unlink(file.c_str());
}

}  // namespace qx::cableless
