#ifndef NOLU_TESTS_ENDPROCESS_H
#define NOLU_TESTS_ENDPROCESS_H

#include <QProcess>

// Ends a process a test started: asked to end first, killed if it does not
// within boundMs, and waited for, so that nothing is left behind.
inline void endProcess(QProcess &process, int boundMs = 5000)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(boundMs)) {
        process.kill();
        process.waitForFinished(boundMs);
    }
}

#endif // NOLU_TESTS_ENDPROCESS_H
