/* Client of a ring-buffer data server: open a server by name, ask it for
 * its summary status, its data sources and its connected clients.
 *
 * Replies are fixed-layout records in host byte order. The records a call
 * hands back belong to the handle: they stay valid until the next call of
 * the same kind on that handle, or until ring_close; callers never free
 * them. A handle may be used by one thread at a time; different handles
 * are independent. */
#ifndef PLATFORM_RUX_H
#define PLATFORM_RUX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Port used when a name gives only a host. */
#define RUX_DEFAULT_PORT 6510
/* Seconds a request may take (connecting, sending, waiting for and reading
 * the reply) before it fails; see ring_set_timeout. */
#define RUX_DEFAULT_TIMEOUT 5.0

#define RUX_HOSTDIR_SIZE 88
#define RUX_USER_SIZE 24
#define RUX_VERSION_SIZE 132
#define RUX_SOURCE_NAME_SIZE 68
#define RUX_SELECT_SIZE 100
#define RUX_WHO_SIZE 24
#define RUX_HOSTNAME_SIZE 112
#define RUX_COMMAND_SIZE 128
#define RUX_PERM_SIZE 4

/* Server summary (368 bytes). Texts end with a NUL inside their field. */
typedef struct RingStatus {
    int32_t ringSize;     /* encoded capacity: see ring_size_bytes */
    int32_t maxPackets;
    int32_t maxSources;
    int32_t numClients;
    int32_t numSources;
    char pad0[4];
    double started;
    double aux1;
    int32_t pid;
    uint32_t address;     /* IPv4, network byte order */
    int32_t port;
    int32_t opens;
    int32_t closes;
    int32_t rejections;
    int32_t errors;
    char hostDirectory[RUX_HOSTDIR_SIZE]; /* "host:directory" */
    float cpu;            /* fraction */
    float inPacketRate;
    float outPacketRate;
    float inByteRate;
    float outByteRate;
    float inStashRate;
    float outStashRate;
    float maxLag;         /* fraction */
    float aux2;
    int16_t aux3;
    uint8_t reaping;
    uint8_t stalled;
    char user[RUX_USER_SIZE];
    char version[RUX_VERSION_SIZE];
    double initialized;
    int32_t aux4;
    int32_t aux5;
} RingStatus;

/* One data source (104 bytes). */
typedef struct RingSource {
    double newest;
    double oldest;
    uint32_t bytes;
    uint32_t packets;
    char pad0[12];
    char name[RUX_SOURCE_NAME_SIZE];
} RingSource;

/* One connected client (568 bytes). */
typedef struct RingClient {
    double started;
    char pad0[8];
    int32_t pktid;
    char pad1[28];
    float lag;            /* fraction of the ring */
    char pad2[16];
    char select[RUX_SELECT_SIZE];
    char reject[RUX_SELECT_SIZE];
    uint32_t thread;
    uint32_t address;     /* IPv4, network byte order */
    char pad3[4];
    char who[RUX_WHO_SIZE];
    char hostName[RUX_HOSTNAME_SIZE];
    float cpu;            /* percent */
    float pktRate;
    float kbRate;
    char pad4[4];
    char command[RUX_COMMAND_SIZE];
    int32_t pid;
    char perm[RUX_PERM_SIZE];
} RingClient;

#ifdef __cplusplus
#define RUX_STATIC_ASSERT static_assert
#else
#define RUX_STATIC_ASSERT _Static_assert
#endif
#define RUX_AT(type, field, off, size)                                                          \
    RUX_STATIC_ASSERT(offsetof(type, field) == (off), #type "." #field " offset");              \
    RUX_STATIC_ASSERT(sizeof(((type *)0)->field) == (size), #type "." #field " size")

RUX_STATIC_ASSERT(sizeof(RingStatus) == 368, "RingStatus size");
RUX_AT(RingStatus, ringSize, 0, 4);
RUX_AT(RingStatus, maxPackets, 4, 4);
RUX_AT(RingStatus, maxSources, 8, 4);
RUX_AT(RingStatus, numClients, 12, 4);
RUX_AT(RingStatus, numSources, 16, 4);
RUX_AT(RingStatus, started, 24, 8);
RUX_AT(RingStatus, aux1, 32, 8);
RUX_AT(RingStatus, pid, 40, 4);
RUX_AT(RingStatus, address, 44, 4);
RUX_AT(RingStatus, port, 48, 4);
RUX_AT(RingStatus, opens, 52, 4);
RUX_AT(RingStatus, closes, 56, 4);
RUX_AT(RingStatus, rejections, 60, 4);
RUX_AT(RingStatus, errors, 64, 4);
RUX_AT(RingStatus, hostDirectory, 68, 88);
RUX_AT(RingStatus, cpu, 156, 4);
RUX_AT(RingStatus, inPacketRate, 160, 4);
RUX_AT(RingStatus, outPacketRate, 164, 4);
RUX_AT(RingStatus, inByteRate, 168, 4);
RUX_AT(RingStatus, outByteRate, 172, 4);
RUX_AT(RingStatus, inStashRate, 176, 4);
RUX_AT(RingStatus, outStashRate, 180, 4);
RUX_AT(RingStatus, maxLag, 184, 4);
RUX_AT(RingStatus, aux2, 188, 4);
RUX_AT(RingStatus, aux3, 192, 2);
RUX_AT(RingStatus, reaping, 194, 1);
RUX_AT(RingStatus, stalled, 195, 1);
RUX_AT(RingStatus, user, 196, 24);
RUX_AT(RingStatus, version, 220, 132);
RUX_AT(RingStatus, initialized, 352, 8);
RUX_AT(RingStatus, aux4, 360, 4);
RUX_AT(RingStatus, aux5, 364, 4);

RUX_STATIC_ASSERT(sizeof(RingSource) == 104, "RingSource size");
RUX_AT(RingSource, newest, 0, 8);
RUX_AT(RingSource, oldest, 8, 8);
RUX_AT(RingSource, bytes, 16, 4);
RUX_AT(RingSource, packets, 20, 4);
RUX_AT(RingSource, name, 36, 68);

RUX_STATIC_ASSERT(sizeof(RingClient) == 568, "RingClient size");
RUX_AT(RingClient, started, 0, 8);
RUX_AT(RingClient, pktid, 16, 4);
RUX_AT(RingClient, lag, 48, 4);
RUX_AT(RingClient, select, 68, 100);
RUX_AT(RingClient, reject, 168, 100);
RUX_AT(RingClient, thread, 268, 4);
RUX_AT(RingClient, address, 272, 4);
RUX_AT(RingClient, who, 280, 24);
RUX_AT(RingClient, hostName, 304, 112);
RUX_AT(RingClient, cpu, 416, 4);
RUX_AT(RingClient, pktRate, 420, 4);
RUX_AT(RingClient, kbRate, 424, 4);
RUX_AT(RingClient, command, 432, 128);
RUX_AT(RingClient, pid, 560, 4);
RUX_AT(RingClient, perm, 564, 4);

/* Opens a server named "host:port", ":port" (this host) or "host" (port
 * RUX_DEFAULT_PORT). Mode "r" is the only mode. The connection is made
 * here; a server that cannot be reached within the timeout fails. A host
 * name is looked up within the timeout too, and ring_interrupt ends that
 * wait as it ends the others (a resolver that never answers keeps only a
 * thread of its own, which ends with the process). Returns a handle (0 or
 * more), or -1 with a message queued. */
int ring_open(const char *name, const char *mode);
/* Closes the handle and releases its records; 0, or -1 for an unknown
 * handle. */
int ring_close(int handle);
/* Summary: 0 with *status pointing at the handle's copy, or -1 with a
 * message queued (*status untouched). */
int ring_status(int handle, RingStatus **status);
/* Sources: 0 with the server's time, the handle's array of *count records
 * (NULL when the count is 0) and the count; -1 with a message queued. */
int ring_sources(int handle, double *when, RingSource **sources, int *count);
/* Clients: as ring_sources. */
int ring_clients(int handle, double *when, RingClient **clients, int *count);
/* Capacity in bytes of an encoded ringSize (see src/platform/README.md). */
double ring_size_bytes(int ringSize);
/* Encodes a byte count as a ringSize (rounding up to what the code can
 * express); the inverse of ring_size_bytes for servers and tests. */
int ring_size_encode(double bytes);
/* Seconds every later request may take (process-wide; values not above
 * zero restore RUX_DEFAULT_TIMEOUT). Returns the previous value. */
double ring_set_timeout(double seconds);
/* Makes every request under way in the process (connecting included) fail
 * at once, and every later one until as many ring_resume calls followed;
 * for a program that quits while a server keeps it waiting. Any thread may
 * call both. */
void ring_interrupt(void);
void ring_resume(void);

#ifdef __cplusplus
}
#endif

#endif
