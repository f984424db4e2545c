#ifndef NOLU_UTF16JOINER_H
#define NOLU_UTF16JOINER_H

#include <cstdint>

// Input records carry UTF-16 one code unit at a time, so a character above
// U+FFFF comes as two records. This joins them: a high surrogate waits for
// the low half that follows it; a low half without one is dropped.
class Utf16Joiner
{
public:
    // The code point that unit completes, or 0 while it waits for more or
    // when it completes nothing.
    std::uint32_t add(std::uint16_t unit)
    {
        if (unit >= HighSurrogateFirst && unit < LowSurrogateFirst) {
            pendingHigh = unit;
            return 0;
        }
        const std::uint16_t high = pendingHigh;
        pendingHigh = 0;
        if (unit < LowSurrogateFirst || unit > LowSurrogateLast)
            return unit;
        if (!high)
            return 0;
        return 0x10000 + ((std::uint32_t(high) - HighSurrogateFirst) << 10) + (unit - LowSurrogateFirst);
    }

    void reset() { pendingHigh = 0; }

private:
    static constexpr std::uint16_t HighSurrogateFirst = 0xD800;
    static constexpr std::uint16_t LowSurrogateFirst = 0xDC00;
    static constexpr std::uint16_t LowSurrogateLast = 0xDFFF;

    std::uint16_t pendingHigh = 0;
};

#endif // NOLU_UTF16JOINER_H
