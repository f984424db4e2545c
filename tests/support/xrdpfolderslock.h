#ifndef NOLU_TEST_XRDPFOLDERSLOCK_H
#define NOLU_TEST_XRDPFOLDERSLOCK_H

#include <QLockFile>
#include <QString>

// xrdp keeps its sockets under /run/xrdp whatever the display, and the tests
// that stand in for it or start it make that folder and remove it again. So
// they take turns on the machine, also when they come from other checkouts
// or build trees. A lock left by a test that died is taken over.
class XrdpFoldersLock
{
public:
    XrdpFoldersLock()
        : m_lock(QStringLiteral("/tmp/nolu-xrdp-folders.lock"))
    {
        m_lock.setStaleLockTime(0); // only a dead holder makes it stale
    }

    bool acquire(int timeoutMs) { return m_lock.tryLock(timeoutMs); }

private:
    QLockFile m_lock;
};

#endif // NOLU_TEST_XRDPFOLDERSLOCK_H
