#include "dnsinquisitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QRegularExpression>
#include <algorithm>
#include <system_error>
#include <thread>

#include "sysdep.h"

DNSInquisitor::DNSInquisitor() : QObject(nullptr), m_thread(new QThread), m_shared(std::make_shared<Shared>())
{
    connect(m_thread, &QThread::started, this, &DNSInquisitor::run);
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

DNSInquisitor::~DNSInquisitor()
{
    {
        std::lock_guard<std::mutex> g(m_shared->m_lock);
        m_shared->stop = true;
    }
    m_shared->wake.notify_all();
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
}

void DNSInquisitor::setHost(QString host)
{
    m_localHost = host.remove(QRegularExpression(":.*"));
}

QString DNSInquisitor::lookup(quint32 address)
{
    Shared &s = *m_shared;
    {
        std::lock_guard<std::mutex> g(s.m_lock);
        auto it = s.m_cache.constFind(address);
        if (it != s.m_cache.constEnd()) return it.value();
    }
    const unsigned char *b = (const unsigned char *)&address;
    if (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1)
        return m_localHost.isEmpty() ? QStringLiteral("localhost") : m_localHost;
    QString dotted = QString("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    bool added = false;
    {
        std::lock_guard<std::mutex> g(s.m_lock);
        // Answered since the look above: queued again, it would wait as an
        // address with a name already (and be counted pending).
        auto it = s.m_cache.constFind(address);
        if (it != s.m_cache.constEnd()) return it.value();
        if (!s.queued.contains(address)) {
            s.queued.insert(address);
            s.m_pending.append(address);
            added = true;
        }
    }
    if (added) s.wake.notify_all();
    return dotted;
}

int DNSInquisitor::pendingCount()
{
    std::lock_guard<std::mutex> g(m_shared->m_lock);
    return m_shared->m_pending.size() + m_shared->inFlight;
}

void DNSInquisitor::resolve(std::shared_ptr<Shared> shared, quint32 address)
{
    char name[1024];
    net_address_to_name(address, name, sizeof(name));
    {
        std::lock_guard<std::mutex> g(shared->m_lock);
        shared->answers.emplace_back(address, name);
    }
    shared->wake.notify_all();
}

void DNSInquisitor::run()
{
    // Waits on a condition rather than sleeping a second, so that new
    // addresses are resolved at once and the thread can be stopped at once,
    // even while a resolution is under way.
    using Clock = std::chrono::steady_clock;
    std::shared_ptr<Shared> s = m_shared;
    std::unique_lock<std::mutex> g(s->m_lock);
    for (;;) {
        // Lookups slow to answer leave their places to the addresses after
        // them (their answers are still taken when they come).
        const Clock::time_point now = Clock::now();
        auto &counted = s->counted;
        counted.erase(std::remove_if(counted.begin(), counted.end(),
                                     [&](const std::pair<quint32, Clock::time_point> &c) {
                                         return c.second + kSlowAfter <= now;
                                     }),
                      counted.end());
        auto ready = [&] {
            return s->stop || !s->answers.empty() ||
                   ((int)s->counted.size() < kMaxInFlight && !s->m_pending.isEmpty());
        };
        if (!ready()) {
            if (!s->m_pending.isEmpty() && !counted.empty()) {
                Clock::time_point first = counted.front().second;
                for (const auto &c : counted) first = std::min(first, c.second);
                s->wake.wait_until(g, first + kSlowAfter);
            } else {
                s->wake.wait(g);
            }
            continue;
        }
        if (s->stop) return;
        if (!s->answers.empty()) {
            for (const auto &a : s->answers) {
                s->m_cache.insert(a.first, QString::fromLocal8Bit(a.second.c_str()));
                s->queued.remove(a.first);
                s->inFlight--;
                for (auto it = counted.begin(); it != counted.end(); ++it)
                    if (it->first == a.first) {
                        counted.erase(it);
                        break;
                    }
            }
            s->answers.clear();
            continue;
        }
        quint32 address = s->m_pending.takeFirst();
        if (s->m_cache.contains(address)) {
            s->queued.remove(address);
            continue;
        }
        s->inFlight++;
        counted.emplace_back(address, now);
        g.unlock();
        try {
            std::thread(resolve, s, address).detach();
        } catch (const std::system_error &) {
            // No thread to spare (lookups that never answer keep theirs):
            // the address waits its turn again until an answer comes or a
            // second has passed. Resolving it here instead would let one
            // lookup that hangs stop every later name, and the window's end
            // with them.
            g.lock();
            s->inFlight--;
            counted.pop_back();
            s->m_pending.prepend(address);
            s->wake.wait_for(g, kSlowAfter, [&] { return s->stop || !s->answers.empty(); });
            continue;
        }
        g.lock();
    }
}
