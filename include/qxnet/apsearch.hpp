// SPDX-License-Identifier: Apache-2.0
// qxnet — the AP search session (asks a printer which access points it
// sees while the "Search" window runs modally, switching the wireless
// interface of a printer being set up over USB on first), and choosing an
// access point of a search result and its key.
#pragma once

#include <qxnet/ap.hpp>
#include <qxnet/export.h>
#include <qxnet/ncc.h>
#include <qxnet/printer.hpp>
#include <qxnet/tagdoc.h>
#include <qxnet/ui.hpp>
#include <qxnet/wireless.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx {

class QXNET_API APSearch : public Search {
public:
    // Registers for the distributed "TMLXSearchAPsCompleteNotification" on
    // the calling thread's main context (the UI thread's).
    APSearch();
    ~APSearch() override;

    // Runs the search on a thread of its own under the modal "Search"
    // window (on the calling thread, the UI thread) and returns its status.
    // On success `*paps` (when given) is replaced by the access points, in
    // the order of the result with dual-mode access points split; an empty
    // result also shows the "no access point" alert. On failure `*paps` is
    // left untouched. A printer being set up (`isSetup`) whose wireless
    // interface is off or not in infrastructure mode has it switched on
    // first, and the search waits for it to come back on USB and be ready.
    int32_t runModalDialog(std::shared_ptr<Printer> printer, std::vector<std::shared_ptr<AP>> *paps, bool isSetup);

    // Ends a running search from the UI thread: the printer's AP search is
    // cancelled and the waits end with kStatusCanceled. (The window shows
    // no cancel button while searching.)
    void cancel(const void *sender) override;

    // How long the session open keeps trying a printer that is busy (or, after
    // its wireless interface was switched on, still coming back), one attempt
    // a second; 0 tries once. Other failures end the search at once.
    static constexpr uint32_t kDefaultOpenBudgetMs = 120000;
    void setOpenBudget(uint32_t ms) { openBudgetMs_ = ms; }
    uint32_t openBudget() const { return openBudgetMs_; }

    int32_t fStatus() const { return status_.load(); }
    bool fIsSetup() const { return isSetup_; }
    const std::shared_ptr<Printer> &fPrinter() const { return printer_; }
    const APSearchEntry *fAPData() const { return apData_.empty() ? nullptr : apData_.data(); }
    uint32_t fAPNum() const { return apNum_; }

    // ---- class operations: a search result without a window ----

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

private:
    void searchAPs();
    void searchAPsComplete(const std::string &object);
    int32_t openSession(bool comingBack);
    int32_t switchWirelessOn();
    int32_t waitForUSB();
    int32_t waitForReady();
    void closeSession();
    // Sleeps `ms`, ending early on this object's cancel or the process-wide
    // one; false when cancelled.
    bool pause(int ms);
    bool cancelled();

    std::atomic<int32_t> status_{0};
    bool isSetup_ = false;
    std::shared_ptr<Printer> printer_;
    std::vector<APSearchEntry> apData_;
    uint32_t apNum_ = 0;

    std::mutex lock_;  // guards context_ and cancelled_ against cancel()
    NCCContext *context_ = nullptr;
    bool cancelled_ = false;
    int wakeFd_ = -1;  // readable once cancel() was called
    uint32_t openBudgetMs_ = kDefaultOpenBudgetMs;
    std::atomic<bool> searching_{false};  // a modal run of this object is up
    std::atomic<bool> done_{false};       // its worker has finished
    uint64_t observer_ = 0;
};

}  // namespace qx
