// SPDX-License-Identifier: Apache-2.0
// The settings, capability and status records as named fields
// ("wireless.ssid", "wired.ipmode" ...) and as JSON.
#pragma once

#include <qxnet/params.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qxcli {

using nlohmann::json;

// Sections of nccParam, by the name used in field names.
enum class Section { Misc, Wireless, Wired, Usb, WirelessAP, WirelessWFD };

struct FieldName {
    Section section;
    std::string element;  // the settings document's element name
};

// "wireless.ssid" -> {Wireless, "ssid"}; none for an unknown section.
std::optional<FieldName> parseFieldName(std::string_view text);
std::string sectionName(Section s);

struct FieldInfo {
    std::string name;  // "section.element"
    bool secret;
    bool readOnly;
    std::string kind;  // "text", "flag", "number", "keyword", ...
    std::vector<std::string> keywords;
};
// Every field of every section, for --help and the reference.
std::vector<FieldInfo> allFields();

// Sets one field of `param` from its text. Returns "" on success, else a
// message saying what is wrong with the value (nothing is changed then).
std::string setField(nccParam &param, const FieldName &field, std::string_view value);

// The fields whose presence bits are set, per present section. Secrets are
// "********" (or "" when empty) unless `showSecrets`.
json paramToJson(const nccParam &param, bool showSecrets);
json rangeToJson(const nccRange &range);
json statusToJson(const nccStatus &status);

// One "section.element  value" line per field of a paramToJson document.
std::string jsonToLines(const json &sections);

}  // namespace qxcli
