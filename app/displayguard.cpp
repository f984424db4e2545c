#include "displayguard.h"

#include <QCoreApplication>
#include <QList>

#include <cstdio>
#include <cstdlib>

namespace {

struct HeldMessage
{
    QtMsgType type;
    const char *category; // the categories' names are string literals
    QString text;
};

// A message handler is a plain function, so what it needs lives here, for
// the life of the one guard.
struct GuardState
{
    QtMessageHandler previous = nullptr;
    QByteArray line;
    QList<HeldMessage> held;
};
GuardState *guardState = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg) {
        // The toolkit aborts after this message when no platform plugin
        // could open a display; the held lines explain nothing a user can act on.
        std::fputs(guardState->line.constData(), stderr);
        std::fflush(stderr);
        std::_Exit(DisplayGuard::NoDisplayExitCode);
    }
    guardState->held.append({ type, context.category, text });
}

} // namespace

DisplayGuard::DisplayGuard(const QString &program)
{
    Q_ASSERT(!guardState);
    guardState = new GuardState;
    guardState->line = noDisplayText(program).toLocal8Bit();
    guardState->previous = qInstallMessageHandler(holdMessage);
}

DisplayGuard::~DisplayGuard()
{
    qInstallMessageHandler(guardState->previous);
    for (const HeldMessage &message : std::as_const(guardState->held)) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category);
        if (guardState->previous)
            guardState->previous(message.type, context, message.text);
        else
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(message.type, context, message.text)));
    }
    delete guardState;
    guardState = nullptr;
}

QString DisplayGuard::noDisplayText(const QString &program)
{
    return QCoreApplication::translate("DisplayGuard",
                                       "%1: no graphical display was found; start it from a desktop session "
                                       "(or give it one, e.g. xvfb-run %1).\n")
        .arg(program);
}
