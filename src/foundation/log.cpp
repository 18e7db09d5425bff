// SPDX-License-Identifier: Apache-2.0
#include "foundation/log.h"

#include <qxnet/text.hpp>
#include <qxnet/util.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

namespace qx::log {
namespace {

// -1: not yet read from the environment.
std::atomic<int> gEnabled{-1};
// Held while a finished line is written, so that lines of different threads do not mix. The text
// is built before the lock is taken, which keeps the hold short.
std::mutex gWriteLock;

// Every line goes out through the safe-text rule: values may be texts from
// a printer (names, SSIDs, device IDs) with control characters in them.
void line(std::string_view a, std::string_view b = {}, std::string_view c = {}) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    tm t{};
    localtime_r(&tv.tv_sec, &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%02d.%06ld", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<long>(tv.tv_usec));
    std::string out;
    out.reserve(a.size() + b.size() + c.size() + 48);
    out.append("[qxnet ").append(stamp).append("] ").append(qx::safeText(a)).append(qx::safeText(b)).append(
        qx::safeText(c));
    out.push_back('\n');
    std::lock_guard lock(gWriteLock);
    std::fwrite(out.data(), 1, out.size(), stderr);
}

}  // namespace

bool enabled() {
    int e = gEnabled.load(std::memory_order_relaxed);
    if (e < 0) {
        const char *v = std::getenv("QXNET_DEBUG");
        // Unset, empty or "0" means off; any other value means on.
        e = (v && std::strcmp(v, "0") != 0 && *v) ? 1 : 0;
        int expected = -1;
        // Stores the environment's answer only if the state is still -1, so a qxnet_set_debug call
        // made meanwhile keeps its effect. The reload picks up whichever value won.
        gEnabled.compare_exchange_strong(expected, e);
        e = gEnabled.load();
    }
    return e > 0;
}

void msg(std::string_view text) {
    if (enabled()) line(text);
}

void str(std::string_view label, std::string_view value) {
    if (enabled()) line(label, " = ", value);
}

void num(std::string_view label, long long value) {
    if (!enabled()) return;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", value);
    line(label, " = ", buf);
}

void obj(std::string_view label, std::string_view description) {
    if (enabled()) line(label, ": ", description);
}

void dump(std::string_view label, const void *bytes, std::size_t count) {
    if (!enabled() || !bytes) return;
    line(label, ":");
    const auto *p = static_cast<const uint8_t *>(bytes);
    char out[kDumpLineSize];
    // A count of 20 gives two lines, 16 bytes at offset 0 and 4 at offset 16. Each line takes the
    // write lock by itself, so lines of other threads can fall between them.
    for (std::size_t off = 0; off < count; off += 16) {
        int n = int(count - off < 16 ? count - off : 16);
        create16ByteDumpString(p + off, n, long(off), out);
        line(out);
    }
}

void secret(std::string_view label, std::string_view value) {
    // The mask has a fixed width, so it does not show the length of the secret. An empty value
    // stays empty, which tells an unset secret from a set one.
    if (enabled()) line(label, " = ", value.empty() ? std::string_view{} : kMask);
}

void err(std::string_view name, int32_t status) {
    if (!enabled()) return;
    char buf[48];
    std::snprintf(buf, sizeof buf, " (%d)", status);
    line("err of ", name, buf);
}

// Neither of these checks enabled(); the constructor and destructor in log.h do so first.
void Scope::enter() { line(">> ", name_); }
void Scope::leave() { line("<< ", name_); }

// Names must match exactly, including case. maskDocument relies on this list, so a new secret
// element has to be added here to be masked.
bool isSecretElement(std::string_view n) {
    static constexpr std::string_view kSecrets[] = {
        "pswd", "pswdx", "wep1", "wep2", "wep3", "wep4", "wep1x", "wep2x", "wep3x", "wep4x",
        "wpa_psk", "wpa_pskx", "wpa_1xpswd", "wpa_cli_cert_pswd", "passKey", "password", "key"};
    for (auto s : kSecrets)
        if (n == s) return true;
    return false;
}

// Copies the document tag by tag and swaps the text after an opening tag with a secret name for
// the mask: a pswd element holding "abc" comes out holding "********".
std::string maskDocument(std::string_view doc) {
    // Replace the text between <secret> and the next '<' by the mask.
    std::string out;
    out.reserve(doc.size());
    std::size_t i = 0;
    while (i < doc.size()) {
        std::size_t lt = doc.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(doc.substr(i));
            break;
        }
        std::size_t gt = doc.find('>', lt);
        if (gt == std::string_view::npos) {
            out.append(doc.substr(i));
            break;
        }
        out.append(doc.substr(i, gt + 1 - i));
        std::string_view tag = doc.substr(lt + 1, gt - lt - 1);
        // Attributes are cut off the name. Without a space or slash the position is npos, and
        // substr takes the whole tag.
        std::size_t nameEnd = tag.find_first_of(" \t\r\n/");
        std::string_view name = tag.substr(0, nameEnd);
        i = gt + 1;
        // Closing and self-closed tags have no value after them.
        if (!tag.empty() && tag.front() != '/' && tag.back() != '/' && isSecretElement(name)) {
            std::size_t next = doc.find('<', i);
            // With no further tag, the whole rest of the document counts as the value and is
            // masked.
            if (next == std::string_view::npos) next = doc.size();
            // CDATA sections are values too.
            if (doc.substr(next).starts_with("<![CDATA[")) {
                std::size_t end = doc.find("]]>", next);
                next = end == std::string_view::npos ? doc.size() : end + 3;
            }
            // An empty element stays empty and gets no mask.
            if (next > i) out.append(kMask);
            i = next;
        }
    }
    return out;
}

}  // namespace qx::log

extern "C" {

// Storing 0 or 1 replaces the -1, so from then on the environment is not consulted.
void qxnet_set_debug(int enabled) { qx::log::gEnabled.store(enabled ? 1 : 0); }
int qxnet_debug_enabled(void) { return qx::log::enabled() ? 1 : 0; }

}
