// SPDX-License-Identifier: Apache-2.0
// Debug log: five operations, silent unless enabled (QXNET_DEBUG=1 or
// qxnet_set_debug). Lines go to stderr with a timestamp. Secrets never reach
// the log in clear: use logSecret / maskDocument for them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::log {

bool enabled();

// A message line: ">> TMLXInit", "err of NCCOpen" ...
void msg(std::string_view text);
// A labelled text value.
void str(std::string_view label, std::string_view value);
// A labelled number.
void num(std::string_view label, long long value);
// A labelled object description (any text the caller renders).
void obj(std::string_view label, std::string_view description);
// A byte dump, 16 bytes per line.
void dump(std::string_view label, const void *bytes, std::size_t count);

// A labelled secret: logged as its mask, never its value.
void secret(std::string_view label, std::string_view value);

// "err of <name>" with the status.
void err(std::string_view name, int32_t status);

// The mask that stands for any secret.
inline constexpr std::string_view kMask = "********";

// A copy of a tag document whose secret elements ("pswd", "pswdx", "wep1" ..
// "wep4x", "wpa_psk", "wpa_pskx", "wpa_1xpswd", "wpa_cli_cert_pswd",
// "passKey" ...) have their values replaced by kMask.
std::string maskDocument(std::string_view document);
bool isSecretElement(std::string_view name);

// Entry / exit lines of a public function: ">> name" now, "<< name" on scope exit.
class Scope {
public:
    explicit Scope(const char *name) : name_(name) {
        if (enabled()) enter();
    }
    ~Scope() {
        if (enabled()) leave();
    }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

private:
    void enter();
    void leave();
    const char *name_;
};

}  // namespace qx::log
