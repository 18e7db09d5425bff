// SPDX-License-Identifier: Apache-2.0
/* qxnet — constants shared by the library and the printer simulator. */
#ifndef QXNET_CONSTANTS_H
#define QXNET_CONSTANTS_H

/* USB vendor ID of the printers the library lists. */
#define kMakerVendorID 0x5158
/* One-byte mask of the secure forms of passwords and keys in documents. */
#define kSecureMask 0x5A

#endif
