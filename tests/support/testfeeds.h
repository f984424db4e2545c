#ifndef NOLU_TEST_TESTFEEDS_H
#define NOLU_TEST_TESTFEEDS_H

#include <QByteArray>

namespace TestFeeds {

// A version feed that offers 3.3 (version 51) for Windows, one above the
// running program, with its banner picture at /banner.png of the update
// server update.nolu.test.
inline QByteArray newerVersion()
{
    return "<?xml version='1.0' encoding='UTF-8'?>"
           "<rss version='2.0' xmlns:qel='http://nolu.test/ns/qel'><channel qel:name='nolu-update'>"
           "<item><enclosure url='http://update.nolu.test/nolu-3.3.exe' qel:version='51' qel:platform='win'/>"
           "<description>Faster pairing</description><link>http://update.nolu.test/download</link>"
           "<qel:updateimage>http://update.nolu.test/banner.png</qel:updateimage>"
           "<qel:updatedesc>Nolu 3.3 is here</qel:updatedesc></item>"
           "</channel></rss>";
}

} // namespace TestFeeds

#endif // NOLU_TEST_TESTFEEDS_H
