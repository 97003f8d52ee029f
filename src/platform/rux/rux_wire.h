/* The wire protocol between the ring-buffer client and a server (shared by
 * the client library and the test server; not installed). All numbers are
 * little-endian; records travel as their in-memory image, which is the same
 * thing on the little-endian hosts we build for. */
#ifndef PLATFORM_RUX_WIRE_H
#define PLATFORM_RUX_WIRE_H

#include <stdint.h>

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the ring-buffer wire format is little-endian; byte swapping is not written yet"
#endif

#define RUX_WIRE_REQUEST_MAGIC 0x31585552u /* "RUX1" */
#define RUX_WIRE_REPLY_MAGIC 0x52585552u   /* "RUXR" */

enum { RUX_WIRE_STATUS = 1, RUX_WIRE_SOURCES = 2, RUX_WIRE_CLIENTS = 3 };

/* Request: 16 bytes, no body. */
typedef struct RuxWireRequest {
    uint32_t magic;
    uint32_t kind;
    uint32_t seq;      /* echoed by the reply */
    uint32_t reserved; /* 0 */
} RuxWireRequest;

/* Reply header: 32 bytes, followed by count × record_size bytes. A status
 * other than 0 is a refusal: the body is then a message text of count
 * bytes (record_size 1). */
typedef struct RuxWireReply {
    uint32_t magic;
    uint32_t kind;
    uint32_t seq;
    int32_t status;
    uint32_t count;
    uint32_t record_size;
    double when; /* server time, epoch seconds */
} RuxWireReply;

/* Largest reply body the client accepts, and the largest refusal text. */
#define RUX_WIRE_MAX_BODY (64u * 1024u * 1024u)
#define RUX_WIRE_MAX_MESSAGE 1024u

#ifdef __cplusplus
static_assert(sizeof(RuxWireRequest) == 16, "request size");
static_assert(sizeof(RuxWireReply) == 32, "reply size");
#else
_Static_assert(sizeof(RuxWireRequest) == 16, "request size");
_Static_assert(sizeof(RuxWireReply) == 32, "reply size");
#endif

#endif
