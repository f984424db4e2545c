#include "computername.h"

#include <windows.h>

// The physical NetBIOS name, which survives cluster and DNS renames.
std::string computerNameUtf8()
{
    wchar_t name[256] = {};
    DWORD length = 256;
    if (!GetComputerNameExW(ComputerNamePhysicalNetBIOS, name, &length))
        return std::string();
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, name, int(length), nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return std::string();
    std::string utf8(size_t(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, name, int(length), &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}
