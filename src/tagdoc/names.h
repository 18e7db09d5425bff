// SPDX-License-Identifier: Apache-2.0
// Element names of the param_set documents, looked up by pointer and length.
#pragma once

#include <cstdint>
#include <cstring>

#include "tagdoc/internal.h"

namespace qx::tagdoc {

#define QX_TAGDOC_NAMES(X)                                                                                        \
    X(adminid, "adminid") X(pswdon, "pswdon") X(pswd, "pswd") X(pswdx, "pswdx") X(firmver, "firmver")             \
    X(firmLANupdate, "firmLANupdate") X(firmUSBupdate, "firmUSBupdate") X(maxNUM, "maxNUM") X(SMBon, "SMBon")    \
    X(enableLAN, "enableLAN") X(extmode, "extmode") X(macfilteron, "macfilteron") X(macfilter, "macfilter")      \
    X(ipfilteron, "ipfilteron") X(ipfilter, "ipfilter") X(param_set, "param_set") X(e80211, "802.11")           \
    X(IP, "IP") X(ID, "ID") X(ifenable, "ifenable") X(linkactive, "linkactive") X(friendlyname, "friendlyname") \
    X(IFtype, "IFtype") X(wlmode, "wlmode") X(ssid, "ssid") X(ch, "ch") X(wepon, "wepon")                        \
    X(weplength, "weplength") X(wepid, "wepid") X(wep1, "wep1") X(wep2, "wep2") X(wep3, "wep3") X(wep4, "wep4") \
    X(wep1x, "wep1x") X(wep2x, "wep2x") X(wep3x, "wep3x") X(wep4x, "wep4x") X(auth, "auth")                      \
    X(wepformat, "wepformat") X(pwrmng, "pwrmng") X(wpaon, "wpaon") X(wpa2on, "wpa2on") X(wpamode, "wpamode")   \
    X(wpa_encrypt, "wpa_encrypt") X(wpa2_encrypt, "wpa2_encrypt") X(wpa_psk, "wpa_psk") X(wpa_pskx, "wpa_pskx") \
    X(wpa_1xuser, "wpa_1xuser") X(wpa_1xpswd, "wpa_1xpswd") X(wpa_1xserver, "wpa_1xserver")                      \
    X(wpa_1xauth, "wpa_1xauth") X(wpa_1xencrypt, "wpa_1xencrypt") X(svrmatch, "svrmatch")                        \
    X(wpa_cli_inst, "wpa_cli_inst") X(setbssidenable, "setbssidenable") X(bssid, "bssid")                        \
    X(wpa_ca_inst, "wpa_ca_inst") X(wpa_cert_size, "wpa_cert_size") X(wpa_cli_cert_pswd, "wpa_cli_cert_pswd")   \
    X(mixon, "mixon") X(mixmode_encrypt, "mixmode_encrypt") X(rts, "rts") X(preamble, "preamble")                \
    X(frag, "frag") X(bcnint, "bcnint") X(datalen, "datalen") X(brate, "brate") X(rate, "rate")                  \
    X(domain, "domain") X(ipmode, "ipmode") X(ipaddress, "ipaddress") X(hwaddress, "hwaddress")                  \
    X(submask, "submask") X(gateway, "gateway") X(ap, "ap") X(siglvl, "siglvl") X(txlvl, "txlvl")                \
    X(model, "model") X(status, "status") X(setup, "setup")

enum class N : uint8_t {
    none = 0,
#define QX_ENUM(id, text) id,
    QX_TAGDOC_NAMES(QX_ENUM)
#undef QX_ENUM
        count
};

struct NameEntry {
    const char *text;
    uint8_t length;
    N id;
};

inline constexpr NameEntry kNames[] = {
#define QX_ENTRY(id, text) {text, sizeof(text) - 1, N::id},
    QX_TAGDOC_NAMES(QX_ENTRY)
#undef QX_ENTRY
};

// Lookup by a collision-free hash: the seed is searched for at compile time,
// so every known name has a slot of its own and a lookup is one hash, one
// length check and one compare.
constexpr unsigned kNameSlotBits = 9;

// Hashes the length and the bytes at both ends and in the middle, which
// together tell every known name apart (the slot search would not end
// otherwise); the full compare follows.
constexpr uint32_t nameHash(const char *name, uint64_t length, uint64_t seed) {
    auto at = [&](uint64_t i) { return uint64_t(uint8_t(name[i])); };
    uint64_t key = length | at(0) << 8 | at(length > 1 ? 1 : 0) << 16 | at(length / 2) << 24 |
                   at(length - (length > 1 ? 2 : 1)) << 32 | at(length - 1) << 40;
    return uint32_t((key * seed) >> (64 - kNameSlotBits));
}

struct NameSlots {
    uint64_t seed;
    uint8_t slot[1u << kNameSlotBits];  // index into kNames plus one; 0 free
};
constexpr NameSlots makeNameSlots() {
    constexpr unsigned n = sizeof(kNames) / sizeof(kNames[0]);
    // Starts at the seed found from 0x9E3779B97F4A7C15 upwards, so that the
    // search only checks it (a longer search exceeds the constexpr limits);
    // a new name that clashes moves it on.
    for (uint64_t seed = 0x9E3779B97F4B683Du;; seed += 2) {
        NameSlots x{seed, {}};
        bool clash = false;
        for (unsigned i = 0; i < n && !clash; ++i) {
            uint8_t &to = x.slot[nameHash(kNames[i].text, kNames[i].length, seed)];
            clash = to != 0;
            to = uint8_t(i + 1);
        }
        if (!clash) return x;
    }
}
inline constexpr NameSlots kNameSlots = makeNameSlots();

// nameHash for a name of 1 or more bytes, with the two bytes at each end
// read as one word each.
inline uint32_t nameHashOf(const char *name, uint64_t length, uint64_t seed) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint64_t key;
    if (length > 1) {
        uint16_t head, tail;
        std::memcpy(&head, name, 2);
        std::memcpy(&tail, name + length - 2, 2);
        key = length | uint64_t(head) << 8 | uint64_t(uint8_t(name[length / 2])) << 24 | uint64_t(tail) << 32;
    } else {
        uint64_t c = uint8_t(name[0]);
        key = length | c << 8 | c << 16 | c << 24 | c << 32 | c << 40;
    }
    return uint32_t((key * seed) >> (64 - kNameSlotBits));
#else
    return nameHash(name, length, seed);
#endif
}

inline N lookupName(const char *name, uint64_t length) {
    if (length == 0 || length >= 32) return N::none;
    unsigned k = kNameSlots.slot[nameHashOf(name, length, kNameSlots.seed)];
    if (!k) return N::none;
    const NameEntry &e = kNames[k - 1];
    return e.length == length && sameBytes(e.text, name, length) ? e.id : N::none;
}

}  // namespace qx::tagdoc
