#include "portowner_win.h"

#include <QFileInfo>
#include <QVarLengthArray>

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

namespace {

// The table changes between the question for its size and the one for its
// rows; a few tries with a grown buffer are enough.
constexpr int TableTries = 4;

// The id of the process bound to port in the family's table, or 0.
DWORD processBoundTo(ULONG family, quint16 port)
{
    QByteArray buffer;
    DWORD size = 0;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < TableTries && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(int(size));
        result = GetExtendedUdpTable(buffer.isEmpty() ? nullptr : buffer.data(), &size, FALSE, family,
                                     UDP_TABLE_OWNER_PID, 0);
    }
    if (result != NO_ERROR)
        return 0;
    // The port is in network byte order in the low 16 bits.
    if (family == AF_INET) {
        const auto *table = reinterpret_cast<const MIB_UDPTABLE_OWNER_PID *>(buffer.constData());
        for (DWORD row = 0; row < table->dwNumEntries; ++row) {
            if (ntohs(u_short(table->table[row].dwLocalPort)) == port)
                return table->table[row].dwOwningPid;
        }
    } else {
        const auto *table = reinterpret_cast<const MIB_UDP6TABLE_OWNER_PID *>(buffer.constData());
        for (DWORD row = 0; row < table->dwNumEntries; ++row) {
            if (ntohs(u_short(table->table[row].dwLocalPort)) == port)
                return table->table[row].dwOwningPid;
        }
    }
    return 0;
}

QString executableOf(DWORD processId)
{
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return {};
    wchar_t path[MAX_PATH * 4];
    DWORD length = DWORD(std::size(path));
    const bool read = QueryFullProcessImageNameW(process, 0, path, &length);
    CloseHandle(process);
    if (!read)
        return {};
    return QFileInfo(QString::fromWCharArray(path, int(length))).fileName();
}

} // namespace

// Both calls answer from the system's own tables without waiting on
// anything else, well within TimeoutMs.
std::optional<PortOwner> PortOwnerWin::udpPortOwner(quint16 port)
{
    for (const ULONG family : { ULONG(AF_INET), ULONG(AF_INET6) }) {
        const DWORD processId = processBoundTo(family, port);
        if (processId == 0)
            continue;
        const QString program = PortOwner::shownName(executableOf(processId));
        if (program.isEmpty())
            return std::nullopt;
        return PortOwner { program, qint64(processId) };
    }
    return std::nullopt;
}
