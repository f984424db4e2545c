// Latency of typed text on different keyboard layouts: from a paired phone's
// datagram carrying one character leaving its socket to the character
// showing in a line edit, one character at a time, for the same 1,000
// characters of plain text (letters of both cases, digits, space, comma and
// full stop) on each of
//   us                    the layout the phone's virtual keys stand for;
//   ru+us, US active      the keys found in the second group of the keymap;
//   ru+us, Russian active no key types the Latin letters: they borrow spare
//                         keycodes, 32 at most, so most letters cost a
//                         keymap change.
// The layouts take turns round by round, so that whatever the machine does
// meanwhile hits all of them alike.
//
// Sets the keyboard layout of the display it runs on, so run it on an X
// server of its own, e.g.
//   xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" build/bench/bench_typinglatency
// Arguments: [--rounds N] [--count characters per round and layout]
// (default 4 rounds of 250 characters: 1,000 per layout).

#include "benchphone.h"
#include "inputsystemfactory.h"
#include "receiver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CharacterBoundMs = 10000;
constexpr int ToolBoundMs = 20000;

struct Layout
{
    const char *name;
    const char *layouts; // as setxkbmap takes them
    int group;           // the active one, 0-based
};

constexpr Layout Layouts[] = {
    { "us", "us", 0 },
    { "ru+us, US active", "ru,us", 1 },
    { "ru+us, Russian active", "ru,us", 0 },
};

// The same plain text for every layout: a fixed pseudo-random sequence.
QString plainText(int count, unsigned seed)
{
    static const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ,.");
    QString text;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        text += alphabet.at(int((seed >> 16) % unsigned(alphabet.size())));
    }
    return text;
}

bool setLayout(Display *display, const Layout &layout)
{
    QProcess tool;
    tool.start(QStringLiteral("setxkbmap"), { QStringLiteral("-layout"), QString::fromLatin1(layout.layouts) });
    if (!tool.waitForFinished(ToolBoundMs) || tool.exitCode() != 0) {
        tool.kill();
        tool.waitForFinished(ToolBoundMs);
        return false;
    }
    XkbLockGroup(display, XkbUseCoreKbd, unsigned(layout.group));
    XSync(display, False);
    return true;
}

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(fraction * double(values.size())))];
}

// Types the text one character per datagram, each after the previous one
// showed; returns the latencies in microseconds, empty when a character
// did not arrive in time or the text came out wrong.
std::vector<double> typeText(QLineEdit &edit, QUdpSocket &phone, quint16 port, const QString &text)
{
    std::vector<double> latencies;
    edit.clear();
    // An event loop that wakes as soon as the line edit changes; polling
    // would add its own period to every character.
    QEventLoop loop;
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
    Clock::time_point changed;
    int wanted = 0;
    const auto connection = QObject::connect(&edit, &QLineEdit::textChanged, &edit,
                                             [&](const QString &now) {
        changed = Clock::now();
        if (now.size() >= wanted)
            loop.quit();
    });
    for (int i = 0; i < text.size(); ++i) {
        const QByteArray datagram = BenchPhone::datagram({ DeviceAction::Text, 0, 0, text.mid(i, 1) });
        wanted = i + 1;
        const Clock::time_point sent = Clock::now();
        phone.writeDatagram(datagram, QHostAddress::LocalHost, port);
        bound.start(CharacterBoundMs);
        loop.exec();
        if (edit.text().size() <= i) {
            std::fprintf(stderr, "character %d (%s) did not arrive\n", i, qPrintable(text.mid(i, 1)));
            latencies.clear();
            break;
        }
        latencies.push_back(std::chrono::duration<double, std::micro>(changed - sent).count());
    }
    QObject::disconnect(connection);
    if (!latencies.empty() && edit.text() != text) {
        std::fprintf(stderr, "typed \"%s\"\n  came \"%s\"\n", qPrintable(text), qPrintable(edit.text()));
        latencies.clear();
    }
    return latencies;
}

} // namespace

int main(int argc, char *argv[])
{
    const auto settingsHome = BenchPhone::isolateSettings();
    QApplication app(argc, argv);

    int rounds = 4;
    int count = 250;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (std::string(argv[i]) == "--count") {
            count = std::max(1, std::atoi(argv[i + 1]));
        } else {
            std::fprintf(stderr, "usage: %s [--rounds N] [--count N]\n", argv[0]);
            return 2;
        }
    }

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "Needs an X display.\n");
        return 1;
    }

    BenchPhone::pair();

    QUdpSocket phone;
    phone.bind(QHostAddress::LocalHost, 0);
    quint16 port = 0;
    {
        QUdpSocket probe;
        probe.bind(QHostAddress::LocalHost, 0);
        port = probe.localPort();
    }
    Receiver receiver(port, createInputSystem(), nullptr);
    receiver.start();
    QMetaObject::invokeMethod(&receiver, [] {}, Qt::BlockingQueuedConnection); // socket bound

    QLineEdit edit;
    edit.resize(1200, 40);
    edit.show();
    edit.activateWindow();
    if (!QTest::qWaitForWindowActive(&edit)) {
        std::fprintf(stderr, "The line edit did not get the focus.\n");
        return 1;
    }

    constexpr int LayoutCount = int(sizeof Layouts / sizeof Layouts[0]);
    std::vector<double> latencies[LayoutCount];
    int status = 0;
    for (int round = 0; round < rounds && status == 0; ++round) {
        const QString text = plainText(count, unsigned(round + 1));
        for (int i = 0; i < LayoutCount && status == 0; ++i) {
            if (!setLayout(display, Layouts[i])) {
                std::fprintf(stderr, "setxkbmap failed for %s\n", Layouts[i].layouts);
                status = 1;
                break;
            }
            // A few characters first, so that the first look at the new
            // keymap does not count.
            typeText(edit, phone, port, plainText(10, 99));
            const std::vector<double> these = typeText(edit, phone, port, text);
            if (these.empty())
                status = 1;
            latencies[i].insert(latencies[i].end(), these.begin(), these.end());
        }
        std::fprintf(stderr, "round %d of %d done\n", round + 1, rounds);
    }

    std::printf("%-24s %10s %10s %10s %10s  (microseconds, datagram to character in the line edit)\n",
                "layout", "characters", "p50", "p90", "max");
    for (int i = 0; i < LayoutCount; ++i) {
        const std::vector<double> &values = latencies[i];
        std::printf("%-24s %10zu %10.0f %10.0f %10.0f\n", Layouts[i].name, values.size(), percentile(values, 0.5),
                    percentile(values, 0.9), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
    }

    setLayout(display, Layouts[0]);
    XCloseDisplay(display);
    return status;
}
