/*
 * Polls a ring server through a descriptor from ring_open. The timer or changeRux calls refresh,
 * which queries the summary, the sources and the clients. Each result is copied into malloc'd
 * memory outside the lock and then swapped in under the mutex, after which a separate changed
 * signal is emitted, so models re-read under that mutex. close clears state under the lock but
 * leaves the signals to signalClose, which must run after the lock is released. Failures go out
 * through error, together with the log text queued since a serial taken before the call.
 */
#include "ruxstatter.h"

#include <stdlib.h>
#include <string.h>

#include "basekit.h"
#include "ruxstatconfig.h"
#include "sysdep.h"

// The record shown when nothing is connected. Counts of -1 and "-" texts mark values that nobody
// sent, and all times are zero.
static RingStatus makeNull()
{
    RingStatus s;
    memset(&s, 0, sizeof(s));
    s.maxPackets = s.maxSources = s.pid = s.port = -1;
    s.opens = s.closes = s.rejections = s.errors = -1;
    strcpy(s.hostDirectory, "-");
    strcpy(s.user, "-");
    strcpy(s.version, "-");
    return s;
}

// Every holder gets its own copy through copySummary, so m_summaryStat is always a separate block
// that can be freed.
const RingStatus Ruxstatter::s_summaryStatNull = makeNull();

#define OUT_OF_MEMORY(what, bytes)                                                                     \
    log_fatal(1, "Out of memory in %s at line %d of '%s'\n\tCan't malloc %lu bytes for " what "\n", \
              __func__, __LINE__, "ruxstatter", (unsigned long)(bytes))

static RingStatus *copySummary(const RingStatus *from)
{
    RingStatus *s = (RingStatus *)malloc(sizeof(RingStatus));
    if (s == nullptr) OUT_OF_MEMORY("m_summaryStat", sizeof(RingStatus));
    memcpy(s, from, sizeof(RingStatus));
    return s;
}

// The timer has this object as its parent. The summary starts as a null copy, so models have a
// record before any server answers.
Ruxstatter::Ruxstatter() : QObject(nullptr)
{
    m_timer = new QTimer(this);
    m_timer->setObjectName("timer");
    m_dns = new DNSInquisitor;
    m_summaryStat = copySummary(&s_summaryStatNull);
    connect(m_timer, &QTimer::timeout, this, &Ruxstatter::refresh);
}

Ruxstatter::~Ruxstatter()
{
    {
        // The lock is released at the end of this block, before signalClose, so receivers can take
        // it.
        QMutexLocker g(&m_mutex);
        close();
    }
    signalClose();
    free(m_summaryStat);
    free(m_clientsStat);
    free(m_sourcesStat);
    // The lookup thread is stopped and joined with its object.
    delete m_dns;
}

void Ruxstatter::run()
{
    changeTimerInterval(QString::fromLocal8Bit(RsCnf->par.update_interval));
}

void Ruxstatter::shutdown()
{
    m_timer->stop();
    {
        QMutexLocker g(&m_mutex);
        close();
    }
    signalClose();
}

// The configured value is in seconds. A value of 5 starts a 5000 ms timer, and a value of 0 or
// less leaves only manual refreshes. An unknown interval also leaves the timer stopped.
void Ruxstatter::changeTimerInterval(QString interval)
{
    m_timer->stop();
    auto it = RsCnf->par.update_intervals->constFind(interval);
    if (it == RsCnf->par.update_intervals->constEnd()) {
        emit error("Unsupported time interval '" + interval + "'");
        return;
    }
    if (it.value() > 0) m_timer->start(it.value() * 1000);
}

// Returns what alone when no log text has been queued since serial. Otherwise the trimmed text
// follows on a new line.
QString Ruxstatter::failure(const QString &what, long serial)
{
    char *why = log_take_own_since(serial);
    QString reason = QString::fromLocal8Bit(why ? why : "").trimmed();
    free(why);
    return reason.isEmpty() ? what : what + "\n" + reason;
}

// Must be called with the mutex held. m_when is not reset here; the next refresh resets it while
// the descriptor is closed.
void Ruxstatter::close()
{
    if (m_ruxFd < 0) return;
    long serial = log_queue_serial();
    ring_close(m_ruxFd);
    log_clear_own_since(serial);
    m_ruxFd = -1;
    m_ruxName.clear();
    m_stale = false;
    m_summaryWhen = 0;
    free(m_summaryStat);
    m_summaryStat = copySummary(&s_summaryStatNull);
    m_numClients = 0;
    free(m_clientsStat);
    m_clientsStat = nullptr;
    m_numSources = 0;
    free(m_sourcesStat);
    m_sourcesStat = nullptr;
    // Signalled once the caller has let go of the mutex: a receiver in this
    // thread (the models read the copies under it) would wait for it.
    m_closeToSignal = true;
}

void Ruxstatter::signalClose()
{
    if (!m_closeToSignal) return;
    m_closeToSignal = false;
    emit summaryChanged();
    emit clientsChanged();
    emit sourcesChanged();
}

void Ruxstatter::changeRux(QString ruxname)
{
    m_mutex.lock();
    // Choosing the same open server just refreshes it instead of reconnecting.
    if (m_ruxFd >= 0 && ruxname == m_ruxName) {
        m_mutex.unlock();
        refresh();
        return;
    }
    if (m_ruxFd >= 0) close();
    m_mutex.unlock();
    signalClose();
    // An empty name only closes the current server.
    if (ruxname.isEmpty()) return;

    // Connecting may take up to the client's time-out: it runs without the
    // lock, so that the window's models never wait for a slow server.
    long serial = log_queue_serial();
    int fd = ring_open(ruxname.toLocal8Bit().constData(), "r");
    if (fd < 0) {
        emit error(failure("Failed to open rux '" + ruxname + "'", serial));
        return;
    }
    // After a successful open, log messages from the connection are dropped so they do not appear
    // in a later failure text.
    log_clear_own_since(serial);
    m_mutex.lock();
    m_ruxFd = fd;
    m_ruxName = ruxname;
    m_mutex.unlock();
    refresh();
}

void Ruxstatter::refresh()
{
    // Delivers any signals that a close left pending.
    signalClose();
    if (m_ruxFd < 0) {
        // m_when above zero means data from an earlier server is still held. It is cleared once,
        // so later ticks while closed emit nothing.
        if (m_when > 0) {
            m_mutex.lock();
            m_when = 0;
            m_numClients = 0;
            m_numSources = 0;
            free(m_summaryStat);
            m_summaryStat = copySummary(&s_summaryStatNull);
            free(m_clientsStat);
            m_clientsStat = nullptr;
            free(m_sourcesStat);
            m_sourcesStat = nullptr;
            m_mutex.unlock();
            emit summaryChanged();
            emit clientsChanged();
            emit sourcesChanged();
        }
        return;
    }

    // Summary. When the server does not answer, the last summary it sent
    // stays, marked stale, rather than the null record, whose zero times
    // read as 1970 and a run time of decades; m_when keeps the time of the
    // last reply that came.
    long serial = log_queue_serial();
    RingStatus *status = nullptr;
    if (ring_status(m_ruxFd, &status) == 0 && status != nullptr) {
        double when = time_now();
        log_clear_own_since(serial);
        RingStatus *copy = copySummary(status);
        m_mutex.lock();
        m_when = when;
        m_summaryWhen = when;
        m_stale = false;
        free(m_summaryStat);
        m_summaryStat = copy;
        m_mutex.unlock();
        m_dns->setHost(QString::fromLocal8Bit(copy->hostDirectory));
    } else {
        emit error(failure("Failure to query rux summary status", serial));
        m_mutex.lock();
        // The old summary and m_summaryWhen stay as they were, so the run time shown stays frozen
        // at its last reply.
        m_stale = true;
        m_mutex.unlock();
    }
    emit summaryChanged();

    // Sources.
    RingSource *sources = nullptr;
    int count = 0;
    double when = 0;
    serial = log_queue_serial();
    if (ring_sources(m_ruxFd, &when, &sources, &count) != 0) {
        when = 0;
        count = 0;
        sources = nullptr;
        emit error(failure("Failure to query rux sources status", serial));
    }
    // After a failure the list becomes empty and its old buffer is freed. Only a positive time
    // updates m_when.
    if (sources == nullptr || count < 0) count = 0;
    RingSource *scopy = nullptr;
    if (count > 0) {
        size_t bytes = (size_t)count * sizeof(RingSource);
        scopy = (RingSource *)malloc(bytes);
        if (scopy == nullptr) OUT_OF_MEMORY("m_sourcesStat", bytes);
        memcpy(scopy, sources, bytes);
    }
    m_mutex.lock();
    if (when > 0) m_when = when;
    m_numSources = count;
    free(m_sourcesStat);
    m_sourcesStat = scopy;
    m_mutex.unlock();
    emit sourcesChanged();

    // Clients: host names are filled in outside the lock; the lookup never
    // waits for the network.
    RingClient *clients = nullptr;
    count = 0;
    when = 0;
    serial = log_queue_serial();
    if (ring_clients(m_ruxFd, &when, &clients, &count) != 0) {
        when = 0;
        count = 0;
        clients = nullptr;
        emit error(failure("Failure to query rux clients status", serial));
    }
    if (clients == nullptr || count < 0) count = 0;
    RingClient *ccopy = nullptr;
    if (count > 0) {
        size_t bytes = (size_t)count * sizeof(RingClient);
        ccopy = (RingClient *)malloc(bytes);
        if (ccopy == nullptr) OUT_OF_MEMORY("m_clientsStat", bytes);
        memcpy(ccopy, clients, bytes);
        for (int i = 0; i < count; i++) {
            QByteArray name = m_dns->lookup(ccopy[i].address).toLocal8Bit();
            // Names are cut to the buffer size minus one and always terminated. With a 64-byte
            // buffer, a 100-byte name keeps 63 bytes plus the NUL.
            size_t n = qMin((size_t)name.size(), sizeof(ccopy[i].hostName) - 1);
            memcpy(ccopy[i].hostName, name.constData(), n);
            ccopy[i].hostName[n] = '\0';
        }
    }
    // Drops log messages queued since the clients query began.
    log_clear_own_since(serial);
    m_mutex.lock();
    if (when > 0) m_when = when;
    m_numClients = count;
    free(m_clientsStat);
    m_clientsStat = ccopy;
    m_mutex.unlock();
    emit clientsChanged();
}
