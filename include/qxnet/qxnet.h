// SPDX-License-Identifier: Apache-2.0
/* qxnet — network setup of Vorel QX printers. Includes every public header. */
#ifndef QXNET_QXNET_H
#define QXNET_QXNET_H

#include <qxnet/export.h>
#include <qxnet/status.h>
#include <qxnet/constants.h>
#include <qxnet/params.h>
#include <qxnet/records.h>
#include <qxnet/util.h>
#include <qxnet/tagdoc.h>
#include <qxnet/usb.h>
#include <qxnet/tmlx.h>
#include <qxnet/ncc.h>
#include <qxnet/discovery.h>
#include <qxnet/wireless.h>
#include <qxnet/host.h>
#include <qxnet/resources.h>

#endif
