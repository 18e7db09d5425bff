// SPDX-License-Identifier: Apache-2.0
// Linked into every back-end module: the foundation functions a back-end
// calls, forwarded to the library that opened the module, so that the log
// switch, the cancel descriptor and the release scopes stay the library's.
#include "platform/module/client.h"

#include "foundation/log.h"

namespace qx::module {
namespace {
const Host *gHost = nullptr;
}

bool attach(const Host *host) {
    if (!host || host->size != sizeof(Host)) return false;
    gHost = host;
    return true;
}

}  // namespace qx::module

using qx::module::gHost;

namespace qx::log {
bool enabled() { return gHost->logEnabled(); }
void msg(std::string_view text) { gHost->logMsg(text); }
void str(std::string_view label, std::string_view value) { gHost->logStr(label, value); }
void num(std::string_view label, long long value) { gHost->logNum(label, value); }
void obj(std::string_view label, std::string_view description) { gHost->logObj(label, description); }
void dump(std::string_view label, const void *bytes, std::size_t count) { gHost->logDump(label, bytes, count); }
void secret(std::string_view label, std::string_view value) { gHost->logSecret(label, value); }
void err(std::string_view name, int32_t status) { gHost->logErr(name, status); }
std::string maskDocument(std::string_view document) { return gHost->maskDocument(document); }
bool isSecretElement(std::string_view name) { return gHost->isSecretElement(name); }
void Scope::enter() { gHost->logMsg(std::string(">> ").append(name_)); }
void Scope::leave() { gHost->logMsg(std::string("<< ").append(name_)); }
}  // namespace qx::log

namespace qx::cancel {
uint64_t nowMs() { return gHost->nowMs(); }
bool requested() { return gHost->cancelRequested(); }
int wakeFd() { return gHost->wakeFd(); }
bool stopped() { return gHost->stopped(); }
Wait waitFor(pollfd *fds, nfds_t count, Deadline deadline) { return gHost->waitFor(fds, count, deadline); }
qxStatus sleepMs(uint32_t ms) { return gHost->sleepMs(ms); }
void enterRelease() { gHost->releaseEnter(); }
void leaveRelease() { gHost->releaseLeave(); }
ReleaseScope::ReleaseScope() { enterRelease(); }
ReleaseScope::~ReleaseScope() { leaveRelease(); }
}  // namespace qx::cancel
