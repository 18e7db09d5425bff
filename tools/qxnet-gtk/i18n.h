// SPDX-License-Identifier: Apache-2.0
// The application's translatable texts: _() for a message of the domain
// "qxnet-gtk", N_() for one marked only, and format() for printf-style
// messages with positional arguments (translations may reorder them).
#pragma once

#include <glib/gi18n.h>

#include <cstdarg>
#include <string>

namespace qxgtk {

inline std::string format(const char *fmt, ...) G_GNUC_PRINTF(1, 2);
inline std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *s = g_strdup_vprintf(fmt, ap);
    va_end(ap);
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace qxgtk
