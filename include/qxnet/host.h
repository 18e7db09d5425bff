// SPDX-License-Identifier: Apache-2.0
/* qxnet — the computer's own Wi-Fi: SSID lists, known networks, security
 * classes and stored passwords. */
#ifndef QXNET_HOST_H
#define QXNET_HOST_H

#include <stdbool.h>
#include <stdint.h>
#include <qxnet/export.h>

QXNET_BEGIN_DECLS

/* Security classes of securityModefromCoreWLAN. */
enum {
    kHostSecurityUnknown = 0,
    kHostSecurityOpen = 1,
    kHostSecurityWEP = 2,
    kHostSecurityWPA = 3
};

/* Appends the SSID every Wi-Fi interface is joined to (each once) to the
 * packed SSID list `list` (may be NULL); `size` and `count` are updated.
 * Returns the list, possibly moved; release it with disposeSSIDList. */
QXNET_API char *getAllHostSSIDfromAirport(char *list, uint32_t *size, uint32_t *count);

/* The system-wide known-network file of older hosts. This host keeps its
 * known networks with the Wi-Fi interfaces (getPrefferedSSIDs): always NULL,
 * with `size` and `count` set to 0. */
QXNET_API char *getAllArrayfromAirPortPreferences(uint32_t *size, uint32_t *count);

/* Every remembered SSID of every Wi-Fi interface, as a packed SSID list
 * (an SSID can appear once per interface); a list with `size` 0 when nothing
 * was joined before or there is no Wi-Fi. NULL only when memory ran out.
 * Release with disposeSSIDList. */
QXNET_API char *getPrefferedSSIDs(uint32_t *size, uint32_t *count);

/* True when the remembered network `ssid` uses WPA (security class 3). */
QXNET_API bool isWPAfromAirPortPreferences(const char *ssid);

/* Security class (kHostSecurity*) of the remembered network `ssid`; the last
 * interface that remembers it decides; 0 when none does. */
QXNET_API int securityModefromCoreWLAN(const char *ssid);

/* The stored Wi-Fi password of `ssid` (a new text released with free()), or
 * NULL. `remember` is the caller's choice and does not change the lookup. */
QXNET_API char *copyPasswordFromKeychain(const char *ssid, bool remember);

QXNET_END_DECLS

#endif
