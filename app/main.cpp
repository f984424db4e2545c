#include "adentry.h"
#include "commandline.h"
#include "displayguard.h"
#include "interactionlistenerbase.h"
#include "kesto.h"
#include "noluversion.h"
#include "packetizer.h"
#include "qtsingleapplication.h"
#include "receiver.h"
#include "terminationsignals.h"
#include "translations.h"
#include "windowinformationchannel.h"

#include <QHostAddress>
#include <QNetworkProxyFactory>
#include <QVector>

#include <cstdio>
#include <memory>

namespace {

const QString InstanceId = QStringLiteral("Nolu-receiver");
// "open", the version and a trailing blank.
const QString StartupMessageText = QStringLiteral("open ") + QLatin1String(NoluVersion::Text) + QLatin1Char(' ');

// Test-only: tests and benchmarks run several receivers side by side on one
// machine and move each onto a port of its own with this variable. It is no
// user option and nothing else reads it.
constexpr char TestPortVariable[] = "NOLU_TEST_RECEIVER_PORT";
// Test-only as well: the soak benchmark has the version feed checked every
// minute rather than once a day (milliseconds).
constexpr char TestVersionCheckVariable[] = "NOLU_TEST_VERSION_CHECK_MS";

ReceiverSetup receiverSetup()
{
    ReceiverSetup setup;
    bool ok = false;
    const uint port = qEnvironmentVariable(TestPortVariable).toUInt(&ok);
    if (ok && port > 0 && port <= 0xFFFF)
        setup.port = quint16(port);
    const int versionCheckMs = qEnvironmentVariable(TestVersionCheckVariable).toInt(&ok);
    if (ok && versionCheckMs > 0)
        setup.versionCheckIntervalMs = versionCheckMs;
    return setup;
}

} // namespace

int main(int argc, char *argv[])
{
    CommandLineRequest request;
    {
        // A plain application object is enough to read the command line: it
        // opens no display and meets no running instance, so --help and
        // --version leave a running receiver alone.
        QCoreApplication commandLine(argc, argv);
        installTranslations(commandLine);
        request = parseCommandLine(QCoreApplication::arguments());
    }
    if (request.action != CommandLineRequest::Run) {
        const bool rejected = request.action == CommandLineRequest::Reject;
        std::fputs(request.text.toLocal8Bit().constData(), rejected ? stderr : stdout);
        return rejected ? CommandLineRequest::UsageErrorExitCode : 0;
    }

    QApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QApplication::setOrganizationDomain(QStringLiteral("nolu.app"));
    QApplication::setApplicationName(QStringLiteral("Nolu"));

    // Types that cross queued connections, by the names the signals use.
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    qRegisterMetaType<QHostAddress>("QHostAddress");
    qRegisterMetaType<QVector<QString>>("QVector<QString>");
    qRegisterMetaType<packetizer::timestamp>("packetizer::timestamp");
    qRegisterMetaType<AdEntryList>("AdEntryList");
    qRegisterMetaType<InteractionListenerBase::WidgetType>("InteractionListenerBase::WidgetType");
    Rdp::WindowInformationChannel::registerMetaType();

    // The feeds are fetched the way the user's other programs fetch web
    // pages: through the proxy the system names, if any (on Linux the
    // http_proxy variable, on Windows the Internet settings).
    QNetworkProxyFactory::setUseSystemConfiguration(true);

    // Without a display the toolkit would abort; say so in one line instead.
    auto displayGuard = std::make_unique<DisplayGuard>(QStringLiteral("nolu"));
    QtSingleApplication app(InstanceId, StartupMessageText, argc, argv);
    displayGuard.reset();
    if (app.isRunning())
        return 0;
    installTranslations(app);
    // Ends through the event loop, so the window and the channel clean up.
    TerminationSignals termination;
    QObject::connect(&termination, &TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);

    // The program lives on in the tray when its window closes.
    app.setQuitOnLastWindowClosed(false);
    kesto window(receiverSetup(), nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    QObject::connect(&app, SIGNAL(messageReceived(QString)), &window, SLOT(onMessageReceived(QString)),
                     Qt::QueuedConnection);
    return app.exec();
}
