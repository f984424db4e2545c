// Interaction listener latency: from the X server reporting a left-button
// release to the listener's clicked signal, with 1 or more accessible
// applications on the desktop. Needs an X display and a D-Bus session:
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" dbus-run-session -- bench/bench_listenerlatency [applications] [clicks]

#include "interactionlistener.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the X server reports each raw left-button release, on a
// connection and thread of its own.
class ReleaseWatcher
{
public:
    ReleaseWatcher()
    {
        display = XOpenDisplay(nullptr);
        int event = 0, error = 0, major = 2, minor = 1;
        if (!display || !XQueryExtension(display, "XInputExtension", &opcode, &event, &error)
                || XIQueryVersion(display, &major, &minor) != Success)
            return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawButtonRelease);
        XIEventMask mask { XIAllMasterDevices, int(sizeof bits), bits };
        XISelectEvents(display, DefaultRootWindow(display), &mask, 1);
        XSync(display, False);
        thread = std::thread([this] { run(); });
    }
    ~ReleaseWatcher()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
        if (display)
            XCloseDisplay(display);
    }
    std::vector<Clock::time_point> releases()
    {
        std::lock_guard<std::mutex> locker(mutex);
        return seen;
    }

private:
    void run()
    {
        pollfd descriptor { ConnectionNumber(display), POLLIN, 0 };
        while (!stopping) {
            if (!XPending(display)) {
                poll(&descriptor, 1, 20); // milliseconds; bounds the wait for stopping
                continue;
            }
            XEvent event;
            XNextEvent(display, &event);
            const Clock::time_point at = Clock::now();
            XGenericEventCookie *cookie = &event.xcookie;
            if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(display, cookie))
                continue;
            if (cookie->evtype == XI_RawButtonRelease && static_cast<XIRawEvent *>(cookie->data)->detail == 1) {
                std::lock_guard<std::mutex> locker(mutex);
                seen.push_back(at);
            }
            XFreeEventData(display, cookie);
        }
    }

    Display *display = nullptr;
    int opcode = 0;
    std::atomic<bool> stopping { false };
    std::mutex mutex;
    std::vector<Clock::time_point> seen;
    std::thread thread;
};

int registeredApplications()
{
    static QString address;
    if (address.isEmpty()) {
        const QDBusMessage reply = QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"), QStringLiteral("org.a11y.Bus"),
                QStringLiteral("GetAddress")));
        address = reply.arguments().value(0).toString();
    }
    QDBusConnection bus = QDBusConnection::connectToBus(address, QStringLiteral("bench"));
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.atspi.Registry"), QStringLiteral("/org/a11y/atspi/accessible/root"),
            QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
    const QVariant children = reply.arguments().value(0);
    const QDBusArgument list = children.value<QDBusArgument>();
    int count = 0;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        list.beginArray();
        while (!list.atEnd()) {
            QString service;
            QDBusObjectPath path;
            list.beginStructure();
            list >> service >> path;
            list.endStructure();
            ++count;
        }
        list.endArray();
    }
    return count;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const int applications = arguments.size() > 1 ? qMax(1, arguments.at(1).toInt()) : 1;
    const int clicks = arguments.size() > 2 ? qMax(10, arguments.at(2).toInt()) : 200;
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !QDBusConnection::sessionBus().isConnected()) {
        std::fprintf(stderr, "needs an X display (xcb) and a D-Bus session\n");
        return 2;
    }

    // Windows in a grid, the last one started on top; clicks go into it.
    std::vector<std::unique_ptr<QProcess>> windows;
    QRect target;
    for (int i = 0; i < applications; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(NOLU_TEXTWINDOW), { QString::number(20 + (i % 4) * 300), QString::number(20 + (i / 4) * 330) });
        if (!process->waitForStarted())
            return 1;
        QByteArray output;
        QElapsedTimer started;
        started.start();
        while (!output.contains("ready\n") && started.elapsed() < 30000) {
            process->waitForReadyRead(100);
            output += process->readAllStandardOutput();
        }
        for (const QByteArray &line : output.split('\n')) {
            const QList<QByteArray> parts = line.split(' ');
            if (parts.size() == 5 && parts.at(0) == "line")
                target = QRect(parts.at(1).toInt(), parts.at(2).toInt(), parts.at(3).toInt(), parts.at(4).toInt());
        }
        windows.push_back(std::move(process));
    }
    QElapsedTimer waited;
    waited.start();
    while (registeredApplications() < applications && waited.elapsed() < 60000)
        QTest::qWait(200);
    std::printf("%d accessible application(s) registered after %lld ms\n", registeredApplications(), waited.elapsed());

    InteractionListener listener;
    listener.start();
    if (!listener.isListening()) {
        std::fprintf(stderr, "listener did not start\n");
        return 1;
    }
    std::vector<Clock::time_point> reported;
    int textInputs = 0;
    QObject::connect(&listener, &InteractionListener::clicked, &application,
                     [&](bool, InteractionListenerBase::WidgetType type, QPoint) {
                         reported.push_back(Clock::now());
                         textInputs += type == InteractionListenerBase::TextInput;
                     });

    ReleaseWatcher watcher;
    Display *display = XOpenDisplay(nullptr);
    const QPoint point = target.center();
    for (int i = 0; i < clicks; ++i) {
        const size_t before = reported.size();
        XTestFakeMotionEvent(display, -1, point.x() + (i % 2) * 20, point.y(), 0);
        XTestFakeButtonEvent(display, 1, True, 0);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        // A plain event loop: the test helpers' waits sleep in between,
        // which would be measured too.
        QEventLoop loop;
        const QMetaObject::Connection done = QObject::connect(&listener, &InteractionListener::clicked, &loop, &QEventLoop::quit);
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        if (reported.size() == before)
            loop.exec();
        QObject::disconnect(done);
        QTest::qWait(10);
    }
    XCloseDisplay(display);

    const std::vector<Clock::time_point> releases = watcher.releases();
    std::vector<double> latencies;
    for (size_t i = 0; i < std::min(releases.size(), reported.size()); ++i)
        latencies.push_back(std::chrono::duration<double, std::milli>(reported[i] - releases[i]).count());
    if (latencies.empty() || releases.size() != reported.size()) {
        std::fprintf(stderr, "releases %zu, reports %zu: cannot pair them\n", releases.size(), reported.size());
        return 1;
    }
    std::printf("applications %d, clicks %zu, text input %d\n", applications, latencies.size(), textInputs);
    std::printf("release -> clicked: p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0));
    for (auto &process : windows) {
        process->kill();
        process->waitForFinished();
    }
    return 0;
}
