// SPDX-License-Identifier: Apache-2.0
/* qxnet — the merged list of USB and network printers. */
#ifndef QXNET_DISCOVERY_H
#define QXNET_DISCOVERY_H

#include <stdbool.h>
#include <stdint.h>
#include <qxnet/export.h>
#include <qxnet/records.h>
#include <qxnet/tmlx.h>

QXNET_BEGIN_DECLS

/* MakePrinterList search flags. */
enum { kSearchUSB = 0x1, kSearchNetwork = 0x2 };

/* Called for each USB entry as it is added; a nonzero result ends the build. */
typedef int32_t (*MakePrinterListCallback)(void *userData, targetRec *entry);

/* The search context of a running network search, or NULL. */
QXNET_API extern TMLXContext *gTMLXContext;

/* Builds the list: USB printers first, then the network printers found by
 * broadcasting `broadcastNumber` requests per interface. On success `*list`
 * belongs to the caller, who frees it with free(). When more network
 * printers answered than the list holds (kTMLXPrinterMax), the list is stored
 * with the first of them and the result is kStatusListFull;
 * MakePrinterList_NetworkFound then tells how many answered. */
QXNET_API int32_t MakePrinterList(targetList **list, uint32_t searchFlags, bool getNCCInfo,
                                  bool getDeviceID, bool keepDeviceID,
                                  MakePrinterListCallback callback, void *userData,
                                  uint32_t broadcastNumber);

/* qxnet extension: a printer list with room for any number of entries, USB
 * entries first. Freed with DisposePrinterListEx. */
typedef struct targetListEx {
    uint32_t count;
    targetRec *targets; /* count entries */
} targetListEx;

/* qxnet extension: the same list, with the network part found by unicast to
 * `addresses` (host-order IPv4) instead of a broadcast; see
 * TMLXGetPrinterListUC. kSearchNetwork in `searchFlags` selects it. Every
 * printer that answered is listed. An entry passed to the callback is valid
 * during the call only. */
QXNET_API int32_t MakePrinterListUC(targetListEx **list, uint32_t searchFlags,
                                    const uint32_t *addresses, uint32_t addressCount,
                                    bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                                    MakePrinterListCallback callback, void *userData,
                                    uint32_t sendCount);

/* qxnet extension: the list of MakePrinterListUC handed to `entry` one
 * entry at a time, in list order, once the list is complete, instead of
 * being returned: each entry is valid during the call only. Until then the
 * network entries are kept packed (a few hundred bytes each instead of a
 * full record), so a list of a thousand detailed printers is never held as
 * full records. `index` counts from 0. A nonzero result of `entry` ends the
 * walk and is returned; `entry` may start another list. */
typedef int32_t (*MakePrinterListEntryCallback)(void *userData, const targetRec *entry, uint32_t index);
QXNET_API int32_t MakePrinterListUCEach(uint32_t searchFlags, const uint32_t *addresses,
                                        uint32_t addressCount, bool getNCCInfo, bool getDeviceID,
                                        bool keepDeviceID, MakePrinterListCallback callback,
                                        void *userData, uint32_t sendCount,
                                        MakePrinterListEntryCallback entry, void *entryData);

/* Cancels a running network search from any thread; always 0. While the
 * entries are being visited, it stops the visits not yet begun: those entries
 * stay in the list, marked `disable`. */
QXNET_API int32_t MakePrinterList_Cancel(void);

/* qxnet extension: how many network printers the list visits at once (device
 * ID and NCC information; USB printers are always visited one after another).
 * 0 restores the default (every printer of a list of up to that many at
 * once, their first requests paced as the unicast search paces its own); 1
 * visits them one after another; more than kMakePrinterListMaxWorkers counts
 * as that many. The list and its records do not depend on it. */
#define kMakePrinterListDefaultWorkers 1024
#define kMakePrinterListMaxWorkers 4096
QXNET_API void MakePrinterList_SetWorkers(uint32_t workers);

/* Frees a list made by MakePrinterList; NULL is accepted. */
QXNET_API void DisposePrinterList(targetList *list);
QXNET_API void DisposePrinterListEx(targetListEx *list);

/* qxnet extension: how many network printers the last MakePrinterList or
 * MakePrinterListUC on the calling thread found, also those left out. */
QXNET_API uint32_t MakePrinterList_NetworkFound(void);

/* True when a USB entry and a network entry are the same printer: one of the
 * USB entry's interface sections carries the network entry's MAC address. */
QXNET_API bool is_sameTarget(const targetRec *usbEntry, const targetRec *networkEntry);

QXNET_END_DECLS

#endif
