#include "dnsinquisitor.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <QRegularExpression>

#include "sysdep.h"

DNSInquisitor::DNSInquisitor() : QObject(nullptr), m_thread(new QThread)
{
    connect(m_thread, &QThread::started, this, &DNSInquisitor::run);
    moveToThread(m_thread);
    m_thread->start(QThread::InheritPriority);
}

DNSInquisitor::~DNSInquisitor()
{
    {
        QMutexLocker g(&m_lock);
        m_stop = true;
        m_wake.wakeAll();
    }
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
    {
        QMutexLocker g(&m_lock);
        auto it = m_cache.constFind(address);
        if (it != m_cache.constEnd()) return it.value();
    }
    const unsigned char *b = (const unsigned char *)&address;
    if (b[0] == 127 && b[1] == 0 && b[2] == 0 && b[3] == 1)
        return m_localHost.isEmpty() ? QStringLiteral("localhost") : m_localHost;
    QString dotted = QString("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
    QMutexLocker g(&m_lock);
    m_pending.append(address);
    m_wake.wakeAll();
    return dotted;
}

int DNSInquisitor::pendingCount()
{
    QMutexLocker g(&m_lock);
    return m_pending.size() + (m_resolving ? 1 : 0);
}

void DNSInquisitor::run()
{
    // Waits on a condition rather than sleeping a second, so that new
    // addresses are resolved at once and the thread can be stopped.
    QMutexLocker g(&m_lock);
    while (!m_stop) {
        while (!m_pending.isEmpty() && !m_stop) {
            quint32 address = m_pending.takeFirst();
            m_resolving = true;
            g.unlock();
            char name[1024];
            net_address_to_name(address, name, sizeof(name));
            g.relock();
            m_cache.insert(address, QString::fromLocal8Bit(name));
            m_resolving = false;
        }
        if (!m_stop) m_wake.wait(&m_lock, 1000);
    }
}
