// SPDX-License-Identifier: Apache-2.0
#include <qxnet/resources.h>

#include <libintl.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#ifndef QXNET_LOCALEDIR
// Fallback when the build sets no directory; the environment variable of the same name overrides
// either at run time.
#define QXNET_LOCALEDIR "/usr/share/locale"
#endif

// Marks a message ID for xgettext (po/qxnet.pot).
#define N_(text) text

namespace qx {
namespace {

// Guards gProvider, which may be replaced on one thread while another looks up a text.
std::mutex gLock;
std::function<std::string(std::string_view)> gProvider;

// The library's own English texts, the gettext message IDs of domain
// "qxnet": a host without a provider gets these, translated when the
// user's language has a catalogue.
// The message of the communication errors a host reports (13002 ...).
constexpr const char *kHostCommErr = N_("The computer could not reach the printer. Check its connection.");

// Built on first use and not changed afterwards, so it is read without a lock. std::less<> allows
// a lookup by string_view without building a std::string. The values are the untranslated message
// IDs, so changing a text here also detaches it from its existing translations.
const std::map<std::string, const char *, std::less<>> &englishTable() {
    static const std::map<std::string, const char *, std::less<>> table = {
        {"Localize_WEP", N_("WEP")},
        {"Localize_WPA", N_("WPA")},
        {"Localize_WPA2", N_("WPA2")},
        {"Localize_MIX", N_("WPA/WPA2")},
        {"Localize_None", N_("None")},
        {"Localize_Search_2", N_("Searching for wireless networks…")},
        {"Localize_Alert_7", N_("No wireless network found")},
        {"Localize_Alert_8",
         N_("The printer sees no wireless network. Check that your access point is switched on and "
            "within reach of the printer, then search again.")},
        {"Localize_OK", N_("OK")},
        {"LocalizeComErr", N_("Communication error")},
        {"LocalizeErr_13002", kHostCommErr},
        {"LocalizeErr_13003", kHostCommErr},
        {"LocalizeErr_13004", kHostCommErr},
        {"LocalizeErr_13005", kHostCommErr},
        {"LocalizeErr_13006", N_("The connection to the printer could not be opened. Check that the "
                                 "printer is switched on and connected.")},
        {"LocalizeErr_13007", N_("The printer's USB connection is in use by another program. Close it and "
                                 "try again.")},
        {"LocalizeErr_13008", N_("The printer did not answer. Check that it is switched on and connected, "
                                 "then try again.")},
        {"LocalizeErr_13009", N_("The printer did not accept the new network settings.")},
        {"LocalizeErr_13010", N_("The printer's settings could not be read back after the change.")},
        {"LocalizeErr_13011", N_("The printer is busy: another computer is configuring it. Try again when "
                                 "it has finished.")},
        {"LocalizeErr_13013", kHostCommErr},
    };
    return table;
}

// Gives an empty string for a key that is not in the table.
std::string defaultText(std::string_view key) {
    static std::once_flag bound;
    std::call_once(bound, [] {
        // QXNET_LOCALEDIR: the catalogues of a build tree (build/locale).
        const char *dir = std::getenv("QXNET_LOCALEDIR");
        // An empty variable counts as unset. The environment is read once, at the first lookup, so
        // later changes have no effect.
        bindtextdomain("qxnet", dir && *dir ? dir : QXNET_LOCALEDIR);
        // Makes gettext return UTF-8 whatever character set the locale uses, in line with the
        // table's own texts.
        bind_textdomain_codeset("qxnet", "UTF-8");
    });
    const auto &table = englishTable();
    auto it = table.find(key);
    // dgettext returns the message ID itself when there is no translation, which here is the
    // English text.
    return it == table.end() ? std::string() : std::string(dgettext("qxnet", it->second));
}

}  // namespace

// An empty function removes the provider, and lookups go back to the library's own texts.
void setLocalizedTextProvider(std::function<std::string(std::string_view)> provider) {
    std::lock_guard lock(gLock);
    gProvider = std::move(provider);
}

std::string localizedString(std::string_view key) {
    std::function<std::string(std::string_view)> p;
    {
        std::lock_guard lock(gLock);
        // Copied so that the provider runs without the lock: it may itself call localizedString or
        // replace the provider, and the copy stays valid if another thread does so meanwhile.
        p = gProvider;
    }
    if (p) {
        std::string text = p(key);
        // An empty answer means the provider has no text for the key. If it returns "" for
        // "Localize_OK", the result is "OK" or its translation.
        if (!text.empty()) return text;
    }
    return defaultText(key);
}

// Skips both the provider and gettext, so the result is the same in every language; an unknown key
// gives an empty string.
std::string englishString(std::string_view key) {
    const auto &table = englishTable();
    auto it = table.find(key);
    return it == table.end() ? std::string() : std::string(it->second);
}

}  // namespace qx

extern "C" void qxnet_set_localized_text_provider(qxLocalizedTextProvider provider, void *userData) {
    // Handled apart, because a lambda around a null pointer would count as a set provider and be
    // called.
    if (!provider) {
        qx::setLocalizedTextProvider(nullptr);
        return;
    }
    // userData is kept as a bare pointer: it must stay valid while the provider is set and until
    // calls already under way have finished.
    qx::setLocalizedTextProvider([provider, userData](std::string_view key) {
        // A string_view need not end in a zero byte, which the C callback relies on.
        std::string k(key);
        const char *text = provider(k.c_str(), userData);
        // The text is copied at once and not freed, so it remains the host's. Null becomes an
        // empty string, which makes localizedString fall back to the library's text.
        return text ? std::string(text) : std::string();
    });
}
