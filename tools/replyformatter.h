#ifndef NOLU_REPLYFORMATTER_H
#define NOLU_REPLYFORMATTER_H

#include <QByteArray>
#include <QString>
#include <QStringList>

// Puts a datagram from the receiver into words: a header line, then one
// indented line per record. A datagram that does not decode is shown as
// hex; so is one that holds more than its decoded records say (unknown
// record types, bytes the decoder skipped).
namespace ReplyFormatter {

// from: "address:port" of the sender.
QStringList describe(const QByteArray &datagram, const QString &from);

} // namespace ReplyFormatter

#endif // NOLU_REPLYFORMATTER_H
