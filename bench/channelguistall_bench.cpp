// bench_channelguistall: the GUI thread's event loop while the window
// information channel keeps trying a channel server that takes the library's
// open request and never answers it (the library waits 500 ms for each).
// A 20 ms timer probes the loop; the gaps beyond its period are the stalls.
// Needs write access to xrdp's socket folders (root).
//   bench_channelguistall [--seconds N] [--display N]
#include "channelsystem_linux.h"
#include "windowinformationchannel.h"
#include "xrdpsockets_linux.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    int seconds = 20;
    int display = 4619;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--display") == 0)
            display = std::atoi(argv[i + 1]);
    }
    qputenv("DISPLAY", ":" + QByteArray::number(display));
    qputenv("XRDP_SESSION", "1");
    QCoreApplication app(argc, argv);
    Rdp::WindowInformationChannel::registerMetaType();

    // The mute channel server: accepts, reads the request, never answers.
    const std::string path = XrdpSockets::channelSocketPaths(display).front();
    std::vector<std::string> made;
    XrdpSockets::prepareFolders(path, made);
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::listen(listener, 16) != 0) {
        std::fprintf(stderr, "cannot serve %s\n", path.c_str());
        return 1;
    }
    std::vector<int> held;
    QTimer acceptor;
    QObject::connect(&acceptor, &QTimer::timeout, &acceptor, [&] {
        pollfd wait{listener, POLLIN, 0};
        while (::poll(&wait, 1, 0) > 0)
            held.push_back(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    });
    acceptor.start(5);

    auto channel = std::make_unique<Rdp::WindowInformationChannel>(std::make_shared<XrdpChannelSystem>());
    channel->setup(1);

    std::vector<qint64> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, &probe, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last)
            gaps.push_back(now - last);
        last = now;
    });
    probe.start(20);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();
    channel.reset();

    std::sort(gaps.begin(), gaps.end());
    auto at = [&](double q) { return gaps.empty() ? 0.0 : gaps[std::size_t(q * double(gaps.size() - 1))] / 1e6; };
    const auto over = std::count_if(gaps.begin(), gaps.end(), [](qint64 gap) { return gap > 120'000'000; });
    std::printf("probe period 20 ms, %zu samples over %d s; %zu opens held by the mute server\n", gaps.size(),
                seconds, held.size());
    std::printf("gap p50 %.1f ms, p99 %.1f ms, max %.1f ms; stalls over 100 ms: %ld\n", at(0.5), at(0.99),
                at(1.0), long(over));
    for (int fd : held)
        ::close(fd);
    ::close(listener);
    ::unlink(path.c_str());
    XrdpSockets::removeFolders(made);
    return 0;
}
