// qxnet — choosing an access point of a printer's AP search, and its key.
#pragma once

#include <qxnet/ap.hpp>
#include <qxnet/export.h>
#include <qxnet/printer.hpp>
#include <qxnet/tagdoc.h>
#include <qxnet/wireless.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// The AP search of one printer. The class operations below work on a search
// result without a window.
class QXNET_API APSearch {
public:
    // indexAPAutoSetting's answer when no single access point qualifies.
    static constexpr uint64_t kNoIndex = UINT64_MAX;

    // Splits every entry that offers WPA and WPA2 without mixed mode into a
    // WPA entry (in place) and a WPA2 entry (appended), while the list holds
    // fewer than kAPSearchMaxEntries. `entries` has room for
    // kAPSearchMaxEntries. Always 0.
    static int remakeAPSearchResult(APSearchEntry *entries, uint64_t *count);

    // The index of the access point whose SSID is in the packed list `ssids`
    // (the computer's current networks); `foundSSIDsCount` counts the
    // matches and `supportWPA` is set when the match is a WPA/WPA2 pair.
    static uint64_t indexFindSSIDAtNIC(const std::vector<std::shared_ptr<AP>> &aps, uint32_t numberOfSSID,
                                       const char *ssids, uint32_t sizeOfSSIDs, uint32_t *foundSSIDsCount,
                                       bool *supportWPA);

    // The index of the only access point among the computer's preferred
    // networks, or kNoIndex.
    static uint64_t indexAPAutoSetting(const std::vector<std::shared_ptr<AP>> &aps);

    // Completes `rec` (its apData filled) with the key of its SSID: the
    // `password` given, else the stored one. True when `rec` now carries a
    // usable key. `survay` is not consulted.
    static bool isAutoDetectKeychainSetting(APRec *rec, Printer *targetPrinter,
                                            const std::optional<std::string> &password, const void *survay,
                                            bool *autoSetting);
};

}  // namespace qx
