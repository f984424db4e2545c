#ifndef NOLU_TEST_PORTALWARNINGS_H
#define NOLU_TEST_PORTALWARNINGS_H

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the portal adapter's warnings (category nolu.input.portal) for
// as long as it lives, and apart from them its notes; they come in whichever
// thread sends the input.
class PortalWarnings
{
public:
    PortalWarnings() { previous = qInstallMessageHandler(&PortalWarnings::handle); }
    ~PortalWarnings() { qInstallMessageHandler(previous); }
    PortalWarnings(const PortalWarnings &) = delete;
    PortalWarnings &operator=(const PortalWarnings &) = delete;

    static QStringList &all()
    {
        static QStringList messages;
        return messages;
    }
    static QStringList &notes()
    {
        static QStringList messages;
        return messages;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (qstrcmp(context.category, "nolu.input.portal") != 0)
            return;
        if (type == QtWarningMsg)
            all() << message;
        else if (type == QtInfoMsg)
            notes() << message;
    }
    QtMessageHandler previous = nullptr;
};

#endif // NOLU_TEST_PORTALWARNINGS_H
