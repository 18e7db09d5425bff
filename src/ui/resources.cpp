#include <qxnet/resources.h>

#include <mutex>
#include <string>

namespace qx {
namespace {

std::mutex gLock;
std::function<std::string(std::string_view)> gProvider;

}  // namespace

void setLocalizedTextProvider(std::function<std::string(std::string_view)> provider) {
    std::lock_guard lock(gLock);
    gProvider = std::move(provider);
}

std::string localizedString(std::string_view key) {
    std::function<std::string(std::string_view)> p;
    {
        std::lock_guard lock(gLock);
        p = gProvider;
    }
    return p ? p(key) : std::string();
}

}  // namespace qx

extern "C" void qxnet_set_localized_text_provider(qxLocalizedTextProvider provider, void *userData) {
    if (!provider) {
        qx::setLocalizedTextProvider(nullptr);
        return;
    }
    qx::setLocalizedTextProvider([provider, userData](std::string_view key) {
        std::string k(key);
        const char *text = provider(k.c_str(), userData);
        return text ? std::string(text) : std::string();
    });
}
