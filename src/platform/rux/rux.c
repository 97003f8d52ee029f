/* Ring-buffer client: one TCP connection per handle, one request at a time,
 * every step bounded by the process-wide timeout so that a slow or silent
 * server cannot hold a caller. */
#define _GNU_SOURCE
#include "rux.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "basekit.h"
#include "rux_wire.h"

typedef struct RuxConn {
    char *name;
    struct sockaddr_in addr;
    int fd; /* -1 while disconnected: the next request reconnects */
    uint32_t seq;
    RingStatus status;
    RingSource *sources;
    RingClient *clients;
} RuxConn;

static pthread_mutex_t conn_lock = PTHREAD_MUTEX_INITIALIZER;
static RuxConn **conns = NULL;
static int conn_slots = 0;
static double rux_timeout = RUX_DEFAULT_TIMEOUT;
/* While interrupts > 0 every wait fails at once. The pipe's read end is
 * readable for as long: each wait polls it beside its socket, so that a
 * wait under way wakes at once too. Made with the first wait, kept for the
 * process. */
static int interrupts = 0;
static int wake_fds[2] = {-1, -1};

static double monotonic_now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double ring_set_timeout(double seconds)
{
    pthread_mutex_lock(&conn_lock);
    double old = rux_timeout;
    rux_timeout = (seconds > 0 && isfinite(seconds)) ? seconds : RUX_DEFAULT_TIMEOUT;
    pthread_mutex_unlock(&conn_lock);
    return old;
}

static double current_timeout(void)
{
    pthread_mutex_lock(&conn_lock);
    double t = rux_timeout;
    pthread_mutex_unlock(&conn_lock);
    return t;
}

double ring_size_bytes(int ringSize)
{
    uint32_t code = (uint32_t)ringSize;
    return ldexp((double)(code >> 8), (int)(code & 0xffu));
}

int ring_size_encode(double bytes)
{
    if (!(bytes > 0)) return 0;
    int exponent = 0;
    double mantissa = ceil(bytes);
    while (mantissa >= 16777216.0 && exponent < 255) {
        exponent++;
        mantissa = ceil(ldexp(bytes, -exponent));
    }
    if (mantissa >= 16777216.0) mantissa = 16777215.0;
    return (int)(((uint32_t)mantissa << 8) | (uint32_t)exponent);
}

/* A host name being looked up. The lookup runs in a detached thread of its
 * own, so that the caller can give up on it (time-out, ring_interrupt)
 * while the system resolver still waits for a name server that does not
 * answer: that thread then holds nothing of the caller's. The caller and
 * the thread each hold a reference; the last to let go frees the record. */
typedef struct Resolution {
    atomic_int refs;
    atomic_int done;   /* 1 once rc and addr are set */
    int done_fd;       /* eventfd, readable once done */
    int rc;            /* getaddrinfo's result */
    struct in_addr addr;
    char host[256];
} Resolution;

static void resolution_release(Resolution *r)
{
    if (atomic_fetch_sub_explicit(&r->refs, 1, memory_order_acq_rel) == 1) {
        close(r->done_fd);
        free(r);
    }
}

static int lookup_host(const char *host, struct in_addr *addr)
{
    struct addrinfo hints, *res = NULL;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    int rc = getaddrinfo(host, NULL, &hints, &res);
    if (rc == 0 && res == NULL) rc = EAI_NONAME;
    if (rc == 0) *addr = ((struct sockaddr_in *)res->ai_addr)->sin_addr;
    if (res) freeaddrinfo(res);
    return rc;
}

static void *resolution_run(void *arg)
{
    Resolution *r = arg;
    r->rc = lookup_host(r->host, &r->addr);
    atomic_store_explicit(&r->done, 1, memory_order_release);
    uint64_t one = 1;
    ssize_t n = write(r->done_fd, &one, sizeof(one));
    (void)n;
    resolution_release(r);
    return NULL;
}

static int wait_fd(int fd, short events, double deadline);
static int wake_fd(void);

/* The IPv4 address of a host: a dotted quad at once, a name by the system
 * resolver within the time-out. 0, or -1 with a message queued. */
static int resolve_host(const char *host, struct in_addr *addr, double deadline)
{
    if (inet_pton(AF_INET, host, addr) == 1) return 0;
    /* A cancelled open starts no lookup: its thread would only add to
     * those a name server that does not answer already holds. */
    if (wake_fd() == -2) {
        log_message(0, "ring_open: interrupted resolving host '%s'\n", host);
        return -1;
    }
    int rc = EAI_SYSTEM;
    int waited = 1;
    Resolution *r = calloc(1, sizeof(*r));
    if (r != NULL) {
        atomic_init(&r->refs, 2);
        atomic_init(&r->done, 0);
        snprintf(r->host, sizeof(r->host), "%s", host);
        r->done_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    pthread_t thread;
    pthread_attr_t attr;
    int started = 0;
    if (r != NULL && r->done_fd >= 0 && pthread_attr_init(&attr) == 0) {
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&thread, &attr, resolution_run, r) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        /* No thread to spare: look the name up here. */
        if (r != NULL) {
            if (r->done_fd >= 0) close(r->done_fd);
            free(r);
        }
        rc = lookup_host(host, addr);
    } else {
        waited = wait_fd(r->done_fd, POLLIN, deadline);
        if (atomic_load_explicit(&r->done, memory_order_acquire)) {
            rc = r->rc;
            *addr = r->addr;
            waited = 1;
        }
        resolution_release(r);
    }
    if (waited == -2) {
        log_message(0, "ring_open: interrupted resolving host '%s'\n", host);
        return -1;
    }
    if (waited == 0) {
        log_message(0, "ring_open: timed out resolving host '%s'\n", host);
        return -1;
    }
    if (waited < 0) {
        log_message(1, "ring_open: poll() error resolving host '%s'\n", host);
        return -1;
    }
    if (rc != 0) {
        log_message(0, "ring_open: cannot resolve host '%s' (%s)\n", host, gai_strerror(rc));
        return -1;
    }
    return 0;
}

/* Splits "host:port", ":port" or "host" and resolves it to an IPv4 address. */
static int parse_name(const char *name, struct sockaddr_in *addr)
{
    char host[256];
    long port = RUX_DEFAULT_PORT;
    const char *colon = strrchr(name, ':');
    size_t hostlen = colon ? (size_t)(colon - name) : strlen(name);
    if (hostlen >= sizeof(host)) {
        log_message(0, "ring_open: host name too long in '%.64s...'\n", name);
        return -1;
    }
    memcpy(host, name, hostlen);
    host[hostlen] = '\0';
    if (colon) {
        char *end = NULL;
        errno = 0;
        port = strtol(colon + 1, &end, 10);
        if (colon[1] == '\0' || *end != '\0' || errno != 0 || port < 1 || port > 65535) {
            log_message(0, "ring_open: bad port in '%s'\n", name);
            return -1;
        }
    }
    if (host[0] == '\0') strcpy(host, "127.0.0.1");

    memset(addr, 0, sizeof(*addr));
    addr->sin_family = AF_INET;
    addr->sin_port = htons((uint16_t)port);
    return resolve_host(host, &addr->sin_addr, monotonic_now() + current_timeout());
}

void ring_interrupt(void)
{
    pthread_mutex_lock(&conn_lock);
    if (interrupts++ == 0 && wake_fds[1] >= 0) {
        ssize_t n = write(wake_fds[1], "x", 1);
        (void)n;
    }
    pthread_mutex_unlock(&conn_lock);
}

void ring_resume(void)
{
    pthread_mutex_lock(&conn_lock);
    if (interrupts > 0 && --interrupts == 0 && wake_fds[0] >= 0) {
        char buf[16];
        while (read(wake_fds[0], buf, sizeof(buf)) > 0) {
        }
    }
    pthread_mutex_unlock(&conn_lock);
}

/* The read end of the wake-up pipe (-1 when none could be made: waits then
 * end only by their deadline), or -2 while interrupted. */
static int wake_fd(void)
{
    pthread_mutex_lock(&conn_lock);
    if (wake_fds[0] < 0 && pipe2(wake_fds, O_CLOEXEC | O_NONBLOCK) != 0) wake_fds[0] = wake_fds[1] = -1;
    int fd = interrupts > 0 ? -2 : wake_fds[0];
    pthread_mutex_unlock(&conn_lock);
    return fd;
}

/* Waits until fd is ready for events or the deadline passed: 1 ready, 0
 * timed out, -1 error, -2 interrupted (ring_interrupt). */
static int wait_fd(int fd, short events, double deadline)
{
    for (;;) {
        int wake = wake_fd();
        if (wake == -2) return -2;
        double left = deadline - monotonic_now();
        if (left <= 0) return 0;
        struct pollfd p[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
        int ms = (int)ceil(left * 1000.0);
        int rc = poll(p, wake >= 0 ? 2 : 1, ms);
        if (rc > 0 && p[0].revents != 0) return 1;
        if (rc >= 0) continue; /* timed out or woken: checked above */
        if (errno == EINTR) continue;
        return -1;
    }
}

static int connect_conn(RuxConn *c, double deadline, const char *who)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        log_message(1, "%s: socket() error for '%s'\n", who, c->name);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    if (connect(fd, (struct sockaddr *)&c->addr, sizeof(c->addr)) != 0) {
        if (errno != EINPROGRESS) {
            log_message(1, "%s: cannot connect to '%s'\n", who, c->name);
            close(fd);
            return -1;
        }
        int rc = wait_fd(fd, POLLOUT, deadline);
        int err = 0;
        socklen_t len = sizeof(err);
        if (rc == 1) getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (rc != 1 || err != 0) {
            if (rc == 0)
                log_message(0, "%s: timed out connecting to '%s'\n", who, c->name);
            else if (rc == -2)
                log_message(0, "%s: interrupted connecting to '%s'\n", who, c->name);
            else {
                errno = err;
                log_message(1, "%s: cannot connect to '%s'\n", who, c->name);
            }
            close(fd);
            return -1;
        }
    }
    c->fd = fd;
    return 0;
}

static void drop_conn(RuxConn *c)
{
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
}

/* Sends or receives exactly len bytes before the deadline; 0 or -1 (message
 * queued, connection dropped). */
static int io_all(RuxConn *c, void *buf, size_t len, int sending, double deadline, const char *who)
{
    unsigned char *p = buf;
    while (len > 0) {
        int rc = wait_fd(c->fd, sending ? POLLOUT : POLLIN, deadline);
        if (rc == 0) {
            log_message(0, "%s: timed out waiting for '%s'\n", who, c->name);
            drop_conn(c);
            return -1;
        }
        if (rc == -2) {
            log_message(0, "%s: interrupted waiting for '%s'\n", who, c->name);
            drop_conn(c);
            return -1;
        }
        if (rc < 0) {
            log_message(1, "%s: poll() error on '%s'\n", who, c->name);
            drop_conn(c);
            return -1;
        }
        ssize_t n = sending ? send(c->fd, p, len, MSG_NOSIGNAL) : recv(c->fd, p, len, 0);
        if (n == 0 && !sending) {
            log_message(0, "%s: '%s' closed the connection\n", who, c->name);
            drop_conn(c);
            return -1;
        }
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
            log_message(1, "%s: %s() error on '%s'\n", who, sending ? "send" : "recv", c->name);
            drop_conn(c);
            return -1;
        }
        p += n;
        len -= (size_t)n;
    }
    return 0;
}

/* One request and its reply. On success *body holds count × record_size
 * bytes (malloc'd; NULL when empty) and *hdr the checked header. */
static int do_request(RuxConn *c, uint32_t kind, size_t record_size, const char *who, RuxWireReply *hdr,
                      void **body)
{
    double deadline = monotonic_now() + current_timeout();
    *body = NULL;
    if (c->fd < 0 && connect_conn(c, deadline, who) != 0) return -1;

    RuxWireRequest req = {RUX_WIRE_REQUEST_MAGIC, kind, ++c->seq, 0};
    if (io_all(c, &req, sizeof(req), 1, deadline, who) != 0) return -1;
    if (io_all(c, hdr, sizeof(*hdr), 0, deadline, who) != 0) return -1;
    if (hdr->magic != RUX_WIRE_REPLY_MAGIC || hdr->kind != kind || hdr->seq != req.seq) {
        log_message(0, "%s: unexpected reply from '%s'\n", who, c->name);
        drop_conn(c);
        return -1;
    }
    if (hdr->status != 0) {
        /* A refusal carries a short text; the stream stays in step. */
        char msg[RUX_WIRE_MAX_MESSAGE + 1];
        if (hdr->record_size != 1 || hdr->count > RUX_WIRE_MAX_MESSAGE) {
            log_message(0, "%s: malformed refusal from '%s'\n", who, c->name);
            drop_conn(c);
            return -1;
        }
        if (io_all(c, msg, hdr->count, 0, deadline, who) != 0) return -1;
        msg[hdr->count] = '\0';
        log_message(0, "%s: '%s' refused the request (%d: %s)\n", who, c->name, hdr->status, msg);
        return -1;
    }
    if (hdr->record_size != record_size) {
        log_message(0, "%s: '%s' sent records of %u bytes, expected %zu\n", who, c->name, hdr->record_size,
                    record_size);
        drop_conn(c);
        return -1;
    }
    if (hdr->count > RUX_WIRE_MAX_BODY / record_size) {
        log_message(0, "%s: '%s' announced %u records, more than accepted\n", who, c->name, hdr->count);
        drop_conn(c);
        return -1;
    }
    size_t len = (size_t)hdr->count * record_size;
    if (len == 0) return 0;
    void *buf = malloc(len);
    if (buf == NULL) {
        log_message(1, "%s: malloc(%zu) error\n", who, len);
        drop_conn(c);
        return -1;
    }
    if (io_all(c, buf, len, 0, deadline, who) != 0) {
        free(buf);
        return -1;
    }
    *body = buf;
    return 0;
}

/* Every text field ends inside its own bytes, whatever the server sent. */
#define TERMINATE(field) ((field)[sizeof(field) - 1] = '\0')

static void terminate_status(RingStatus *s)
{
    TERMINATE(s->hostDirectory);
    TERMINATE(s->user);
    TERMINATE(s->version);
}

static void terminate_source(RingSource *s) { TERMINATE(s->name); }

static void terminate_client(RingClient *c)
{
    TERMINATE(c->select);
    TERMINATE(c->reject);
    TERMINATE(c->who);
    TERMINATE(c->hostName);
    TERMINATE(c->command);
    TERMINATE(c->perm);
}

static RuxConn *find_conn(int handle)
{
    RuxConn *c = NULL;
    pthread_mutex_lock(&conn_lock);
    if (handle >= 0 && handle < conn_slots) c = conns[handle];
    pthread_mutex_unlock(&conn_lock);
    return c;
}

int ring_open(const char *name, const char *mode)
{
    if (name == NULL || name[0] == '\0') {
        log_message(0, "ring_open: empty server name\n");
        return -1;
    }
    if (mode == NULL || strcmp(mode, "r") != 0) {
        log_message(0, "ring_open: unsupported mode '%s'\n", mode ? mode : "(null)");
        return -1;
    }
    RuxConn *c = calloc(1, sizeof(*c));
    if (c == NULL) {
        log_message(1, "ring_open: malloc error\n");
        return -1;
    }
    c->fd = -1;
    c->name = strdup(name);
    if (c->name == NULL || parse_name(name, &c->addr) != 0 ||
        connect_conn(c, monotonic_now() + current_timeout(), "ring_open") != 0) {
        free(c->name);
        free(c);
        return -1;
    }

    pthread_mutex_lock(&conn_lock);
    int handle = -1;
    for (int i = 0; i < conn_slots; i++)
        if (conns[i] == NULL) {
            handle = i;
            break;
        }
    if (handle < 0) {
        int slots = conn_slots ? conn_slots * 2 : 8;
        RuxConn **grown = realloc(conns, (size_t)slots * sizeof(*grown));
        if (grown != NULL) {
            for (int i = conn_slots; i < slots; i++) grown[i] = NULL;
            conns = grown;
            handle = conn_slots;
            conn_slots = slots;
        }
    }
    if (handle >= 0) conns[handle] = c;
    pthread_mutex_unlock(&conn_lock);
    if (handle < 0) {
        log_message(1, "ring_open: malloc error\n");
        drop_conn(c);
        free(c->name);
        free(c);
    }
    return handle;
}

int ring_close(int handle)
{
    RuxConn *c = NULL;
    pthread_mutex_lock(&conn_lock);
    if (handle >= 0 && handle < conn_slots) {
        c = conns[handle];
        conns[handle] = NULL;
    }
    pthread_mutex_unlock(&conn_lock);
    if (c == NULL) {
        log_message(0, "ring_close: unknown handle %d\n", handle);
        return -1;
    }
    drop_conn(c);
    free(c->sources);
    free(c->clients);
    free(c->name);
    free(c);
    return 0;
}

int ring_status(int handle, RingStatus **status)
{
    RuxConn *c = find_conn(handle);
    if (c == NULL || status == NULL) {
        log_message(0, "ring_status: unknown handle %d\n", handle);
        return -1;
    }
    RuxWireReply hdr;
    void *body;
    if (do_request(c, RUX_WIRE_STATUS, sizeof(RingStatus), "ring_status", &hdr, &body) != 0) return -1;
    if (hdr.count != 1) {
        log_message(0, "ring_status: '%s' sent %u summaries, expected 1\n", c->name, hdr.count);
        free(body);
        return -1;
    }
    memcpy(&c->status, body, sizeof(RingStatus));
    free(body);
    terminate_status(&c->status);
    *status = &c->status;
    return 0;
}

int ring_sources(int handle, double *when, RingSource **sources, int *count)
{
    RuxConn *c = find_conn(handle);
    if (c == NULL || when == NULL || sources == NULL || count == NULL) {
        log_message(0, "ring_sources: unknown handle %d\n", handle);
        return -1;
    }
    RuxWireReply hdr;
    void *body;
    if (do_request(c, RUX_WIRE_SOURCES, sizeof(RingSource), "ring_sources", &hdr, &body) != 0) return -1;
    free(c->sources);
    c->sources = body;
    for (uint32_t i = 0; i < hdr.count; i++) terminate_source(&c->sources[i]);
    *when = hdr.when;
    *sources = c->sources;
    *count = (int)hdr.count;
    return 0;
}

int ring_clients(int handle, double *when, RingClient **clients, int *count)
{
    RuxConn *c = find_conn(handle);
    if (c == NULL || when == NULL || clients == NULL || count == NULL) {
        log_message(0, "ring_clients: unknown handle %d\n", handle);
        return -1;
    }
    RuxWireReply hdr;
    void *body;
    if (do_request(c, RUX_WIRE_CLIENTS, sizeof(RingClient), "ring_clients", &hdr, &body) != 0) return -1;
    free(c->clients);
    c->clients = body;
    for (uint32_t i = 0; i < hdr.count; i++) terminate_client(&c->clients[i]);
    *when = hdr.when;
    *clients = c->clients;
    *count = (int)hdr.count;
    return 0;
}
