#ifndef NOLU_TEST_FEEDFIXTURES_H
#define NOLU_TEST_FEEDFIXTURES_H

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QUrl>

// The feeds as a test serves them: the paths the program fetches on the
// update server, which HttpTestServer::useAsProxy() answers on loopback.
namespace FeedFixtures {

const QString VersionFeedPath = QStringLiteral("/rss/versions.xml");
const QUrl VersionFeedUrl(QStringLiteral("http://update.nolu.test/rss/versions.xml"));
const QString AdFeedPath = QStringLiteral("/res/receiver-ads.xml");
const QUrl AdFeedUrl(QStringLiteral("http://update.nolu.test/res/receiver-ads.xml"));

// milliseconds: a generous bound for a fetch on a loaded machine
constexpr int SettleBoundMs = 30000;

// Waits until a checker (an Update or an AdUpdate) has fetched and parsed
// all it started, then delivers what it posted; false when it stays busy.
template <typename Checker>
bool settle(const Checker &checker)
{
    if (!QTest::qWaitFor([&] { return !checker.isBusy(); }, SettleBoundMs))
        return false;
    QCoreApplication::processEvents();
    return true;
}

} // namespace FeedFixtures

#endif // NOLU_TEST_FEEDFIXTURES_H
