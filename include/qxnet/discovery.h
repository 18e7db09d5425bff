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
 * belongs to the caller, who frees it with free(). */
QXNET_API int32_t MakePrinterList(targetList **list, uint32_t searchFlags, bool getNCCInfo,
                                  bool getDeviceID, bool keepDeviceID,
                                  MakePrinterListCallback callback, void *userData,
                                  uint32_t broadcastNumber);

/* qxnet extension: the same list, with the network part found by unicast to
 * `addresses` (host-order IPv4) instead of a broadcast; see
 * TMLXGetPrinterListUC. kSearchNetwork in `searchFlags` selects it. */
QXNET_API int32_t MakePrinterListUC(targetList **list, uint32_t searchFlags,
                                    const uint32_t *addresses, uint32_t addressCount,
                                    bool getNCCInfo, bool getDeviceID, bool keepDeviceID,
                                    MakePrinterListCallback callback, void *userData,
                                    uint32_t sendCount);

/* Cancels a running network search from any thread; always 0. */
QXNET_API int32_t MakePrinterList_Cancel(void);

/* Frees a list made by MakePrinterList; NULL is accepted. */
QXNET_API void DisposePrinterList(targetList *list);

/* True when a USB entry and a network entry are the same printer: one of the
 * USB entry's interface sections carries the network entry's MAC address. */
QXNET_API bool is_sameTarget(const targetRec *usbEntry, const targetRec *networkEntry);

QXNET_END_DECLS

#endif
