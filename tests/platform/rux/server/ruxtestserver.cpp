/*
 * Runs a loopback TCP server that answers ring status, source-list and client-list requests from a
 * scenario, so clients can be tested against set replies, delays and failures. A scenario text is
 * parsed into a Scenario (status record, explicit records, per-kind plans, failure mode) and
 * swapped in under lock_. Each request takes its own snapshot, so a new scenario applies from the
 * next request on. start launches an acceptor thread that spawns one serve thread per connection;
 * serve reads fixed-size requests, counts them per kind, and writes a reply header followed by
 * records or an injected failure. The destructor calls stop, which joins every thread.
 */
#include "ruxtestserver.h"

#include <arpa/inet.h>
#include <errno.h>
#include <math.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "basekit.h"
#include "rux_wire.h"
#include "sysdep.h"

namespace ruxtest {

// How a planned failure shows: an error reply that keeps the connection, a changing error, a
// hang-up, a short or oversized count, a wrong record size or a wrong magic; serve acts on each.
enum class FailMode { Error, Changing, Close, Short, BadSize, Garbage, Huge };

// What one request kind does: which of its requests fail, how long each waits before replying, and
// how many records each list reply holds. Request numbers count every request of the kind since
// the last resetCounters, over all connections.
struct KindPlan {
    bool fail_all = false;
    std::set<long> fail_at; // 1-based request numbers of this kind
    double delay = 0;
    std::vector<long> counts; // record count per request, cycled
    long count = -1;          // record count when counts is empty; -1: the explicit records
};

// Everything a reply is built from; filled by parseScenario and then only read by the serve
// threads through a shared_ptr. plan is indexed by the request kind, which serve accepts only from
// 1 to 3.
struct Scenario {
    RingStatus status;
    std::vector<RingSource> sources;
    std::vector<RingClient> clients;
    KindPlan plan[4];
    FailMode mode = FailMode::Error;
    double when = 0; // server time of replies; 0: the current time
    bool raw_texts = false; // texts fill their fields without a NUL
    // Also the base of generated records, so their times stay the same on every reply of this
    // scenario.
    double base = 0; // "now" when the scenario was read
    // Unless the scenario gives them, the summary counts the lists the
    // server sends and names the port it listens on, as a real server's
    // summary would.
    bool own_num_sources = false;
    bool own_num_clients = false;
    bool own_port = false;
};

// The number of records the request with this 1-based number sends.
static long listCount(const Scenario &sc, int kind, long n)
{
    const KindPlan &plan = sc.plan[kind];
    // A non-empty counts wins over count and is cycled by request number, e.g. counts {3, 0, 7}:
    // request 1 sends 3, request 2 sends 0, request 4 sends 3 again.
    long count = plan.counts.empty() ? plan.count : plan.counts[(size_t)(n - 1) % plan.counts.size()];
    // A negative count means exactly the explicit records; a count beyond them is filled with
    // generated records in serve.
    if (count < 0) count = kind == RUX_WIRE_SOURCES ? (long)sc.sources.size() : (long)sc.clients.size();
    return count;
}

// ------------------------------------------------------------ field tables

enum FieldType { F_I32, F_U32, F_ADDR, F_TIME, F_F64, F_F32, F_I16, F_U8, F_TEXT };
// One record field, named as in the record type so scenario keys match it; offset and size place
// the value inside the raw record.
struct Field {
    const char *name;
    size_t offset;
    FieldType type;
    size_t size;
};
// Builds a Field from a member: its name as text, its offset and its size, the sizeof on a null
// pointer being unevaluated.
#define FLD(rec, f, t) {#f, offsetof(rec, f), t, sizeof(((rec *)0)->f)}

// Each table ends with a null name, which findField and the text padding in serve stop at.
static const Field status_fields[] = {
    FLD(RingStatus, ringSize, F_I32),      FLD(RingStatus, maxPackets, F_I32),
    FLD(RingStatus, maxSources, F_I32),    FLD(RingStatus, numClients, F_I32),
    FLD(RingStatus, numSources, F_I32),    FLD(RingStatus, started, F_TIME),
    FLD(RingStatus, aux1, F_F64),          FLD(RingStatus, pid, F_I32),
    FLD(RingStatus, address, F_ADDR),      FLD(RingStatus, port, F_I32),
    FLD(RingStatus, opens, F_I32),         FLD(RingStatus, closes, F_I32),
    FLD(RingStatus, rejections, F_I32),    FLD(RingStatus, errors, F_I32),
    FLD(RingStatus, hostDirectory, F_TEXT), FLD(RingStatus, cpu, F_F32),
    FLD(RingStatus, inPacketRate, F_F32),  FLD(RingStatus, outPacketRate, F_F32),
    FLD(RingStatus, inByteRate, F_F32),    FLD(RingStatus, outByteRate, F_F32),
    FLD(RingStatus, inStashRate, F_F32),   FLD(RingStatus, outStashRate, F_F32),
    FLD(RingStatus, maxLag, F_F32),        FLD(RingStatus, aux2, F_F32),
    FLD(RingStatus, aux3, F_I16),          FLD(RingStatus, reaping, F_U8),
    FLD(RingStatus, stalled, F_U8),        FLD(RingStatus, user, F_TEXT),
    FLD(RingStatus, version, F_TEXT),      FLD(RingStatus, initialized, F_TIME),
    FLD(RingStatus, aux4, F_I32),          FLD(RingStatus, aux5, F_I32),
    {nullptr, 0, F_I32, 0},
};
static const Field source_fields[] = {
    FLD(RingSource, newest, F_TIME), FLD(RingSource, oldest, F_TIME), FLD(RingSource, bytes, F_U32),
    FLD(RingSource, packets, F_U32), FLD(RingSource, name, F_TEXT),   {nullptr, 0, F_I32, 0},
};
static const Field client_fields[] = {
    FLD(RingClient, started, F_TIME), FLD(RingClient, pktid, F_I32),    FLD(RingClient, lag, F_F32),
    FLD(RingClient, select, F_TEXT),  FLD(RingClient, reject, F_TEXT),  FLD(RingClient, thread, F_U32),
    FLD(RingClient, address, F_ADDR), FLD(RingClient, who, F_TEXT),     FLD(RingClient, hostName, F_TEXT),
    FLD(RingClient, cpu, F_F32),      FLD(RingClient, pktRate, F_F32),  FLD(RingClient, kbRate, F_F32),
    FLD(RingClient, command, F_TEXT), FLD(RingClient, pid, F_I32),      FLD(RingClient, perm, F_TEXT),
    {nullptr, 0, F_I32, 0},
};

// A dotted IPv4 text is stored as inet_pton gives it, in network byte order; any other text is
// read by strtoul with base 0 (decimal, 0x hex, leading-0 octal) and stored as that integer
// unchanged.
uint32_t dottedAddress(const char *text)
{
    struct in_addr in;
    if (inet_pton(AF_INET, text, &in) == 1) return in.s_addr;
    return (uint32_t)strtoul(text, nullptr, 0);
}

// "now", "now-3600", "now+5", an epoch number or a date text.
static int parseTime(const char *text, double base, double *out)
{
    // "now" plus an optional signed offset in seconds from base, e.g. base 1000 and "now-3600"
    // give -2600; anything after the offset fails.
    if (strncmp(text, "now", 3) == 0) {
        char *end = nullptr;
        double off = text[3] ? text_to_double(text + 3, &end) : 0;
        if (text[3] && (end == nullptr || *end != '\0')) return -1;
        *out = base + off;
        return 0;
    }
    char *end = nullptr;
    double v = text_to_double(text, &end);
    // A text that is a number throughout is taken as epoch seconds; otherwise time_parse_zone
    // decides.
    if (end != text && *end == '\0') {
        *out = v;
        return 0;
    }
    return time_parse_zone(text, out) == 0 ? 0 : -1;
}

static int setField(void *record, const Field &f, const char *value, double base, std::string *err)
{
    // The value goes at the field's offset inside the raw record; memcpy writes exactly the
    // field's width.
    char *p = (char *)record + f.offset;
    char *end = nullptr;
    switch (f.type) {
    case F_I32: {
        // Integers are read with base 0, so hex is accepted, and are narrowed to the field's width
        // by the cast.
        int32_t v = (int32_t)strtoll(value, &end, 0);
        memcpy(p, &v, 4);
        break;
    }
    case F_U32: {
        uint32_t v = (uint32_t)strtoull(value, &end, 0);
        memcpy(p, &v, 4);
        break;
    }
    case F_I16: {
        int16_t v = (int16_t)strtol(value, &end, 0);
        memcpy(p, &v, 2);
        break;
    }
    case F_U8: {
        uint8_t v = (uint8_t)strtoul(value, &end, 0);
        memcpy(p, &v, 1);
        break;
    }
    case F_ADDR: {
        uint32_t v = dottedAddress(value);
        memcpy(p, &v, 4);
        // Addresses, times and texts return here and skip the number check at the end.
        return 0;
    }
    case F_F64: {
        double v = text_to_double(value, &end);
        memcpy(p, &v, 8);
        break;
    }
    case F_F32: {
        float v = (float)text_to_double(value, &end);
        memcpy(p, &v, 4);
        break;
    }
    case F_TIME: {
        double v;
        if (parseTime(value, base, &v) != 0) {
            *err = std::string("bad time '") + value + "' for " + f.name;
            return -1;
        }
        memcpy(p, &v, 8);
        return 0;
    }
    case F_TEXT:
        // Texts longer than the field are cut: the record never overflows.
        memset(p, 0, f.size);
        strncpy(p, value, f.size - 1);
        return 0;
    }
    // No digits at all, or anything after them, rejects the value, e.g. "12k".
    if (end == value || (end && *end != '\0')) {
        *err = std::string("bad number '") + value + "' for " + f.name;
        return -1;
    }
    return 0;
}

static const Field *findField(const Field *table, const char *name)
{
    // Linear search up to the null sentinel; null when no field has this name.
    for (const Field *f = table; f->name; f++)
        if (strcmp(f->name, name) == 0) return f;
    return nullptr;
}

// Applies every string entry of an array node whose key names a field.
static int applyFields(void *record, const Field *table, const ParamSet *arr, double base, bool strict,
                       std::string *err)
{
    ItemList *keys = param_keys(arr);
    int rc = 0;
    // The loop ends at the first failing key, leaving err as that key set it.
    for (long i = 0; i < list_count(keys) && rc == 0; i++) {
        const char *key = (const char *)list_get(keys, i);
        const Field *f = findField(table, key);
        // strict is on for list items, where every key must be a field; the top-level scenario
        // also holds keys such as sources and fail_mode, so it is read with strict off and its
        // other keys are skipped.
        if (f == nullptr) {
            if (strict) {
                *err = std::string("unknown field '") + key + "'";
                rc = -1;
            }
            continue;
        }
        ParamSet *node = nullptr;
        // A key that names a field but holds a list or array fails the whole read.
        if (param_get(arr, key, &node) != PARAM_STRING) {
            *err = std::string("field '") + key + "' needs a plain value";
            rc = -1;
            break;
        }
        rc = setField(record, *f, node->value.string, base, err);
    }
    list_free(keys, nullptr);
    return rc;
}

// Splits on blanks and reads each word as a base-10 long; a word that is not a number gives 0,
// e.g. "2 x 5" gives {2, 0, 5}.
static std::vector<long> numberList(const char *text)
{
    std::vector<long> out;
    ItemList *words = list_split_blank(text);
    for (long i = 0; i < list_count(words); i++) out.push_back(strtol((char *)list_get(words, i), nullptr, 10));
    list_free(words, free);
    return out;
}

// The summary every scenario starts from: a 1 GiB ring, started a day and initialized a week
// before now, on loopback port 6510, with zero counters and rates.
static RingStatus defaultStatus(double now)
{
    RingStatus s;
    memset(&s, 0, sizeof(s));
    s.ringSize = ring_size_encode(1073741824.0);
    s.maxPackets = 100000;
    s.maxSources = 5000;
    s.started = now - 86400;
    s.pid = 4242;
    s.address = dottedAddress("127.0.0.1");
    s.port = 6510;
    strcpy(s.hostDirectory, "testhost:/rings/test");
    strcpy(s.user, "rtuser");
    strcpy(s.version, "test ring server 1.0");
    s.initialized = now - 7 * 86400;
    return s;
}

// Source i of a generated list, e.g. i 7 gives GEN00007/MGENC/M40, newest base-7, oldest
// base-3607, 8000 bytes and 80 packets; it depends only on i and base.
RingSource generatedSource(long i, double base)
{
    RingSource s;
    memset(&s, 0, sizeof(s));
    snprintf(s.name, sizeof(s.name), "GEN%05ld/MGENC/M40", i);
    s.newest = base - (double)(i % 100);
    s.oldest = base - 3600.0 - (double)i;
    s.bytes = (uint32_t)(1000 * (i + 1));
    s.packets = (uint32_t)(10 * (i + 1));
    return s;
}

// Client i of a generated list: started base-i, lag (i mod 100)/100, packet id and thread i, pid
// 1000+i, and permission "w" for odd i, "r" for even.
RingClient generatedClient(long i, double base)
{
    RingClient c;
    memset(&c, 0, sizeof(c));
    c.started = base - (double)i;
    c.pktid = (int32_t)i;
    c.lag = (float)(i % 100) / 100.0f;
    strcpy(c.select, ".*");
    c.thread = (uint32_t)i;
    c.address = dottedAddress("127.0.0.1");
    strcpy(c.who, "gen");
    c.cpu = (float)(i % 100);
    c.pktRate = (float)i;
    c.kbRate = (float)i / 2.0f;
    snprintf(c.command, sizeof(c.command), "/usr/bin/genclient -n %ld", i);
    c.pid = (int32_t)(1000 + i);
    strcpy(c.perm, i % 2 ? "w" : "r");
    return c;
}

// Reads the list under key into out; a missing key leaves out empty. Each item starts as the
// generated record of its position and then takes the item's fields, so an item giving only a name
// keeps the generated times and counts. An item that is not an array, or names an unknown field,
// fails the read.
template <typename Rec>
static int readRecords(const ParamSet *set, const char *key, const Field *table, double base,
                       std::vector<Rec> *out, Rec (*fresh)(long, double), std::string *err)
{
    ParamSet *node = nullptr;
    int kind = param_get(set, key, &node);
    if (kind == PARAM_MISSING) return 0;
    if (kind != PARAM_LIST) {
        *err = std::string(key) + " must be a list of arrays";
        return -1;
    }
    for (long i = 0; i < list_count(node->value.list); i++) {
        ParamSet *item = (ParamSet *)list_get(node->value.list, i);
        if (item == nullptr || item->kind != PARAM_ASSOC) {
            *err = std::string(key) + " items must be arrays";
            return -1;
        }
        Rec r = fresh((long)out->size(), base);
        if (applyFields(&r, table, item, base, true, err) != 0) return -1;
        out->push_back(r);
    }
    return 0;
}

// fail_<kind> is "all" or blank-separated 1-based request numbers; delay_<kind> is seconds.
// Returns 0 on every path.
static int readPlan(const ParamSet *set, const char *kind, KindPlan *plan, std::string *err)
{
    std::string k(kind);
    if (const char *v = param_get_string(set, ("fail_" + k).c_str())) {
        if (strcmp(v, "all") == 0)
            plan->fail_all = true;
        else
            for (long n : numberList(v)) plan->fail_at.insert(n);
    }
    if (const char *v = param_get_string(set, ("delay_" + k).c_str())) {
        // Delays are bounded so that a scenario cannot hang a test run.
        plan->delay = std::min(30.0, std::max(0.0, text_to_double(v, nullptr)));
    }
    return 0;
}

static std::shared_ptr<Scenario> parseScenario(const ParamSet *set, std::string *err)
{
    auto sc = std::make_shared<Scenario>();
    double now = time_now();
    sc->base = now;
    sc->status = defaultStatus(now);
    // ring_bytes is applied before the fields, so an explicit ringSize in the same scenario
    // overrides it.
    if (const char *v = param_get_string(set, "ring_bytes")) sc->status.ringSize = ring_size_encode(text_to_double(v, nullptr));
    // The top level is read as the status record itself; keys that are not status fields are
    // ignored here.
    if (applyFields(&sc->status, status_fields, set, now, false, err) != 0) return nullptr;
    // These record whether the scenario named the values, so serve fills in only the others.
    sc->own_num_sources = param_get(set, "numSources", nullptr) != PARAM_MISSING;
    sc->own_num_clients = param_get(set, "numClients", nullptr) != PARAM_MISSING;
    sc->own_port = param_get(set, "port", nullptr) != PARAM_MISSING;
    if (readRecords<RingSource>(set, "sources", source_fields, now, &sc->sources, generatedSource, err) != 0)
        return nullptr;
    if (readRecords<RingClient>(set, "clients", client_fields, now, &sc->clients, generatedClient, err) != 0)
        return nullptr;
    // A list given with source_counts or client_counts takes priority over these single counts in
    // listCount.
    if (const char *v = param_get_string(set, "source_count")) sc->plan[RUX_WIRE_SOURCES].count = strtol(v, nullptr, 10);
    if (const char *v = param_get_string(set, "client_count")) sc->plan[RUX_WIRE_CLIENTS].count = strtol(v, nullptr, 10);
    if (const char *v = param_get_string(set, "source_counts")) sc->plan[RUX_WIRE_SOURCES].counts = numberList(v);
    if (const char *v = param_get_string(set, "client_counts")) sc->plan[RUX_WIRE_CLIENTS].counts = numberList(v);
    // readPlan cannot fail, so its result is not checked.
    readPlan(set, "status", &sc->plan[RUX_WIRE_STATUS], err);
    readPlan(set, "sources", &sc->plan[RUX_WIRE_SOURCES], err);
    readPlan(set, "clients", &sc->plan[RUX_WIRE_CLIENTS], err);
    // A fixed server time for every reply; its "now" offsets, like record times, are from the
    // moment of parsing.
    if (const char *v = param_get_string(set, "when")) {
        if (parseTime(v, now, &sc->when) != 0) {
            *err = std::string("bad time '") + v + "' for when";
            return nullptr;
        }
    }
    if (const char *v = param_get_string(set, "raw_texts")) sc->raw_texts = strcmp(v, "yes") == 0;
    if (const char *v = param_get_string(set, "fail_mode")) {
        static const struct {
            const char *name;
            FailMode mode;
        } modes[] = {{"error", FailMode::Error},     {"changing", FailMode::Changing}, {"close", FailMode::Close},
                     {"short", FailMode::Short},     {"badsize", FailMode::BadSize},
                     {"garbage", FailMode::Garbage}, {"huge", FailMode::Huge}};
        bool found = false;
        // The names are distinct, so at most one matches; an unknown name fails the whole
        // scenario.
        for (auto &m : modes)
            if (strcmp(v, m.name) == 0) {
                sc->mode = m.mode;
                found = true;
            }
        if (!found) {
            *err = std::string("unknown fail_mode '") + v + "'";
            return nullptr;
        }
    }
    return sc;
}

// ------------------------------------------------------------------ server

RuxTestServer::RuxTestServer()
{
    // Tries to install the defaults from an empty scenario text; its error is dropped.
    for (auto &c : counts_) c = 0;
    std::string err;
    setScenario("", &err);
}

RuxTestServer::~RuxTestServer() { stop(); }

int RuxTestServer::setScenario(const std::string &text, std::string *err)
{
    std::string why;
    ParamSet *set = nullptr;
    // Parsing and checking happen outside the lock; a text that fails leaves the current scenario
    // in place.
    if (param_parse_text(text.c_str(), &set) < 0 || set == nullptr) {
        if (err) *err = "scenario does not parse";
        return -1;
    }
    auto sc = parseScenario(set, &why);
    param_free(set);
    if (!sc) {
        if (err) *err = why;
        return -1;
    }
    std::lock_guard<std::mutex> g(lock_);
    // Serve threads already holding the old scenario finish their request with it; their next
    // request takes this one.
    scenario_ = sc;
    return 0;
}

int RuxTestServer::loadScenarioFile(const std::string &path, std::string *err)
{
    FILE *fp = fopen(path.c_str(), "r");
    if (fp == nullptr) {
        if (err) *err = "cannot read " + path;
        return -1;
    }
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), fp)) > 0) text.append(buf, n);
    fclose(fp);
    return setScenario(text, err);
}

std::shared_ptr<const Scenario> RuxTestServer::scenario() const
{
    std::lock_guard<std::mutex> g(lock_);
    return scenario_;
}

std::string RuxTestServer::name() const { return "127.0.0.1:" + std::to_string(port_); }

long RuxTestServer::requests(int kind) const
{
    // Kinds 1 to 3 give that kind's count; any other value gives the sum of all three.
    if (kind > 0 && kind < 4) return counts_[kind].load();
    return counts_[1].load() + counts_[2].load() + counts_[3].load();
}

void RuxTestServer::resetCounters()
{
    // Restarts request numbering, so fail_at and counts apply again from request 1; accepted_ is
    // kept.
    for (auto &c : counts_) c = 0;
}

int RuxTestServer::start(int port)
{
    // Already listening: returns the current port and starts no second acceptor.
    if (listen_fd_ >= 0) return port_;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    // SO_REUSEADDR lets a stopped server's port be bound again at once.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK); // loopback only, never a public interface
    // Port 0 lets the system choose; getsockname then reads the chosen port back into addr.
    addr.sin_port = htons((uint16_t)port);
    socklen_t len = sizeof(addr);
    if (bind(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, (struct sockaddr *)&addr, &len) != 0) {
        // The errno of the failing call is kept across close so the caller sees it.
        int why = errno;
        close(fd);
        errno = why;
        return -1;
    }
    listen_fd_ = fd;
    port_ = ntohs(addr.sin_port);
    // Cleared before the acceptor starts, so the server can start again after stop.
    stopping_ = false;
    acceptor_ = std::thread(&RuxTestServer::acceptLoop, this);
    return port_;
}

void RuxTestServer::stop()
{
    if (listen_fd_ < 0) return;
    stopping_ = true;
    // The acceptor first, so that no connection arrives after the others
    // were shut down.
    if (acceptor_.joinable()) acceptor_.join();
    {
        std::lock_guard<std::mutex> g(lock_);
        // Shutting down wakes any serve thread blocked in recv, whose readAll then fails and ends
        // the connection.
        for (int fd : client_fds_) shutdown(fd, SHUT_RDWR);
    }
    // Wakes serve threads waiting out a delay in sleepFor, whose predicate then sees stopping_.
    wake_.notify_all();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> g(lock_);
        // Threads are taken out under the lock but joined without it, since each serve thread
        // takes lock_ as it ends.
        threads.swap(threads_);
    }
    for (auto &t : threads) t.join();
    // The listening socket closes last, after the acceptor that polls it has ended.
    close(listen_fd_);
    listen_fd_ = -1;
}

void RuxTestServer::acceptLoop()
{
    while (!stopping_) {
        struct pollfd p = {listen_fd_, POLLIN, 0};
        // The 50 ms timeout bounds how long stop waits for this loop to notice stopping_.
        if (poll(&p, 1, 50) <= 0) continue;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        // TCP_NODELAY sends each small reply header at once instead of holding it for more data.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        accepted_++;
        // Registered under lock_, as stop and the ending serve threads use the same lists.
        std::lock_guard<std::mutex> g(lock_);
        client_fds_.push_back(fd);
        threads_.emplace_back(&RuxTestServer::serve, this, fd);
    }
}

bool RuxTestServer::sleepFor(double seconds)
{
    // No delay: no lock and no wait, only the stop check.
    if (seconds <= 0) return !stopping_;
    std::unique_lock<std::mutex> g(lock_);
    // Waits for the delay, or less when stop notifies wake_; false tells serve to drop the
    // connection.
    wake_.wait_for(g, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
    return !stopping_;
}

static bool readAll(int fd, void *buf, size_t len)
{
    char *p = (char *)buf;
    while (len > 0) {
        // recv may return part of the bytes, so the loop runs until len is read; 0 means the peer
        // closed, which like any error but EINTR gives false.
        ssize_t n = recv(fd, p, len, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

static bool writeAll(int fd, const void *buf, size_t len)
{
    const char *p = (const char *)buf;
    while (len > 0) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return false;
        }
        p += n;
        len -= (size_t)n;
    }
    return true;
}

void RuxTestServer::serve(int fd)
{
    std::vector<char> body;
    while (!stopping_) {
        RuxWireRequest req;
        // A short read or a closed peer ends the connection.
        if (!readAll(fd, &req, sizeof(req))) break;
        // A wrong magic or a kind outside 1 to 3 ends the connection without a reply.
        if (req.magic != RUX_WIRE_REQUEST_MAGIC || req.kind < 1 || req.kind > 3) break;
        // n is this request's 1-based number among all requests of its kind on every connection,
        // which fail_at and counts refer to.
        long n = ++counts_[req.kind];
        // One snapshot for the whole request, so a scenario swapped in meanwhile does not mix into
        // this reply.
        auto sc = scenario();
        const KindPlan &plan = sc->plan[req.kind];
        // The delay comes before the reply is built; a stop during it drops the connection.
        if (!sleepFor(plan.delay)) break;

        RuxWireReply rep;
        // Zeroed so the status and any header bytes not set below go out as zero.
        memset(&rep, 0, sizeof(rep));
        rep.magic = RUX_WIRE_REPLY_MAGIC;
        rep.kind = req.kind;
        rep.seq = req.seq;
        rep.when = sc->when != 0 ? sc->when : time_now();

        size_t recsize = 0;
        body.clear();
        if (req.kind == RUX_WIRE_STATUS) {
            recsize = sizeof(RingStatus);
            // A copy, so filling in counts and port leaves the shared scenario unchanged.
            RingStatus status = sc->status;
            // The lists a client asks for next, after this summary.
            if (!sc->own_num_sources)
                status.numSources = (int32_t)listCount(*sc, RUX_WIRE_SOURCES, counts_[RUX_WIRE_SOURCES].load() + 1);
            // Predicts the next list request: with client_counts {4, 9} and one client list
            // already served, the summary says 9, the count the next client request gets.
            if (!sc->own_num_clients)
                status.numClients = (int32_t)listCount(*sc, RUX_WIRE_CLIENTS, counts_[RUX_WIRE_CLIENTS].load() + 1);
            // The port actually bound, unless the scenario names one.
            if (!sc->own_port) status.port = port_;
            body.assign((const char *)&status, (const char *)&status + sizeof(RingStatus));
        } else {
            // Beyond the explicit records generated ones fill in, e.g. 2 explicit sources and a
            // count of 5 send both and then generated records 2 to 4.
            long count = listCount(*sc, req.kind, n);
            if (req.kind == RUX_WIRE_SOURCES) {
                recsize = sizeof(RingSource);
                body.resize((size_t)count * recsize);
                for (long i = 0; i < count; i++) {
                    RingSource s = i < (long)sc->sources.size() ? sc->sources[i] : generatedSource(i, sc->base);
                    memcpy(&body[(size_t)i * recsize], &s, recsize);
                }
            } else {
                recsize = sizeof(RingClient);
                body.resize((size_t)count * recsize);
                for (long i = 0; i < count; i++) {
                    RingClient c = i < (long)sc->clients.size() ? sc->clients[i] : generatedClient(i, sc->base);
                    memcpy(&body[(size_t)i * recsize], &c, recsize);
                }
            }
        }
        // Pads every text field after its text with 'x' up to its full size, so no NUL ends it,
        // e.g. "abc" in an 8-byte field becomes abcxxxxx.
        if (sc->raw_texts) {
            const Field *table = req.kind == RUX_WIRE_STATUS    ? status_fields
                                 : req.kind == RUX_WIRE_SOURCES ? source_fields
                                                                : client_fields;
            // Steps over whole records only; the status reply is a single record.
            for (size_t r = 0; r + recsize <= body.size(); r += recsize)
                for (const Field *f = table; f->name; f++)
                    if (f->type == F_TEXT) {
                        char *t = &body[r + f->offset];
                        size_t used = strnlen(t, f->size);
                        memset(t + used, 'x', f->size - used);
                    }
        }
        // recsize is set for each of the three kinds, so the division is defined.
        rep.count = (uint32_t)(body.size() / recsize);
        rep.record_size = (uint32_t)recsize;

        // Decided by this request's number n within its kind.
        bool fail = plan.fail_all || plan.fail_at.count(n) > 0;
        if (fail) {
            switch (sc->mode) {
            // An error reply: status 1 and the message sent as count one-byte records; the
            // connection stays open for the next request.
            case FailMode::Error: {
                static const char msg[] = "injected failure";
                rep.status = 1;
                rep.count = sizeof(msg) - 1;
                rep.record_size = 1;
                if (!writeAll(fd, &rep, sizeof(rep)) || !writeAll(fd, msg, sizeof(msg) - 1)) goto done;
                continue;
            }
            case FailMode::Changing: {
                // A refusal whose status and reason differ every time, as a
                // busy server's naming a count or code.
                std::string msg = "injected failure #" + std::to_string(n);
                // E.g. request 3 gives status 4 and "injected failure #3", so no two refusals
                // match.
                rep.status = (uint32_t)(n + 1);
                rep.count = (uint32_t)msg.size();
                rep.record_size = 1;
                if (!writeAll(fd, &rep, sizeof(rep)) || !writeAll(fd, msg.data(), msg.size())) goto done;
                continue;
            }
            // Hangs up without any reply.
            case FailMode::Close:
                goto done;
            case FailMode::Short:
                // Promises one record more than it sends, then hangs up.
                rep.count += 1;
                writeAll(fd, &rep, sizeof(rep));
                // Half the body bytes, e.g. 4 records announced as 5 and 2 records sent.
                writeAll(fd, body.data(), body.size() / 2);
                goto done;
            case FailMode::BadSize:
                // The header claims one byte more per record than is sent; the body follows
                // unchanged.
                rep.record_size += 1;
                break;
            case FailMode::Garbage:
                // A wrong magic, with the header and body otherwise as usual.
                rep.magic = 0xdeadbeef;
                break;
            case FailMode::Huge:
                // Announces more records than any client should accept,
                // then hangs up.
                rep.count = 0xffffffffu;
                writeAll(fd, &rep, sizeof(rep));
                goto done;
            }
        }
        // The normal reply, and also BadSize and Garbage after their change.
        if (!writeAll(fd, &rep, sizeof(rep)) || !writeAll(fd, body.data(), body.size())) break;
    }
done:
    std::lock_guard<std::mutex> g(lock_);
    // The descriptor leaves client_fds_ before close, so stop never shuts down a number that is
    // already closed and may be reused.
    client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
    close(fd);
}

} // namespace ruxtest
