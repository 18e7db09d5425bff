// SPDX-License-Identifier: Apache-2.0
// Change planning: presence bits of exactly the fields a change must send,
// the LAN switch with its read-back, and small record helpers.
#include "ncc/ncc_internal.h"

#include "foundation/log.h"

#include <qxnet/util.h>

#include <cstring>

using namespace qx;

namespace {

// Compares one field of `current` and `wanted`; a change sets `bit` in
// `mask` and, when applying, copies the wanted value.
struct Planner {
    // Governs only whether `current` may be written. Mask bits and return values come out the same
    // either way, so a plain comparison and a real change share one path.
    bool apply;

    template <typename T>
    bool value(T &cur, const T &want, int64_t &mask, int64_t bit) {
        if (cur == want) return false;
        mask |= bit;
        if (apply) cur = want;
        return true;
    }

    // strncmp stops at the first zero, so leftover bytes behind a terminator are no change.
    // Applying zeroes the whole array first, so no tail of a longer old text stays, and copies at
    // most N - 1 characters: a `char[16]` takes 15 and keeps its last byte zero.
    template <size_t N>
    bool text(char (&cur)[N], const char (&want)[N], int64_t &mask, int64_t bit) {
        if (strncmp(cur, want, N) == 0) return false;
        mask |= bit;
        if (apply) {
            std::memset(cur, 0, N);
            std::memcpy(cur, want, strnlen(want, N - 1));
        }
        return true;
    }

    // For binary fields such as the BSSID and the filter tables, where a zero byte is data and
    // does not end the comparison.
    bool bytes(void *cur, const void *want, size_t n, int64_t &mask, int64_t bit) {
        if (std::memcmp(cur, want, n) == 0) return false;
        mask |= bit;
        if (apply) std::memcpy(cur, want, n);
        return true;
    }

    // Unit by unit up to the wanted name's terminating zero, at most 64 units.
    void friendlyName(uint16_t (&cur)[64], const uint16_t (&want)[64], int64_t &mask) {
        size_t n = 0;
        bool differ = false;
        for (; n < 64; ++n) {
            // Compared before the end test, so a current name that merely runs on past the wanted
            // one still differs: with "ABC" against a wanted "AB", index 2 sets 'C' against the
            // zero.
            if (cur[n] != want[n]) differ = true;
            if (want[n] == 0) break;
        }
        if (!differ) return;
        mask |= kIF_FriendlyName;
        if (apply) {
            std::memset(cur, 0, sizeof cur);
            // n stands on the terminator, so n + 1 units take it along: "AB" copies 3 units, 6
            // bytes. A name that fills all 64 units leaves n at 64, and the min keeps the copy
            // inside the array.
            std::memcpy(cur, want, std::min<size_t>(n + 1, 64) * sizeof(uint16_t));
        }
    }

    void ip(nccDataIP &cur, nccDataIP &want, bool resendDHCP, bool compareManualOnly) {
        want.lEnable = 0;
        // Must be read before the mode is overwritten below; `address` depends on the mode that
        // was in force.
        bool currentWasManual = cur.lIPMode == kIPMode_MANUAL;
        // Here a mode change counts just when one side is manual and the other is not. A move
        // between two non-manual modes sets no bit, and resendDHCP has no effect.
        if (compareManualOnly) {
            if ((cur.lIPMode == kIPMode_MANUAL) != (want.lIPMode == kIPMode_MANUAL)) want.lEnable |= kIP_IPMode;
        } else if (cur.lIPMode != want.lIPMode) {
            want.lEnable |= kIP_IPMode;
            if (apply) cur.lIPMode = want.lIPMode;
        } else if (resendDHCP && want.lIPMode == kIPMode_DHCP) {
            // The mode is the same on both sides; the bit is set all the same so that DHCP is sent
            // again.
            want.lEnable |= kIP_IPMode;
        }
        if (want.lIPMode != kIPMode_MANUAL) return;
        auto address = [&](char (&c)[16], const char (&w)[16], int64_t bit) {
            // Coming from a non-manual mode, all three addresses are sent even where the stored
            // bytes match. From manual mode, just the differing ones are.
            if (std::memcmp(c, w, 16) != 0 || !currentWasManual) {
                want.lEnable |= bit;
                if (apply) std::memcpy(c, w, 16);
            }
        };
        address(cur.szIPAddr, want.szIPAddr, kIP_IPAddr);
        address(cur.szSubMask, want.szSubMask, kIP_SubMask);
        address(cur.szGateWay, want.szGateWay, kIP_GateWay);
    }
};

bool allZero(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (p[i]) return false;
    return true;
}

}  // namespace

extern "C" {

// Rebuilds the masks of one wireless interface in `wanted`. Security fields are compared just when
// the wanted mode uses them, so a stale key of an unused mode raises no bit. `*changedOut` is set
// to 1 but never cleared here, so the caller must zero it first.
void SetNCCDataWIRELESSEnable(nccDataWIRELESS *current, nccDataWIRELESS *wanted, int resendDHCP,
                              int compareManualOnly, int apply, uint64_t *pendingClientCert,
                              uint64_t *pendingCACert, int lanSwitchInUse, uint8_t *changedOut) {
    if (!current || !wanted) return;
    Planner p{apply != 0};
    uint64_t clientCert = 0, caCert = 0;
    // The value is taken out and the caller's variable zeroed at once. Only the branch below that
    // uses the certificate puts it back; on the other paths, early returns included, it stays
    // zero.
    if (pendingClientCert && *pendingClientCert) {
        clientCert = *pendingClientCert;
        *pendingClientCert = 0;
    }
    if (pendingCACert && *pendingCACert) {
        caCert = *pendingCACert;
        *pendingCACert = 0;
    }
    auto changed = [&] {
        if (changedOut) *changedOut = 1;
    };

    wanted->lEnable = 0;
    if (wanted->szID[0] == 0) return;
    if (!lanSwitchInUse) p.value(current->bIFEnable, wanted->bIFEnable, wanted->lEnable, kIF_IFEnable);

    nccData80211 &c = current->data80211;
    nccData80211 &w = wanted->data80211;
    if (wanted->bIFEnable == 0) {
        // An interface that is switched off sends at most its enable bit. Clearing these masks
        // keeps bits of an earlier plan from going out with it.
        wanted->dataIP.lEnable = 0;
        w.lEnable = 0;
        w.lEnable2 = 0;
        if (wanted->lEnable) changed();
        return;
    }
    p.friendlyName(current->wsFriendlyName, wanted->wsFriendlyName, wanted->lEnable);
    p.ip(current->dataIP, wanted->dataIP, resendDHCP != 0, compareManualOnly != 0);
    if (wanted->dataIP.lEnable) changed();

    w.lEnable = 0;
    w.lEnable2 = 0;
    int64_t &m = w.lEnable;
    int64_t &m2 = w.lEnable2;
    if (w.lIFtype == kIFtype_a || w.lIFtype == kIFtype_b || w.lIFtype == kIFtype_g)
        p.value(c.lIFtype, w.lIFtype, m, k80211_IFtype);
    p.value(c.lWLMode, w.lWLMode, m, k80211_WLMode);
    p.text(c.szSSID, w.szSSID, m, k80211_SSID);

    if ((c.lEnable2 & k80211b_Setbssidenable) && c.bSetbssidenable == 1) {
        if (!allZero(w.BSSID, 6)) {
            p.bytes(c.BSSID, w.BSSID, 6, m2, k80211b_BSSID);
        } else if (m & k80211_SSID) {
            // No BSSID is wanted but the SSID changed, so six 0xFF bytes take the BSSID's place.
            // The test reads the SSID bit in `m`, so the SSID must be compared first. With the
            // SSID unchanged, an all-zero BSSID sends nothing.
            std::memset(w.BSSID, 0xFF, 6);
            m2 |= k80211b_BSSID;
            if (apply) std::memcpy(c.BSSID, w.BSSID, 6);
        }
    }
    if (w.lWLMode == kWLMode_adhoc) p.value(c.lCh, w.lCh, m, k80211_Ch);

    if (p.value(c.bWEPOn, w.bWEPOn, m, k80211_WEPOn)) log::msg(" change bWEPOn");
    if (w.bWEPOn) {
        p.value(c.lWEPLength, w.lWEPLength, m, k80211_WEPLength);
        bool keys = false;
        // `|=` makes all four comparisons run. A short-circuiting `||` would leave later changed
        // keys without their bits.
        keys |= p.text(c.szWEP1, w.szWEP1, m, k80211_WEP1);
        keys |= p.text(c.szWEP2, w.szWEP2, m, k80211_WEP2);
        keys |= p.text(c.szWEP3, w.szWEP3, m, k80211_WEP3);
        keys |= p.text(c.szWEP4, w.szWEP4, m, k80211_WEP4);
        p.value(c.lWEPID, w.lWEPID, m, k80211_WEPID);
        p.value(c.lAuth, w.lAuth, m, k80211_Auth);
        // A changed key takes the format along even when the format is the same. `value` has to
        // run first, since it also applies the wanted format.
        if (!p.value(c.lWEPFormat, w.lWEPFormat, m, k80211_WEPFormat) && keys) m |= k80211_WEPFormat;
    }

    if (p.value(c.bMixOn, w.bMixOn, m2, k80211b_MixOn)) log::msg(" change bMixOn");
    if (p.value(c.bWPAOn, w.bWPAOn, m, k80211_WPAOn)) log::msg(" change bWPAOn");
    if (p.value(c.bWPA2On, w.bWPA2On, m2, k80211b_WPA2On)) log::msg(" change bWPA2On");

    if (w.bWPAOn || w.bWPA2On || w.bMixOn) {
        p.value(c.lWPAMode, w.lWPAMode, m, k80211_WPAMode);
        if (w.lWPAMode == kWPAMode_EAP_PSK) {
            p.text(c.szWPA_PSK, w.szWPA_PSK, m, k80211_WPA_PSK);
        } else if (w.lWPAMode == kWPAMode_EAP_8021x) {
            p.value(c.lWPA_1xAuth, w.lWPA_1xAuth, m, k80211_WPA_1xAuth);
            p.text(c.szWPA_1xUser, w.szWPA_1xUser, m, k80211_WPA_1xUser);
            p.text(c.szWPA_1xServer, w.szWPA_1xServer, m, k80211_WPA_1xServer);
            p.value(c.lSvrMatch, w.lSvrMatch, m, k80211_SvrMatch);
            p.value(c.lWPA_1xEncrypt, w.lWPA_1xEncrypt, m, k80211_WPA_1xEncrypt);
            // EAP-TLS proves the user by a client certificate instead of a password, so one or the
            // other is planned.
            if (w.lWPA_1xAuth != kWPA1xAuth_EAP_TLS) {
                p.text(c.szWPA_1xPswd, w.szWPA_1xPswd, m, k80211_WPA_1xPswd);
            } else {
                // A pending certificate counts as a change even when no field differs, so the
                // caller still sees that there is something to do.
                if (clientCert && pendingClientCert) {
                    *pendingClientCert = clientCert;
                    changed();
                }
                p.value(c.bWPA_ClientInst, w.bWPA_ClientInst, m2, k80211b_ClientInst);
            }
            if (w.lWPA_1xAuth != kWPA1xAuth_EAP_MD5) {
                if (caCert && pendingCACert) {
                    *pendingCACert = caCert;
                    changed();
                }
                p.value(c.bWPA_CAInst, w.bWPA_CAInst, m2, k80211b_CAInst);
            }
        }
        if (w.bMixOn && p.value(c.lMixMode_Encrypt, w.lMixMode_Encrypt, m2, k80211b_MixMode_Encrypt))
            log::msg(" change lMixMode_Encrypt");
        if (w.bWPAOn && p.value(c.lWPA_Encrypt, w.lWPA_Encrypt, m, k80211_WPA_Encrypt))
            log::msg(" change lWPA_Encrypt");
        if (w.bWPA2On && p.value(c.lWPA2_Encrypt, w.lWPA2_Encrypt, m2, k80211b_WPA2_Encrypt))
            log::msg(" change lWPA2_Encrypt");
    }
    if (m || m2 || wanted->lEnable) changed();
}

// The plan is left in the lEnable masks of `wanted`, which are overwritten even when `apply` is 0.
// The result is 1 when a bit is set or a pending certificate is in use, otherwise 0.
uint64_t SetNCCParamEnable(nccParam *current, nccParam *wanted, int resendDHCP, int compareManualOnly, int apply,
                           uint64_t *pendingClientCert, uint64_t *pendingCACert) {
    log::Scope scope("SetNCCParamEnable");
    if (!current || !wanted) return 0;
    Planner p{apply != 0};
    nccDataMISC &cm = current->dataMISC;
    nccDataMISC &wm = wanted->dataMISC;
    // The printer's own settings carried the LAN switch: it picks the
    // interface by lEnableLAN and bIFEnable is not sent.
    int lanSwitchInUse = (cm.lEnable & kMISC_EnableLAN) != 0;

    wm.lEnable = 0;
    int64_t &mm = wm.lEnable;
    p.text(cm.szAdminID, wm.szAdminID, mm, kMISC_AdminID);
    p.value(cm.bPswdOn, wm.bPswdOn, mm, kMISC_PswdOn);
    // Compared just while protection is wanted, so a leftover password beside a switched-off flag
    // sends nothing.
    if (wm.bPswdOn) p.text(cm.szPswd, wm.szPswd, mm, kMISC_Pswd);
    p.value(cm.lExtMode, wm.lExtMode, mm, kMISC_ExtMode);
    p.value(cm.bMACFilterOn, wm.bMACFilterOn, mm, kMISC_MACFilterOn);
    p.bytes(cm.MACFilter, wm.MACFilter, sizeof cm.MACFilter, mm, kMISC_MACFilter);
    p.value(cm.bIPFilterOn, wm.bIPFilterOn, mm, kMISC_IPFilterOn);
    p.bytes(cm.IPFilter, wm.IPFilter, sizeof cm.IPFilter, mm, kMISC_IPFilter);
    p.value(cm.lSMBon, wm.lSMBon, mm, kMISC_SMBon);
    p.value(cm.lEnableLAN, wm.lEnableLAN, mm, kMISC_EnableLAN);
    bool any = mm != 0;

    nccDataWIRELESS *cw[3] = {&current->dataWIRELESS, &current->dataWIRELESSAP, &current->dataWIRELESSWFD};
    nccDataWIRELESS *ww[3] = {&wanted->dataWIRELESS, &wanted->dataWIRELESSAP, &wanted->dataWIRELESSWFD};
    for (int i = 0; i < 3; ++i) {
        // A fresh flag for each interface, because the callee only sets it. The pending
        // certificate variables are shared: what one call leaves in them is what the next one
        // finds.
        uint8_t changed = 0;
        SetNCCDataWIRELESSEnable(cw[i], ww[i], resendDHCP, compareManualOnly, apply, pendingClientCert,
                                 pendingCACert, lanSwitchInUse, &changed);
        any |= changed != 0;
    }

    nccDataWIRED &cd = current->dataWIRED;
    nccDataWIRED &wd = wanted->dataWIRED;
    wd.lEnable = 0;
    // An empty szID leaves the wired interface out of the comparison; the USB one below follows
    // the same rule.
    if (wd.szID[0]) {
        if (!lanSwitchInUse) p.value(cd.bIFEnable, wd.bIFEnable, wd.lEnable, kIF_IFEnable);
        if (wd.bIFEnable) {
            p.friendlyName(cd.wsFriendlyName, wd.wsFriendlyName, wd.lEnable);
            p.ip(cd.dataIP, wd.dataIP, resendDHCP != 0, compareManualOnly != 0);
        } else {
            wd.dataIP.lEnable = 0;
        }
        any |= wd.lEnable != 0 || wd.dataIP.lEnable != 0;
    }

    nccDataUSB &cu = current->dataUSB;
    nccDataUSB &wu = wanted->dataUSB;
    wu.lEnable = 0;
    if (wu.szID[0]) p.value(cu.bIFEnable, wu.bIFEnable, wu.lEnable, kIF_IFEnable);
    any |= wu.lEnable != 0;
    return any ? 1 : 0;
}

int NCCParamChanged(const nccParam *current, const nccParam *wanted) {
    if (isDemoMode() || !current || !wanted) return 0;
    // Planning writes masks into its wanted record, so the caller's const records are copied
    // first. The call applies nothing, carries no certificates and ignores moves between
    // non-manual IP modes.
    auto *cur = new nccParam(*current);
    auto *want = new nccParam(*wanted);
    uint64_t r = SetNCCParamEnable(cur, want, 0, 1, 0, nullptr, nullptr);
    delete cur;
    delete want;
    return (r & 1) ? 1 : 0;
}

// Sends the switch in one session, then reads back in new sessions until the printer reports the
// wanted value. Success also means that the target's parameters, status and range were read again;
// failures all come back as kStatusEnableLANErr.
qxStatus SetEnableLAN(targetRec *target, int64_t enableLAN) {
    log::Scope scope("SetEnableLAN");
    if (isDemoMode()) return kStatusOK;
    if (!target) return kStatusEnableLANErr;
    auto *param = new nccParam();
    // The mask names the LAN switch alone, so the zeros in the other fields do not count as
    // settings.
    param->dataMISC.lEnable = kMISC_EnableLAN;
    param->dataMISC.lEnableLAN = enableLAN;
    NCCContext *ctx = nullptr;
    qxStatus s = OpenLowerAndNCC(&ctx, target, 0);
    if (s == kStatusOK) {
        uint32_t size = sizeof(nccParam);
        s = NCC_SetNetworkInfo(ctx, kNCCInfoCurrentBasic, param, &size);
        CloseLowerAndNCC(ctx);
    }
    delete param;
    if (s != kStatusOK) {
        log::err("SetEnableLAN", s);
        return kStatusEnableLANErr;
    }
    // Ten tries with 3 seconds before each, so the pauses alone can add up to 30 seconds. A failed
    // open, a failed read and a value that is still the old one all lead to the next try.
    for (int attempt = 0; attempt < 10; ++attempt) {
        ncc::sleepMs(3000);
        ctx = nullptr;
        if (OpenLowerAndNCC(&ctx, target, 0) != kStatusOK) continue;
        uint32_t size = sizeof(nccParam);
        s = NCC_GetNetworkInfo(ctx, kNCCInfoCurrentBasic, &target->nccParam, &size);
        if (s == kStatusOK && target->nccParam.dataMISC.lEnableLAN != enableLAN) s = kStatusEnableLANErr;
        if (s == kStatusOK) {
            size = sizeof(nccStatus);
            s = NCC_GetNetworkInfo(ctx, kNCCInfoBasicStatus, &target->nccStatus, &size);
        }
        if (s == kStatusOK) {
            size = sizeof(nccRange);
            s = NCC_GetNetworkInfo(ctx, kNCCInfoAvailBasic, &target->nccRange, &size);
        }
        CloseLowerAndNCC(ctx);
        if (s == kStatusOK) return kStatusOK;
    }
    log::err("SetEnableLAN", kStatusEnableLANErr);
    return kStatusEnableLANErr;
}

// Device not found and already open are also rewritten to kStatusOpenErr in the caller's variable;
// the other listed codes keep their value.
int IsImplementedStatus(qxStatus *statusInOut) {
    if (!statusInOut) return 0;
    switch (*statusInOut) {
    case kStatusDeviceNotFound:
    case kStatusAlreadyOpen:
        *statusInOut = kStatusOpenErr;
        return 1;
    case 13002:
    case 13003:
    case 13004:
    case 13005:
    case kStatusOpenErr:
    case kStatusExclusiveAccess:
    case kStatusSetParamErr:
    case kStatusGetParamErr:
    case kStatusAlreadyUsed:
    case 13013: return 1;
    default: return 0;
    }
}

int isNeedPassword(const nccDataMISC *misc) {
    // Both are needed: the mask bit says that bPswdOn is present in the record, and without it the
    // flag's value is not relied on.
    return misc && (misc->lEnable & kMISC_PswdOn) && misc->bPswdOn ? 1 : 0;
}

}  // extern "C"
