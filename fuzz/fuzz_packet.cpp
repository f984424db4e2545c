// Feeds arbitrary datagrams to the packet decoder. Whatever it accepts must
// encode to bytes that decode to the same packet again.
#include "packetizer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace packetizer;
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));
    packet first;
    reader in(datagram);
    first.decode(in);
    if (in.overrun())
        return 0;

    QByteArray once;
    writer out(once);
    first.encode(out);

    packet second;
    reader again(once);
    second.decode(again);
    if (again.overrun() || !again.at_end())
        std::abort();
    QByteArray twice;
    writer out2(twice);
    second.encode(out2);
    if (twice != once)
        std::abort();
    return 0;
}
