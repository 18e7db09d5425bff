// SPDX-License-Identifier: Apache-2.0
#include <qxnet/util.h>

extern "C" const char *qxnet_version(void) { return QXNET_VERSION; }
