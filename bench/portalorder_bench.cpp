// Input through the real desktop portal, one notify call in flight at a
// time: 10,000 mixed records (typed characters, moves, wheel steps) must
// reach a Wayland client complete and in order; and the latency of one
// move, measured as a client that waits for each reply sees it.
//
// Runs inside a session bus of its own with a private runtime folder, as
// the WAYLAND test keyword sets up; it starts the compositor and the portal
// itself:
//   env XDG_CURRENT_DESKTOP=GNOME XDG_RUNTIME_DIR=$(mktemp -d) dbus-run-session -- bench_portalorder

#include "inputrecords.h"
#include "inputsystem_portal_linux.h"
#include "monotonicclock.h"
#include "portaldesktop.h"
#include "remotedesktopportal_linux.h"
#include "remotedesktopsession_linux.h"
#include "waylandinputclient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QElapsedTimer>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int Records = 10000;
constexpr int Moves = 2000;       // of a move's round trip
constexpr int Timeout = 120000;   // milliseconds; a bound for a loaded machine
// Records sent before waiting for the client to catch up: a burst well
// within the queue's bound, as a phone sends a pasted text.
constexpr int Burst = 1000;

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_portalorder: %s\n", qPrintable(why));
    return 1;
}

double percentile(std::vector<double> values, double share)
{
    std::sort(values.begin(), values.end());
    return values.at(std::min(values.size() - 1, std::size_t(share * double(values.size()))));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    PortalDesktop desktop;
    QString why;
    if (!desktop.start(&why))
        return fail(why);

    // Complete and in order: characters with moves and wheel steps among
    // them, one record per call, as fast as they come.
    {
        PortalInputSystem system(QDBusConnection::sessionBus());
        if (!desktop.answerDialog(true, &why))
            return fail(why);
        if (!QTest::qWaitFor([&] { return system.availability() == Input::Availability::Ready; }, Timeout))
            return fail(QStringLiteral("the portal did not grant the session"));
        WaylandInputClient client;
        if (!client.start(desktop.waylandDisplay(), &why))
            return fail(why);
        const auto keySeen = [&] { return !client.events().isEmpty() && client.events().last().kind == WaylandInputClient::Event::Key
                                          && client.events().last().state == 0; };
        for (int attempt = 0; attempt < 10 && !keySeen(); ++attempt) {
            system.sendInput({ keyRecord(0x10, 0) });
            system.sendInput({ keyRecord(0x10, Input::KeyUp) });
            (void)QTest::qWaitFor(keySeen, 1000); // the loop itself asks again
        }
        if (!keySeen())
            return fail(QStringLiteral("the client saw no key"));
        client.clear();

        const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
        QString text;
        int sent = 0;
        int moves = 0;
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; sent < Records; ++i) {
            if (i % 5 == 4) {
                system.sendInput({ i % 10 == 9 ? mouseRecord(Input::MouseWheel, 0, 0, i % 20 == 19 ? 120 : -120)
                                               : mouseRecord(Input::MouseMove, 1, -1) });
                ++sent;
                ++moves;
                continue;
            }
            const QChar character = alphabet.at(i % alphabet.size());
            system.sendInput({ keyRecord(0, Input::KeyUnicode, character.unicode()) });
            system.sendInput({ keyRecord(0, Input::KeyUnicode | Input::KeyUp, character.unicode()) });
            text += character;
            sent += 2;
            if (sent % Burst < 2
                && !QTest::qWaitFor([&] { return client.typed().size() >= text.size(); }, Timeout))
                break;
        }
        if (!QTest::qWaitFor([&] { return client.typed().size() >= text.size(); }, Timeout))
            return fail(QStringLiteral("%1 of %2 characters arrived").arg(client.typed().size()).arg(text.size()));
        const qint64 elapsed = clock.elapsed();
        const QString typed = client.typed();
        int firstDifference = 0;
        while (firstDifference < text.size() && typed.at(firstDifference) == text.at(firstDifference))
            ++firstDifference;
        std::printf("records: %d (%lld characters, %d moves and wheel steps), sent and seen in %lld ms\n", sent,
                    static_cast<long long>(text.size()), moves, static_cast<long long>(elapsed));
        std::printf("characters: %lld typed, %lld arrived, %s\n", static_cast<long long>(text.size()),
                    static_cast<long long>(typed.size()),
                    typed == text ? "none lost, none reordered"
                                  : qPrintable(QStringLiteral("first difference at %1").arg(firstDifference)));
        if (typed != text)
            return 1;
    }

    // A move's round trip: a client that waits for each reply, so the
    // next move can leave only then.
    {
        RemoteDesktopSession session(QDBusConnection::sessionBus(), systemMonotonicClock());
        session.start();
        if (!desktop.answerDialog(true, &why))
            return fail(why);
        if (!QTest::qWaitFor([&] { return session.availability() == Input::Availability::Ready; }, Timeout))
            return fail(QStringLiteral("the portal did not grant the second session"));
        std::vector<double> latencies;
        latencies.reserve(Moves);
        QElapsedTimer clock;
        for (int i = 0; i < Moves; ++i) {
            QDBusMessage call = QDBusMessage::createMethodCall(Portal::Service, Portal::Path,
                                                               Portal::RemoteDesktopInterface,
                                                               QStringLiteral("NotifyPointerMotion"));
            call.setArguments({ QVariant::fromValue(QDBusObjectPath(session.handle())), QVariantMap(),
                                double(i % 2 ? 1 : -1), 0.0 });
            clock.start();
            const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, Timeout);
            latencies.push_back(double(clock.nsecsElapsed()) / 1e6);
            if (reply.type() != QDBusMessage::ReplyMessage)
                return fail(QStringLiteral("a move failed: ") + reply.errorMessage());
        }
        std::printf("move round trip over %d moves: p50 %.3f ms, p90 %.3f ms, p99 %.3f ms\n", Moves,
                    percentile(latencies, 0.5), percentile(latencies, 0.9), percentile(latencies, 0.99));
    }
    return 0;
}
