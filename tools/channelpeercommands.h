#ifndef NOLU_CHANNELPEERCOMMANDS_H
#define NOLU_CHANNELPEERCOMMANDS_H

#include "channelmessages.h"

#include <string>

// The channel peer's command language, one command per line:
//   char <c>                      UnicodeCharacter with the code point of <c> (UTF-8)
//   code <n> [release] [alt]      UnicodeCharacter with a key stroke of scan code <n>,
//                                 released, of the extended key
//   text <words...>               Text with the rest of the line
//   request                       RequestText
// Returns false and says why in `error` when the line is not a command.
bool parsePeerCommand(const std::string &line, ChannelMessage::Bytes &message, std::string &error);

// One line describing a message the program sent, for the peer's output.
std::string describeMessage(const ChannelMessage::Bytes &message);

#endif // NOLU_CHANNELPEERCOMMANDS_H
