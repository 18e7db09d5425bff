// SPDX-License-Identifier: Apache-2.0
/* qxnet — symbol visibility and C linkage helpers. */
#ifndef QXNET_EXPORT_H
#define QXNET_EXPORT_H

#if defined(QXNET_BUILDING) && defined(__GNUC__)
#define QXNET_API __attribute__((visibility("default")))
#elif defined(__GNUC__)
#define QXNET_API __attribute__((visibility("default")))
#else
#define QXNET_API
#endif

#ifdef __cplusplus
#define QXNET_BEGIN_DECLS extern "C" {
#define QXNET_END_DECLS }
#else
#define QXNET_BEGIN_DECLS
#define QXNET_END_DECLS
#endif

/* C11 and C++ static assertion with one spelling. */
#ifdef __cplusplus
#define QXNET_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define QXNET_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#endif
