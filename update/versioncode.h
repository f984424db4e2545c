#ifndef NOLU_VERSIONCODE_H
#define NOLU_VERSIONCODE_H

#include "noluversion.h"

#include <QString>

// A version travels as one number: major * 16 + minor.
namespace VersionCode {

constexpr uint Running = NoluVersion::Code;

constexpr uint major(uint code) { return code >> 4; }
constexpr uint minor(uint code) { return code & 15; }

// "3.3" for 0x33.
inline QString toText(uint code)
{
    return QString::number(major(code)) + QLatin1Char('.') + QString::number(minor(code));
}

} // namespace VersionCode

#endif
