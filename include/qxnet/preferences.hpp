// SPDX-License-Identifier: Apache-2.0
// qxnet — the host application's preference store: JSON values under text
// keys, kept in one file per application,
// $XDG_CONFIG_HOME/<application id>/preferences.json (~/.config when the
// variable is unset). The application id is the name the host set with
// qxnet_set_app_name, else the program's own name. Changes are read,
// modified and written under a lock that other processes share; the folder
// and file must belong to the user (or root) and be writable by no one
// else; a file over 1 MiB counts as corrupt.
#pragma once

#include <qxnet/export.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qx {

class QXNET_API QXPreferenceUtil {
public:
    using Value = nlohmann::json;

    // Stores `value` under `key` and writes the file out: 1 when written, 0
    // otherwise. An empty key or a null value is refused without touching
    // the store.
    static uint8_t saveValueToInitSettingPlist(std::string_view key, const Value &value);
    // Removes the key and writes the file out: 1 when written; 0 for an
    // empty key, a key without a value (nothing is written) or a failed write.
    static uint8_t deleteKeyToInitSettingPlist(std::string_view key);
    // A copy of the value stored under `key`, or none.
    static std::optional<Value> copyValueFromPreference(std::string_view key);
    // The object stored under `key`, or none when there is none or the
    // value is of another type.
    static std::optional<Value> initWithContentsOfInitPlist(std::string_view key);
    // "Broadcast": the broadcast count of a printer search; 2 when absent.
    static uint64_t broadcastNumber();

    // "CableLessPrinterAddress": the address of a printer's setup web
    // server, "A.B.C.D" with an optional ":PORT". Absent or unusable, the
    // default 192.168.114.1 port 443. `address` is host order (first octet
    // in the most significant byte).
    struct Endpoint {
        uint32_t address;
        uint16_t port;
    };
    static Endpoint cableLessPrinterAddress();
    // Parses "A.B.C.D[:PORT]" (port 1..65535, 443 when absent).
    static std::optional<Endpoint> parseEndpoint(std::string_view text);

    // "CableLessRollbackTimeout": seconds after which NetworkManager rolls a
    // cableless setup's network checkpoint back by itself when the setup
    // could not (10..3600); absent or unusable, 300.
    static uint32_t cableLessRollbackTimeout();

    // The file the store reads and writes.
    static std::string storePath();
    // Why the store is not used, or "": its folder or file is owned by
    // another user or writable by others, or the file is no regular file.
    // The store then answers as empty and writes nothing.
    static std::string storeProblem();
};

// Keys the library reads.
inline constexpr const char *kPrefBroadcast = "Broadcast";
inline constexpr const char *kPrefCableLessPrinterAddress = "CableLessPrinterAddress";
inline constexpr const char *kDefaultCableLessPrinterAddress = "192.168.114.1";
inline constexpr uint16_t kDefaultCableLessPrinterPort = 443;
inline constexpr const char *kPrefCableLessRollbackTimeout = "CableLessRollbackTimeout";
inline constexpr uint32_t kDefaultCableLessRollbackTimeout = 300;

}  // namespace qx
