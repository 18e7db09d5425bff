// SPDX-License-Identifier: Apache-2.0
/* qxnet — what the library takes from its host application: localized texts. */
#ifndef QXNET_RESOURCES_H
#define QXNET_RESOURCES_H

#include <qxnet/export.h>

QXNET_BEGIN_DECLS

/* Answers the text for `key`, or NULL when the host has none (the library's
 * own text is used then). The returned text must stay valid until the
 * provider is replaced. */
typedef const char *(*qxLocalizedTextProvider)(const char *key, void *userData);

/* Installs the host's provider; NULL removes it. */
QXNET_API void qxnet_set_localized_text_provider(qxLocalizedTextProvider provider, void *userData);

QXNET_END_DECLS

#ifdef __cplusplus
#include <functional>
#include <string>
#include <string_view>

namespace qx {

// A C++ provider; an empty function removes it. An empty answer means the
// host has no text for the key.
QXNET_API void setLocalizedTextProvider(std::function<std::string(std::string_view key)> provider);
// The text for `key`: the host's, else the library's own English text
// translated through gettext domain "qxnet", else "" (never fails).
QXNET_API std::string localizedString(std::string_view key);
// The library's own English text for `key` (the gettext message ID), or "".
QXNET_API std::string englishString(std::string_view key);

}  // namespace qx
#endif

#endif
