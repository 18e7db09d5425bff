// SPDX-License-Identifier: Apache-2.0
/* Preloaded into the ippeveprinter the simulator starts beside a printer:
 * answers its Avahi client calls without a daemon, so it announces nothing
 * on any network and needs no bus; and lets it serve an IPv4 address alone
 * (its IPv6 listener goes to the loopback address ::1, on a free port). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/socket.h>

#include <cups/http.h>

static http_addrlist_t *fallback;

http_addrlist_t *httpAddrGetList(const char *hostname, int family, const char *service) {
    static http_addrlist_t *(*real)(const char *, int, const char *);
    if (!real) real = (http_addrlist_t * (*)(const char *, int, const char *)) dlsym(RTLD_NEXT, "httpAddrGetList");
    http_addrlist_t *list = real(hostname, family, service);
    if (!list && family == AF_INET6) list = fallback = real("::1", AF_INET6, "0");
    return list;
}

/* The loopback listener takes any free port: it never meets a cupsd on [::1]:631. */
int httpAddrListen(http_addr_t *addr, int port) {
    static int (*real)(http_addr_t *, int);
    if (!real) real = (int (*)(http_addr_t *, int))dlsym(RTLD_NEXT, "httpAddrListen");
    return real(addr, fallback && addr == &fallback->addr ? 0 : port);
}

typedef struct Stub { int unused; } Stub;
static Stub client, poll_obj, group;

void *avahi_threaded_poll_new(void) { return &poll_obj; }
const void *avahi_threaded_poll_get(void *p) { (void)p; return &poll_obj; }
int avahi_threaded_poll_start(void *p) { (void)p; return 0; }
void avahi_threaded_poll_lock(void *p) { (void)p; }
void avahi_threaded_poll_unlock(void *p) { (void)p; }
void avahi_threaded_poll_stop(void *p) { (void)p; }
void avahi_threaded_poll_free(void *p) { (void)p; }

void *avahi_client_new(const void *poll, int flags, void *cb, void *data, int *error) {
    (void)poll; (void)flags; (void)cb; (void)data;
    if (error) *error = 0;
    return &client;
}
void avahi_client_free(void *c) { (void)c; }
int avahi_client_errno(void *c) { (void)c; return 0; }
const char *avahi_client_get_host_name_fqdn(void *c) { (void)c; return "printer.local"; }

void *avahi_entry_group_new(void *c, void *cb, void *data) { (void)c; (void)cb; (void)data; return &group; }
int avahi_entry_group_free(void *g) { (void)g; return 0; }
int avahi_entry_group_commit(void *g) { (void)g; return 0; }
int avahi_entry_group_reset(void *g) { (void)g; return 0; }
int avahi_entry_group_add_service_strlst(void *g, int i, int p, int f, const char *n, const char *t, const char *d,
                                         const char *h, unsigned short port, void *txt) {
    (void)g; (void)i; (void)p; (void)f; (void)n; (void)t; (void)d; (void)h; (void)port; (void)txt;
    return 0;
}
int avahi_entry_group_add_service_subtype(void *g, int i, int p, int f, const char *n, const char *t, const char *d,
                                          const char *s) {
    (void)g; (void)i; (void)p; (void)f; (void)n; (void)t; (void)d; (void)s;
    return 0;
}
