#include "channelpeercommands.h"

#include <cstdlib>
#include <sstream>

namespace {

constexpr unsigned long MaxScanCode = ChannelMessage::ScanCodeMask;

// Decodes the first UTF-8 sequence of `text`; false when it is not one.
bool firstCodePoint(const std::string &text, std::uint32_t &codePoint)
{
    if (text.empty())
        return false;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
    if (length == 0 || text.size() != length)
        return false;
    codePoint = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return false;
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    return codePoint <= 0x10FFFF;
}

} // namespace

bool parsePeerCommand(const std::string &line, ChannelMessage::Bytes &message, std::string &error)
{
    std::istringstream words(line);
    std::string verb;
    words >> verb;
    if (verb == "request") {
        message = ChannelMessage::requestText();
        return true;
    }
    if (verb == "text") {
        const std::size_t start = line.find("text") + 4;
        std::string rest = start < line.size() ? line.substr(start + 1) : std::string();
        message = ChannelMessage::text(rest);
        return true;
    }
    if (verb == "char") {
        std::string character;
        words >> character;
        std::uint32_t codePoint = 0;
        if (!firstCodePoint(character, codePoint)) {
            error = "char needs exactly one character";
            return false;
        }
        message = ChannelMessage::unicodeCharacter(codePoint);
        return true;
    }
    if (verb == "code") {
        std::string number;
        words >> number;
        char *end = nullptr;
        const unsigned long code = std::strtoul(number.c_str(), &end, 0);
        if (number.empty() || *end || code > MaxScanCode) {
            error = "code needs a scan code from 0 to 0x7f";
            return false;
        }
        ChannelMessage::KeyStroke stroke;
        stroke.scanCode = std::uint8_t(code);
        std::string flag;
        while (words >> flag) {
            if (flag == "release") {
                stroke.released = true;
            } else if (flag == "alt") {
                stroke.extended = true;
            } else {
                error = "unknown flag " + flag;
                return false;
            }
        }
        message = ChannelMessage::unicodeCharacter(ChannelMessage::encodeKeyStroke(stroke));
        return true;
    }
    error = verb.empty() ? "empty command" : "unknown command " + verb;
    return false;
}

std::string describeMessage(const ChannelMessage::Bytes &message)
{
    std::ostringstream out;
    const std::size_t size = message.size();
    auto u32 = [&](std::size_t at) { return ChannelMessage::readU32(message.data() + at); };
    switch (size >= 4 ? message[0] : 0) {
    case ChannelMessage::Announce:
        if (size >= 8) {
            out << "Announce " << u32(4);
            return out.str();
        }
        break;
    case ChannelMessage::TextInputEvent:
        if (size >= 8) {
            out << "TextInputEvent " << u32(4) << (u32(4) ? " (text field)" : " (other)");
            return out.str();
        }
        break;
    case ChannelMessage::TextInputRect:
        if (size >= 20) {
            out << "TextInputRect left " << std::int32_t(u32(4)) << " top " << std::int32_t(u32(8))
                << " right " << std::int32_t(u32(12)) << " bottom " << std::int32_t(u32(16));
            return out.str();
        }
        break;
    case ChannelMessage::Text:
        if (size >= 8) {
            out << "Text " << u32(4) << " bytes: "
                << std::string(message.begin() + 8, message.end());
            return out.str();
        }
        break;
    default:
        break;
    }
    out << "unknown message of " << size << " bytes, type " << unsigned(size ? message[0] : 0);
    return out.str();
}
