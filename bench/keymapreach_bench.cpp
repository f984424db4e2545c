// What reading a compositor's keymap costs the portal input system: the
// time to work out what each layout reaches, by its keys and by probing the
// compose table, once per keymap the compositor sends. Layouts compiled by
// name as a compositor compiles them (xkb-data); p50 and max over runs.
//   build/bench/bench_keymapreach [runs]

#include "keymapreach_linux.h"
#include "layoutkeymap.h"

#include <QByteArray>
#include <QElapsedTimer>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Layout
{
    const char *layout;
    const char *variant;
    const char *options;
};

} // namespace

int main(int argc, char **argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const Layout layouts[] = {
        { "us", "", "" },
        { "de", "", "" },
        { "fr", "", "" },
        { "us", "intl", "" },
        { "us", "", "compose:ralt" },
        { "us,de,fr,ru", "", "compose:ralt" },
    };
    std::printf("%-28s %8s %8s %8s %10s\n", "layout", "bytes", "p50 ms", "max ms", "sequences");
    for (const Layout &names : layouts) {
        const QByteArray text = keymapText(names.layout, names.variant, names.options);
        if (text.isEmpty()) {
            std::fprintf(stderr, "bench_keymapreach: xkb-data has no layout %s\n", names.layout);
            return 1;
        }
        std::vector<double> times;
        int sequences = 0;
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer timer;
            timer.start();
            const KeymapReach reach(text, "C");
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            sequences = 0;
            // What the first group reaches only by a sequence, of Latin-1
            // and Latin Extended-A.
            for (std::uint32_t character = 0xA0; character < 0x180; ++character)
                sequences += reach.keysyms(character, 0x1000000 + character, 0).size() > 1;
        }
        std::sort(times.begin(), times.end());
        const QByteArray name = QByteArray(names.layout) + (*names.variant ? QByteArray("(") + names.variant + ")" : QByteArray())
            + (*names.options ? QByteArray(" ") + names.options : QByteArray());
        std::printf("%-28s %8lld %8.2f %8.2f %10d\n", name.constData(), static_cast<long long>(text.size()),
                    times[times.size() / 2], times.back(), sequences);
    }
    return 0;
}
