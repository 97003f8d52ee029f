// Turns client addresses into host names without ever making the poller
// wait: lookup() answers at once (a cached name, or the dotted quad while
// the address waits), and a thread of its own resolves the waiting ones,
// each address once and a few at a time; a lookup that does not answer
// within a second stops counting among those few.
#ifndef DNSINQUISITOR_H
#define DNSINQUISITOR_H

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class DNSInquisitor : public QObject {
    Q_OBJECT
  public:
    DNSInquisitor();
    // Stops and joins the lookup thread at once: a resolution under way is
    // left to finish on its own (see Shared).
    ~DNSInquisitor();

    // Whether the lookup thread runs: it could not be started when the
    // process was at its limit of threads, and then addresses stay
    // unresolved (the caller says so).
    bool running() const { return m_thread->isRunning(); }

    QString lookup(quint32 address);
    // Addresses waiting for resolution or being resolved (for tests).
    int pendingCount();

  public slots:
    void setHost(QString host);
    void run();

  private:
    // What the lookup thread shares with lookup() and with the resolution
    // under way. Each resolution runs in a detached thread that holds this
    // record until the resolver returns, so that a resolver that never
    // answers holds neither the lookup thread nor the end of the object
    // (nor the end of the process); the answer of one that returns after
    // the object went is dropped with the record.
    struct Shared {
        std::mutex m_lock;
        std::condition_variable wake;
        QHash<quint32, QString> m_cache;
        // Addresses waiting, first come first resolved; queued holds them
        // and those being resolved, so that an address is queued once
        // however many clients and refreshes name it.
        QList<quint32> m_pending;
        QSet<quint32> queued;
        bool stop = false;
        // Resolutions under way or answered and not yet taken.
        int inFlight = 0;
        // Those of them started less than kSlowAfter ago: at most
        // kMaxInFlight run at once, so that the threads stay few; one that
        // has not answered by then no longer counts, so that an address
        // whose lookup never returns holds back only itself.
        std::vector<std::pair<quint32, std::chrono::steady_clock::time_point>> counted;
        std::vector<std::pair<quint32, std::string>> answers;
    };
    static constexpr int kMaxInFlight = 4;
    static constexpr std::chrono::milliseconds kSlowAfter{1000};
    static void resolve(std::shared_ptr<Shared> shared, quint32 address);

    QThread *m_thread;
    QString m_localHost;
    std::shared_ptr<Shared> m_shared;
};

#endif
