// SPDX-License-Identifier: Apache-2.0
// setupConnectionOnCableLess: the steps of a cableless setup on the host
// layers, with a network checkpoint that brings the user's network back.
#include <qxnet/cableless_setup.hpp>
#include <qxnet/preferences.hpp>
#include <qxnet/tmlx.h>
#include <qxnet/util.h>

#include "cableless/checkpoint_record.h"
#include "foundation/cancel.h"
#include "foundation/log.h"
#include "platform/https/https_backend.h"
#include "platform/wifi/wifi_backend.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstring>

namespace qx {

using Clock = std::chrono::steady_clock;

// Holds what the steps of a setup share: the saved network, the checkpoint, the running exchange
// and what its reports brought. The leave step saves the network, takes the checkpoint and joins
// the setup network; the printer operations wait for that link and run an exchange; a return step
// rejoins a network and drops the checkpoint, or rolls it back. The helpers below do not take
// `lock` themselves: their callers hold it while they touch the checkpoint or `joinedSetup`.
// restore() does take it, so it must be called without it, as std::mutex is not recursive.
struct setupConnectionOnCableLess::Impl {
    mutable std::mutex lock;
    std::weak_ptr<CableLessSetupDelegate> delegate;
    std::shared_ptr<AirPortInfo> airPort;
    std::optional<WifiNetwork> currentNetwork;
    std::optional<std::string> currentNetworkPassword;
    std::shared_ptr<connectPrinter> exchange;
    // Kept together with `exchange`: startExchange replaces both under one lock.
    std::shared_ptr<ConnectPrinterDelegate> exchangeDelegate;
    std::optional<Dictionary> infraConfigurations, cableLessSetupConfigurations;
    // The DHCP lease start read just before the join. Empty means there was no lease then, and
    // isDHCPLeaseStartAndWaitAtInterface takes the first lease it sees as the new one.
    std::optional<std::chrono::system_clock::time_point> leaseStart;
    std::optional<WiFiSettings> wifiSettings;
    uint16_t versionInfo = 0;

    Timing timing;
    QXPreferenceUtil::Endpoint printer{};
    // SSID and password set by the host; setupConnectPrinter prefers them to the saved network.
    std::optional<std::pair<std::string, std::optional<std::string>>> handOver;
    std::optional<wifi::Checkpoint> checkpoint;
    std::optional<std::string> setupBSSID;
    // The setup network the leave step joined, and the remembered networks
    // there were before: the join's own profile is not kept.
    std::optional<std::string> joinedSetup;
    std::vector<std::string> knownBefore;
    std::shared_ptr<platform::https::Context> context;

    // A pause of a wait; false when a cancel ends the wait.
    bool sleep(std::chrono::milliseconds d) {
        // sleepMs takes a 32-bit count, so a negative pause becomes 0 and one above INT32_MAX is
        // cut to it. stopped() is asked after the pause as well, so that a cancel arriving at its
        // very end still ends the wait.
        return cancel::sleepMs(uint32_t(std::clamp<int64_t>(d.count(), 0, INT32_MAX))) == kStatusOK &&
               !cancel::stopped();
    }

    // ---- the checkpoint ----
    // A killed setup's checkpoint goes first: NetworkManager takes no second
    // one on the device, and the new one must save the user's network.
    void takeCheckpoint(const std::string &interface) {
        // A checkpoint already held stays: after a second leave step the rollback still goes to
        // the state from before the first one.
        if (checkpoint) return;
        auto b = wifi::backend();
        cableless::clearStaleCheckpoint(*b);
        checkpoint = b->checkpointCreate({interface}, timing.rollbackTimeoutSeconds);
        if (checkpoint) {
            log::str("network checkpoint", checkpoint->id);
            // The record outlives this process: should it die in the middle of a setup, the next
            // one can find the checkpoint through clearStaleCheckpoint.
            cableless::rememberCheckpoint(*b, *checkpoint);
        } else {
            log::msg("no network checkpoint: a failed return rejoins the saved network once");
        }
    }
    // Starts the rollback countdown again with the full timeout, so that NetworkManager does not
    // undo a setup that is still making progress. It is called after the join, before the first
    // exchange and at each report from the printer.
    void renewCheckpoint() {
        if (checkpoint) wifi::backend()->checkpointAdjustRollbackTimeout(*checkpoint, timing.rollbackTimeoutSeconds);
    }
    // Gives up the way back and leaves the network as it is now. Without the destroy the rollback
    // would still come when the timeout runs out.
    void dropCheckpoint() {
        if (!checkpoint) return;
        wifi::backend()->checkpointDestroy(*checkpoint);
        cableless::forgetCheckpoint(*checkpoint);
        checkpoint.reset();
    }
    // Must run before the join. A list taken afterwards would already hold the join's own profile,
    // and forgetSetupNetwork would then keep it as one of the user's.
    void noteSetupJoin(const std::string &interface, const std::string &ssid) {
        joinedSetup = ssid;
        knownBefore.clear();
        for (const auto &k : wifi::backend()->knownNetworks(interface)) knownBefore.push_back(k.id);
    }
    // Forgets the remembered network the join to the setup network made
    // (a rollback has deleted it already).
    void forgetSetupNetwork(const std::string &interface) {
        if (!joinedSetup) return;
        // A profile goes only if it has the setup SSID and an id that was not there before the
        // join. With ids a and b before and a, b and c now, c is forgotten, while b stays even if
        // it has the same SSID, because the user had it already.
        for (const auto &k : wifi::backend()->knownNetworks(interface))
            if (k.ssid == *joinedSetup && std::find(knownBefore.begin(), knownBefore.end(), k.id) == knownBefore.end())
                wifi::backend()->forgetNetwork(k.id);
        joinedSetup.reset();
    }
    // False means either that no checkpoint was held or that the backend could not roll back. The
    // checkpoint is let go in both outcomes, so a second call does nothing.
    bool rollBack() {
        if (!checkpoint) return false;
        log::msg("rolling the network back to the checkpoint");
        bool ok = wifi::backend()->checkpointRollback(*checkpoint);
        cableless::forgetCheckpoint(*checkpoint);
        checkpoint.reset();
        return ok;
    }
};

setupConnectionOnCableLess::setupConnectionOnCableLess() : impl_(std::make_unique<Impl>()) {}

// Dropping the object in the middle of a setup brings the user's network back; the release scope
// lets the rollback run even after a cancel. The exchange is released first, before the network
// changes under it. After a successful return or keepCurrentNetwork() no checkpoint is held and
// the network stays untouched.
setupConnectionOnCableLess::~setupConnectionOnCableLess() {
    cancel::ReleaseScope release;
    std::lock_guard l(impl_->lock);
    impl_->exchange.reset();
    impl_->rollBack();
}

// The object has to live in a shared_ptr, as startExchange builds on weak_from_this(). The context
// is taken here, on the creating thread, and the exchanges are later posted to it, so that
// thread's context must be run for the reports to arrive.
std::shared_ptr<setupConnectionOnCableLess> setupConnectionOnCableLess::init() {
    log::Scope scope("init");
    std::shared_ptr<setupConnectionOnCableLess> self(new setupConnectionOnCableLess);
    self->impl_->airPort = AirPortInfo::initWithDefaultInterface();
    self->impl_->printer = QXPreferenceUtil::cableLessPrinterAddress();
    self->impl_->timing.rollbackTimeoutSeconds = QXPreferenceUtil::cableLessRollbackTimeout();
    self->impl_->context = platform::https::threadDefaultContext();
    return self;
}

bool setupConnectionOnCableLess::canCableLessSetup() {
    // This host's Wi-Fi layer offers everything the setup needs whenever
    // there is a Wi-Fi interface; the radio must be on.
    auto airPort = AirPortInfo::initWithDefaultInterface();
    return airPort && !airPort->interfaceName().empty() && airPort->isPowerOn();
}

bool setupConnectionOnCableLess::setWiFiConfiguration(const Dictionary &configuration) {
    auto airPort = AirPortInfo::initWithDefaultInterface();
    if (!airPort || airPort->interfaceName().empty()) return false;
    return SCUtil::setInterfaceInfoAtInterface(&configuration, airPort->defaultInterfaceName()) == 0;
}

// ---- finding printers ----

std::vector<nlohmann::json> setupConnectionOnCableLess::scanForCableLessSSID() {
    log::Scope scope("scanForCableLessSSID");
    const std::string prefix = CLSCableLessSetupSSIDPrefix;
    std::vector<nlohmann::json> found;
    const auto start = Clock::now();
    // The limit is checked between rounds, so a scan begun just before it may end after it. The
    // pause comes before the first scan too, and a cancel during a pause ends the search with an
    // empty list.
    while (Clock::now() - start < impl_->timing.scanLimit) {
        if (!impl_->sleep(impl_->timing.scanPause)) break;
        auto networks = impl_->airPort->scanNetwork();
        // A scan that failed is not an error here; the next round tries again until the limit.
        if (!networks) continue;
        for (const auto &network : *networks) {
            if (network.ssid.size() < prefix.size() || network.ssid.compare(0, prefix.size(), prefix) != 0) continue;
            std::vector<std::string> parts;
            size_t from = 0;
            // Splits the SSID at each underscore and keeps empty fields: "a_b_c" gives a, b and c,
            // and "a__c" gives a, an empty field and c. At the last field `at` is npos, and substr
            // cuts the huge count down to the rest of the string.
            for (;;) {
                size_t at = network.ssid.find('_', from);
                parts.push_back(network.ssid.substr(from, at - from));
                if (at == std::string::npos) break;
                from = at + 1;
            }
            // Fewer than three fields are skipped. Exactly four give the serial from the third and
            // the model from the fourth; with three, or with more than four, the printer is
            // reported by its SSID alone.
            if (parts.size() < 3) continue;
            nlohmann::json printer = {{kCLSFoundSSIDKey, network.ssid}};
            if (parts.size() == 4) {
                printer[kCLSFoundSerialKey] = parts[2];
                printer[kCLSFoundModelKey] = parts[3];
                if (!network.bssid.empty()) printer[kCLSFoundMACKey] = network.bssid;
            }
            found.push_back(std::move(printer));
        }
        // The first scan with a match ends the search, so the list comes from a single scan and
        // does not repeat a printer over several rounds.
        if (!found.empty()) break;
    }
    return found;
}

// ---- moving the Wi-Fi ----

bool setupConnectionOnCableLess::changeNetworkConnection(const std::optional<std::string> &ssid,
                                                         uint32_t connectionMode) {
    // The leave modes save the current network and join the setup network; the return modes go
    // back to a network; another mode gives false. kCLSLeave refuses to go without a saved
    // network, while kCLSLeaveAnyway carries on without one.
    log::Scope scope("changeNetworkConnection:connectionMode:");
    Impl &m = *impl_;
    const Timing t = m.timing;
    AirPortInfo &airPort = *m.airPort;
    const std::string interface = airPort.defaultInterfaceName();

    if (connectionMode == kCLSLeave || connectionMode == kCLSLeaveAnyway) {
        // A killed setup left the computer on a setup network: its checkpoint
        // brings the user's network back before that is read and saved.
        if (!holdsCheckpoint() && cableless::clearStaleCheckpoint(*wifi::backend())) {
            // After the rollback the computer needs a moment to associate again. Reading the
            // current network too early would find none and save nothing, so this waits for an
            // SSID, at most joinLimit.
            const auto until = Clock::now() + t.joinLimit;
            while (!airPort.getCurrentSSID() && Clock::now() < until && m.sleep(t.poll)) {
            }
        }
        // A unique_lock, because it is let go around the pause, the scan and the join. Those can
        // take long, and restore() locks the same mutex.
        std::unique_lock l(m.lock);
        m.currentNetwork.reset();
        m.currentNetworkPassword.reset();
        m.infraConfigurations.reset();
        m.cableLessSetupConfigurations.reset();
        m.currentNetwork = airPort.currentNetwork();
        const auto start = Clock::now();
        if (m.currentNetwork) {
            m.currentNetworkPassword = KeychainInfo::init()->getNetworkKey(m.currentNetwork->ssid, false);
            int security = airPort.defaultInterfaceSecurity();
            // A WEP or WPA network whose password cannot be read could not be rejoined later, so
            // it does not count as saved. kCLSLeave then stops at the check below; kCLSLeaveAnyway
            // goes on and relies on the checkpoint.
            if ((security == kHostSecurityWEP || security == kHostSecurityWPA) && !m.currentNetworkPassword) {
                log::msg("no password for the current network: it is not saved");
                m.currentNetwork.reset();
            }
        }
        if (connectionMode == kCLSLeave && !m.currentNetwork) return false;
        Dictionary infra, setup;
        // A failed copy matters only when a network was saved: the save is then undone and the
        // step refused while the computer is still on its own network. With no saved network the
        // setup goes on without these settings. The second copy below follows the same rule.
        if (SCUtil::copyInterfaceInfoAtInterface(&infra, interface) == 0) {
            m.infraConfigurations = std::move(infra);
        } else if (m.currentNetwork) {
            m.currentNetwork.reset();
            return false;
        }
        if (SCUtil::copyCableLessSetupInterfaceInfoAtInterface(&setup, interface) == 0) {
            m.cableLessSetupConfigurations = std::move(setup);
        } else if (m.currentNetwork) {
            m.currentNetwork.reset();
            return false;
        }
        auto elapsed = Clock::now() - start;
        l.unlock();
        // Pads the step to leaveMinimum, counted from after the network was read. For example,
        // with a minimum of 2 s and 0.5 s spent, the pause is 1.5 s.
        if (elapsed < t.leaveMinimum &&
            !m.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(t.leaveMinimum - elapsed)))
            return false;  // nothing changed yet
        // Looks for the setup network while the computer is still on its own, so that one out of
        // range costs the user no connection and needs no rollback.
        auto setupNetwork = airPort.scanNetwork(ssid ? *ssid : std::string(kCLSDefaultSetupSSID));
        if (!setupNetwork) {
            log::msg("the setup network is not in range");
            return false;
        }
        if (cancel::stopped()) return false;  // nothing changed yet
        l.lock();
        // Both must come before the join: the checkpoint has to save the user's network, not the
        // setup network, and the list of known profiles must not yet hold the new one.
        m.takeCheckpoint(interface);
        m.noteSetupJoin(interface, setupNetwork->ssid);
        l.unlock();
        // The lease held before the join: any other one is the setup
        // network's, whether the join returns before or after its DHCP.
        auto before = SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface(interface);
        // A cancel that came during the join counts as a failure even if the join itself worked,
        // and restore() takes the computer back.
        if (airPort.connectToNetwork(*setupNetwork, std::nullopt) && !cancel::stopped()) {
            l.lock();
            m.leaseStart = before;
            m.setupBSSID = setupNetwork->bssid;
            // The join has used up part of the rollback timeout; the exchanges that follow get the
            // full time again.
            m.renewCheckpoint();
            return true;
        }
        restore();
        return false;
    }

    if (connectionMode != kCLSReturn && connectionMode != kCLSReturnIfAny && connectionMode != kCLSReturnToPrinters)
        return false;
    // After a cancel only the release step runs: roll back, or rejoin once.
    if (cancel::requested()) return restore();

    std::optional<WifiNetwork> network;
    std::optional<std::string> password;
    if (ssid) {
        // A network named by the caller is scanned for once. If it is not in range, `network`
        // stays empty and the step falls through to the restore below.
        network = airPort.scanNetwork(ssid);
        if (network) password = KeychainInfo::init()->getNetworkKey(*ssid, false);
    } else if (connectionMode == kCLSReturnToPrinters) {
        auto settings = wifiSettings();
        if (settings && settings->is_object() && settings->contains(CLSWiFiSSIDKey) &&
            (*settings)[CLSWiFiSSIDKey].is_string()) {
            std::string name = (*settings)[CLSWiFiSSIDKey].get<std::string>();
            const auto start = Clock::now();
            // The network the printer was set to may not show in the first scan, so the scan
            // repeats until findLimit or a cancel.
            while (!network && Clock::now() - start < t.findLimit && !cancel::stopped()) {
                network = airPort.scanNetwork(name);
                if (!network && !m.sleep(t.poll)) break;
            }
            // A missing encryption value counts as 0, and 0 means that the join gets no password,
            // even if a passkey is present. A value other than 0 takes the passkey when there is
            // one.
            auto encrypt = settings->value(CLSWiFiEncryptKey, nlohmann::json(0));
            if (network && !(encrypt.is_number() && encrypt.get<int64_t>() == 0) && settings->contains(CLSWiFiPassKeyKey))
                password = (*settings)[CLSWiFiPassKeyKey].get<std::string>();
        }
    } else {
        // Copies, since the joins below run without the lock.
        std::lock_guard l(m.lock);
        network = m.currentNetwork;
        password = m.currentNetworkPassword;
    }
    if (!network) {
        // Nothing to rejoin: the checkpoint puts the computer back as it was.
        restore();
        // With kCLSReturnIfAny having no network to go back to is no failure, so the answer is
        // true whatever restore() gave.
        return connectionMode == kCLSReturnIfAny;
    }
    const auto start = Clock::now();
    // Each attempt before its pause.
    while (Clock::now() - start < t.joinLimit) {
        if (cancel::stopped()) break;
        if (airPort.connectToNetwork(*network, password)) {
            std::lock_guard l(m.lock);
            // The checkpoint is dropped only after the join has worked. Dropped earlier, a failed
            // join would have no way back; kept, its timeout would later undo the join.
            m.dropCheckpoint();
            // Only now is the computer off the setup network, so its profile can go.
            m.forgetSetupNetwork(interface);
            return true;
        }
        if (!m.sleep(t.poll)) break;
    }
    bool back = restore();
    // The asked-for join failed, so being back on the saved network is a success only after a
    // cancel, when getting back is all that is wanted.
    return cancel::requested() && back;
}

// The checkpoint rolled back, and the saved network joined once more unless
// the computer is on it again; true when the network is back (or coming
// back: after a cancel a rollback that succeeded is not followed by a join).
// A release step: after a cancel it still runs, within the release budget.
bool setupConnectionOnCableLess::restore() {
    cancel::ReleaseScope release;
    Impl &m = *impl_;
    std::optional<WifiNetwork> saved;
    std::optional<std::string> password;
    bool rolledBack;
    {
        // The lock ends with this block: the join below can take long, and the block that forgets
        // the setup network locks again.
        std::lock_guard l(m.lock);
        rolledBack = m.rollBack();
        saved = m.currentNetwork;
        password = m.currentNetworkPassword;
    }
    if (rolledBack && cancel::requested()) return true;
    // With no saved network there is nothing to join, so the rollback alone decides the answer.
    if (!saved) return rolledBack;
    // With no current SSID the comparison is false, and the saved network is joined.
    const bool back = m.airPort->getCurrentSSID() == saved->ssid || m.airPort->connectToNetwork(*saved, password);
    if (back) {
        std::lock_guard l(m.lock);
        // Done only once the computer is back. Otherwise `joinedSetup` stays set, and a later
        // return step can still remove the profile.
        m.forgetSetupNetwork(m.airPort->defaultInterfaceName());
    }
    return back;
}

uint32_t setupConnectionOnCableLess::interfaceMode() { return impl_->airPort->defaultInterfaceMode(); }

// Waits until the lease start differs from the one recorded before the join. If 10:00:00 was
// recorded, a poll that reads 10:00:00 pauses and tries again, and one that reads 10:02:10 gives
// true. A cancel or the end of leaseWait gives false.
bool setupConnectionOnCableLess::isDHCPLeaseStartAndWaitAtInterface(const std::string &name) {
    log::Scope scope("isDHCPLeaseStartAndWaitAtInterface:");
    std::optional<std::chrono::system_clock::time_point> recorded;
    {
        std::lock_guard l(impl_->lock);
        recorded = impl_->leaseStart;
    }
    const auto start = Clock::now();
    // Each poll checks before it pauses.
    while (Clock::now() - start < impl_->timing.leaseWait) {
        if (cancel::stopped()) return false;
        auto lease = SCUtil::copyWithDHCPInfoGetLeaseStartTimeAtInterface(name);
        if (lease && (!recorded || *lease != *recorded)) return true;
        if (!impl_->sleep(impl_->timing.poll)) return false;
    }
    return false;
}

// ---- the printer operations ----

bool setupConnectionOnCableLess::startExchange(uint64_t mode,
                                               std::function<void(const std::shared_ptr<connectPrinter> &)> start) {
    // The posted work holds the setup weakly: if the object is gone by the time the context runs
    // it, no exchange starts. The true returned below therefore means only that the work was
    // handed over; the outcome comes through the delegate.
    std::weak_ptr<setupConnectionOnCableLess> weak = weak_from_this();
    platform::https::invoke(impl_->context, [weak, mode, start = std::move(start)] {
        auto self = weak.lock();
        if (!self) return;
        Impl &m = *self->impl_;
        QXPreferenceUtil::Endpoint printer;
        Timing t;
        {
            // Copied when the work runs, so an address or timing set later counts from the next
            // exchange on.
            std::lock_guard l(m.lock);
            printer = m.printer;
            t = m.timing;
        }
        auto cp = connectPrinter::initConnectPrinterWithAddress(printer.address, mode, printer.port);
        cp->setRequestSettings(t.requestConnect, t.requestTimeout);
        cp->setExchangeLimit(t.exchangeLimit);
        auto d = std::make_shared<ConnectPrinterDelegate>();
        // Weak, because the handlers below live in the delegate object that is set on this very
        // exchange. A strong pointer in them would keep the exchange alive through its own
        // delegate.
        std::weak_ptr<connectPrinter> weakExchange = cp;
        auto versionOf = [weakExchange] {
            auto e = weakExchange.lock();
            return e ? e->versionInfo() : uint16_t(0);
        };
        // A report goes on to the host's operation `op` when the host answers
        // it; `store` keeps what the report brought, and only then.
        auto forward = [weak](auto op, const std::function<void(Impl &)> &store, auto... args) {
            auto me = weak.lock();
            if (!me) return;
            std::shared_ptr<CableLessSetupDelegate> delegate;
            {
                // The host's delegate is picked up under the lock but called after it is released,
                // so its handler can use the accessors or start the next operation without a
                // deadlock. The checkpoint is renewed first, even when no host is left to answer.
                std::lock_guard l(me->impl_->lock);
                me->impl_->renewCheckpoint();
                delegate = me->impl_->delegate.lock();
                if (!delegate || !((*delegate).*op)) return;
                if (store) store(*me->impl_);
            }
            ((*delegate).*op)(args...);
        };
        using D = CableLessSetupDelegate;
        d->CompleteNCCParameterToPrinter = [forward](bool ok) { forward(&D::completeConnectPrinter, nullptr, ok); };
        d->ComplateGetWiFiSettingFromPrinter = [forward, versionOf](bool ok, const std::optional<WiFiSettings> &s) {
            uint16_t v = versionOf();
            // The settings and the version are stored before the host is called, so that its
            // handler already reads the new ones from the accessors. They are stored when `ok` is
            // false as well.
            forward(&D::complateGetWiFiSettingFromPrinter, [&](Impl &m) { m.wifiSettings = s, m.versionInfo = v; },
                    ok, s);
        };
        d->ComplateGetMacAddressFromPrinter = [forward, versionOf](bool ok, const std::optional<WiFiSettings> &s) {
            uint16_t v = versionOf();
            forward(&D::complateGetMacAddressFromPrinter, [&](Impl &m) { m.wifiSettings = s, m.versionInfo = v; },
                    ok, s);
        };
        d->CompleteCancelCableLessSetupConnection = [forward](bool ok) {
            forward(&D::completeCancelCableLessSetupConnection, nullptr, ok);
        };
        // Leaves wifiSettings as they were read before: the return step with kCLSReturnToPrinters
        // takes its SSID and passkey from them.
        d->ComplateSetupWiFiSettingToPrinter = [forward, versionOf](bool ok) {
            uint16_t v = versionOf();
            forward(&D::completeSetupWiFiSettingToPrinter, [&](Impl &m) { m.versionInfo = v; }, ok);
        };
        cp->setDelegate(d);
        {
            std::lock_guard l(m.lock);
            m.exchange = cp;  // the previous one is released here, on its own context
            m.exchangeDelegate = d;
        }
        // Comes last, when the delegate is set and the exchange is stored, so that an early report
        // finds everything in place.
        start(cp);
    });
    return true;
}

// The order matters and the first wait that fails ends the check: a new lease, then an active
// link, then this interface as the primary one. Without it a request could go out over the network
// the computer has just left.
static bool waitForSetupNetwork(setupConnectionOnCableLess &self, AirPortInfo &airPort) {
    const std::string name = airPort.defaultInterfaceName();
    return self.isDHCPLeaseStartAndWaitAtInterface(name) && SCUtil::isLinkActiveAndWaitAtInterface(name) &&
           SCUtil::isPrimaryAndWaitAtInterface(name);
}

bool setupConnectionOnCableLess::setupConnectPrinter() {
    log::Scope scope("setupConnectPrinter");
    if (!waitForSetupNetwork(*this, *impl_->airPort)) return false;
    std::optional<std::string> ssid, password;
    {
        std::lock_guard l(impl_->lock);
        impl_->renewCheckpoint();
        // The host's choice comes first, then the saved network. With neither, the printer
        // operation gets an empty SSID and password.
        if (impl_->handOver) {
            ssid = impl_->handOver->first;
            password = impl_->handOver->second;
        } else if (impl_->currentNetwork) {
            ssid = impl_->currentNetwork->ssid;
            password = impl_->currentNetworkPassword;
        }
    }
    return startExchange(kCLSModeSetupNetwork, [ssid, password](const std::shared_ptr<connectPrinter> &cp) {
        cp->NCCParameterToPrinterWithGetVersionInfo(ssid, password, true);
    });
}

// The settings are copied into the closure, because it runs later on the setup's context, when the
// caller's object may be gone.
bool setupConnectionOnCableLess::setupWiFiSettingToPrinter(const WiFiSettings &settings) {
    log::Scope scope("setupWiFiSettingToPrinter:");
    if (!waitForSetupNetwork(*this, *impl_->airPort)) return false;
    return startExchange(kCLSModeSetWiFi, [settings](const std::shared_ptr<connectPrinter> &cp) {
        cp->setSetupWifiSettings(settings);
        cp->NCCParameterToPrinterWithGetVersionInfo(std::nullopt, std::nullopt, false);
    });
}

bool setupConnectionOnCableLess::getWiFiSettingFromPrinter() {
    log::Scope scope("getWiFiSettingFromPrinter");
    if (!waitForSetupNetwork(*this, *impl_->airPort)) return false;
    return startExchange(kCLSModeGetWiFi, [](const std::shared_ptr<connectPrinter> &cp) {
        cp->NCCParameterToPrinterWithGetVersionInfo(std::nullopt, std::nullopt, false);
    });
}

bool setupConnectionOnCableLess::getMacAddressFromPrinter() {
    log::Scope scope("getMacAddressFromPrinter");
    if (!waitForSetupNetwork(*this, *impl_->airPort)) return false;
    return startExchange(kCLSModeGetMAC, [](const std::shared_ptr<connectPrinter> &cp) {
        cp->NCCParameterToPrinterWithGetVersionInfo(std::nullopt, std::nullopt, true);
    });
}

// Unlike the other printer operations this one does not wait for the lease and the link, so it is
// posted at once.
bool setupConnectionOnCableLess::cancelCableLessSetupConnection() {
    log::Scope scope("cancelCableLessSetupConnection");
    return startExchange(kCLSModeCancel,
                         [](const std::shared_ptr<connectPrinter> &cp) { cp->cancelCableLessSetupConnectionToPrinter(); });
}

// ---- accessors ----

std::weak_ptr<CableLessSetupDelegate> setupConnectionOnCableLess::delegate() const {
    std::lock_guard l(impl_->lock);
    return impl_->delegate;
}
// Held weakly: the host keeps its delegate alive itself, and once it is gone the reports are
// dropped.
void setupConnectionOnCableLess::setDelegate(std::weak_ptr<CableLessSetupDelegate> delegate) {
    std::lock_guard l(impl_->lock);
    impl_->delegate = std::move(delegate);
}
std::optional<Dictionary> setupConnectionOnCableLess::infraConfigurations() const {
    std::lock_guard l(impl_->lock);
    return impl_->infraConfigurations;
}
void setupConnectionOnCableLess::setInfraConfigurations(std::optional<Dictionary> configuration) {
    std::lock_guard l(impl_->lock);
    impl_->infraConfigurations = std::move(configuration);
}
std::optional<Dictionary> setupConnectionOnCableLess::cableLessSetupConfigurations() const {
    std::lock_guard l(impl_->lock);
    return impl_->cableLessSetupConfigurations;
}
void setupConnectionOnCableLess::setCableLessSetupConfigurations(std::optional<Dictionary> configuration) {
    std::lock_guard l(impl_->lock);
    impl_->cableLessSetupConfigurations = std::move(configuration);
}
std::optional<WiFiSettings> setupConnectionOnCableLess::wifiSettings() const {
    std::lock_guard l(impl_->lock);
    return impl_->wifiSettings;
}
// Stays 0 until a report that the host answers has brought a version.
uint16_t setupConnectionOnCableLess::versionInfo() const {
    std::lock_guard l(impl_->lock);
    return impl_->versionInfo;
}
// Replaces the whole struct, including the rollback timeout init() read from the preferences. To
// change one value, start from a copy given by timing().
void setupConnectionOnCableLess::setTiming(const Timing &timing) {
    std::lock_guard l(impl_->lock);
    impl_->timing = timing;
}
setupConnectionOnCableLess::Timing setupConnectionOnCableLess::timing() const {
    std::lock_guard l(impl_->lock);
    return impl_->timing;
}
void setupConnectionOnCableLess::setPrinterAddress(uint32_t address, uint16_t port) {
    std::lock_guard l(impl_->lock);
    impl_->printer = {address, port};
}
void setupConnectionOnCableLess::setNetworkToHandOver(std::string ssid, std::optional<std::string> password) {
    std::lock_guard l(impl_->lock);
    impl_->handOver = std::make_pair(std::move(ssid), std::move(password));
}
std::optional<WifiNetwork> setupConnectionOnCableLess::savedNetwork() const {
    std::lock_guard l(impl_->lock);
    return impl_->currentNetwork;
}
bool setupConnectionOnCableLess::holdsCheckpoint() const {
    std::lock_guard l(impl_->lock);
    return impl_->checkpoint.has_value();
}
// Ends a setup on whatever network the computer is on now. A later restore() then has no
// checkpoint and can only rejoin the saved network.
void setupConnectionOnCableLess::keepCurrentNetwork() {
    cancel::ReleaseScope release;  // else NetworkManager rolls back later
    std::lock_guard l(impl_->lock);
    impl_->dropCheckpoint();
}
std::shared_ptr<connectPrinter> setupConnectionOnCableLess::exchange() const {
    std::lock_guard l(impl_->lock);
    return impl_->exchange;
}
std::optional<std::string> setupConnectionOnCableLess::setupBSSID() const {
    std::lock_guard l(impl_->lock);
    return impl_->setupBSSID;
}

// ---- confirming the printer arrived ----

std::optional<uint32_t> setupConnectionOnCableLess::findPrinterByMAC(const std::string &mac,
                                                                     std::vector<uint32_t> candidates,
                                                                     std::chrono::milliseconds limit) {
    log::Scope scope("findPrinterByMAC");
    uint8_t wanted[6];
    // The address must be written with colons; one that cannot be parsed ends the search before a
    // packet is sent.
    if (!MACStrToAddress(mac.c_str(), wanted, ':')) return std::nullopt;
    if (candidates.empty()) {
        // The subnet of the Wi-Fi interface's IPv4 address.
        auto b = wifi::backend();
        std::string interface = b->defaultWifiInterface();
        if (auto services = b->services()) {
            for (const auto &s : *services) {
                if (s.device != interface || !s.active || s.ipv4Addresses.empty()) continue;
                std::string cidr = s.ipv4Addresses.front();
                auto slash = cidr.find('/');
                in_addr a{};
                if (inet_pton(AF_INET, cidr.substr(0, slash).c_str(), &a) != 1) continue;
                // An address without a prefix length is taken as a /24. Networks wider than /22
                // are cut to the /24 around the computer's own address, so a /16 is swept as a
                // /24.
                int prefix = slash == std::string::npos ? 24 : std::atoi(cidr.c_str() + slash + 1);
                if (prefix < 22) prefix = 24;  // a sweep stays small
                // A /31 or /32 leaves no host between the first and the last address.
                if (prefix > 30) continue;
                // For a /24 the inverted mask is 255, so the hosts run from 1 to 254 and the
                // network and broadcast addresses stay out; without the computer's own address 253
                // candidates remain. A /22 gives 1021 in the same way, and a /30 gives one.
                uint32_t own = ntohl(a.s_addr), mask = prefix ? ~uint32_t(0) << (32 - prefix) : 0;
                for (uint32_t host = 1; host < ~mask; ++host)
                    if (((own & mask) | host) != own) candidates.push_back((own & mask) | host);
                break;
            }
        }
    }
    if (candidates.empty()) return std::nullopt;
    const auto start = Clock::now();
    // Every round asks all candidates again, so a printer that joins its network late is still
    // found.
    while (Clock::now() - start < limit && !cancel::stopped()) {
        std::vector<nicInfoV4Rec> records(256);
        // A size in bytes, not records: it goes in as the room in the buffer, and the loop below
        // reads it as the bytes that were filled.
        uint32_t size = uint32_t(records.size() * sizeof(nicInfoV4Rec));
        // The time left, held between 200 and 3000 ms: 10 s left gives 3000, 1500 ms gives 1500,
        // and 50 ms gives 200. The last round may therefore run a little past the limit.
        uint32_t window = uint32_t(std::min<int64_t>(
            3000, std::max<int64_t>(200, std::chrono::duration_cast<std::chrono::milliseconds>(
                                            limit - (Clock::now() - start))
                                            .count())));
        if (TMLX_Get_NIC_Info_UC(nullptr, candidates.data(), uint32_t(candidates.size()), records.data(), &size, 1,
                                 window) == kStatusOK) {
            for (size_t i = 0; i < size / sizeof(nicInfoV4Rec); ++i)
                if (std::memcmp(records[i].hwAddr, wanted, 6) == 0) return records[i].ipAddr;
        }
    }
    return std::nullopt;
}

}  // namespace qx
