/*
 * Exercises the main window's update check, update banner, update dialog and ad panel against
 * feeds served by a loopback HTTP server that acts as proxy for every request. init gives each
 * test cleared settings that name the update server, an emptied local data directory and a fresh
 * server whose feeds answer 404 until a test sets them. Settings and responses go in before
 * makeWindow, since the window starts fetching as soon as it is built. DialogAnswerer polls for
 * the modal update dialog, records it and answers it; settle waits until no Update checker is
 * busy, then spins the event loop so results reach the window.
 */
#include "testimages.h"
#include "isolatedsettings.h"
#include "httptestserver.h"
#include "adfeed.h"
#include "adpanel.h"
#include "kesto.h"
#include "recordinginputsystem.h"
#include "update.h"
#include "updatedialog.h"
#include "urlopenrecorder.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTextDocumentFragment>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace {

// The update server as the settings name it; every request for it ends at
// the loopback test server, which acts as the proxy.
const QString ServerHost = QStringLiteral("update.nolu.test");
// Paths requested on ServerHost; init makes both feeds answer 404 and the banner path a 500×50
// picture.
const QString VersionFeedPath = QStringLiteral("/rss/versions.xml");
const QString AdFeedPath = QStringLiteral("/res/receiver-ads.xml");
const QString BannerPath = QStringLiteral("/banner.png");
// The link the version feed carries by default; choices swaps in other links to see which ones the
// dialog opens.
const QUrl ReleasePage(QStringLiteral("http://www.nolu.test/release"));

constexpr QSize BannerSize(500, 50);

// A feed with one release of this program's channel and platform. A null
// picture path leaves the banner picture out.
QByteArray versionFeed(uint version, const QByteArray &updateDesc,
                       const QByteArray &picturePath = BannerPath.toLatin1(),
                       const QByteArray &link = ReleasePage.toEncoded())
{
    // The version is written in decimal: 0x33 becomes qel:version='51'. updateDesc sits in CDATA,
    // so banner HTML such as links reaches the window as markup.
    QByteArray item = "<item><enclosure qel:version='" + QByteArray::number(version)
                      + "' qel:platform='win'/><description>Faster pairing</description><link>" + link
                      + "</link><qel:updatedesc><![CDATA[" + updateDesc + "]]></qel:updatedesc>";
    // isNull, not isEmpty: only a null path drops the picture element, and QByteArray() is null.
    if (!picturePath.isNull())
        item += "<qel:updateimage>http://" + ServerHost.toLatin1() + picturePath + "</qel:updateimage>";
    return "<rss version='2.0'><channel qel:name='nolu-update'>" + item + "</item></channel></rss>";
}

// ads goes in as given, so an empty string yields a feed with no ads.
QByteArray adFeed(const QByteArray &ads)
{
    return "<receiver><ads>" + ads + "</ads></receiver>";
}

// What an update dialog showed while it was up.
struct SeenDialog
{
    QString title;
    QString text;
    QString informativeText;
    // The widget that owned the dialog; announcement expects the window.
    QWidget *parent = nullptr;
    // Size of the dialog's icon pixmap.
    QSize iconSize;
};

// Answers every update dialog that comes up, as the user would, and
// records what it showed.
class DialogAnswerer : public QObject
{
public:
    // Which button look() presses; Escape sends the Escape key instead of clicking.
    enum Answer { Visit, Ignore, Remind, Escape };

    explicit DialogAnswerer(Answer answer)
        : answer(answer)
    {
        // Polls every 10 ms from construction, so the answerer has to exist before the window
        // starts its check.
        timer.setInterval(10);
        connect(&timer, &QTimer::timeout, this, &DialogAnswerer::look);
        timer.start();
    }

    QList<SeenDialog> seen;

private:
    void look()
    {
        // Only a visible UpdateDialog that is the active modal widget is handled; any other modal
        // widget is left alone.
        auto *dialog = qobject_cast<UpdateDialog *>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        // The record is taken before the answer, while the dialog still shows what it showed.
        SeenDialog record;
        record.title = dialog->windowTitle();
        record.text = dialog->text();
        record.informativeText = dialog->informativeText();
        record.parent = dialog->parentWidget();
        record.iconSize = dialog->iconPixmap().size();
        seen.append(record);
        switch (answer) {
        case Visit:
            dialog->visitButton()->click();
            break;
        case Ignore:
            dialog->ignoreButton()->click();
            break;
        case Remind:
            dialog->remindButton()->click();
            break;
        case Escape:
            // Goes through the dialog's key handling instead of any button.
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        }
    }

    Answer answer;
    QTimer timer;
};

QLabel *labelAt(QGridLayout *grid, int row, int column)
{
    // An empty cell has no item and a widget that is not a label casts to null, so both give null.
    QLayoutItem *item = grid->itemAtPosition(row, column);
    return item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
}

// One line per row of the ad panel: "<type>:" for a heading, the title for an ad.
QStringList describe(QGridLayout *grid)
{
    QStringList rows;
    for (int row = 0; row < grid->rowCount(); ++row) {
        // Column 1 wins when it holds a label, column 0 otherwise; rows with neither are skipped.
        // The label's HTML is reduced to plain, trimmed text, so a bold title compares as its bare
        // words.
        const QLabel *text = labelAt(grid, row, 1);
        const QLabel *first = text ? text : labelAt(grid, row, 0);
        if (first)
            rows.append(QTextDocumentFragment::fromHtml(first->text()).toPlainText().trimmed());
    }
    return rows;
}

// Builds the expected rows from UTF-8 literals.
QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList list;
    for (const char *text : texts)
        list.append(QString::fromUtf8(text));
    return list;
}

} // namespace

// The window's side of the version check, the banner and the ad panel, with
// the feeds served by a loopback server.
class tst_KestoUpdates : public QObject
{
    Q_OBJECT

    // Before anything touches the settings store.
    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void checkersAtStart_data();
    void checkersAtStart();
    void switchingAutoUpdate();

    void announcement_data();
    void announcement();
    void choices_data();
    void choices();
    void bannerLinks_data();
    void bannerLinks();

    void adPanel_data();
    void adPanel();
    void adPanelSize_data();
    void adPanelSize();

private:
    void makeWindow();
    // Every Update object under the window; auto-update on should leave exactly one.
    QList<Update *> checkers() const { return window->findChildren<Update *>(); }
    // Requests for this path so far, counted by the current test's server.
    int requestsFor(const QString &path) const { return int(server->requestsFor(path).size()); }
    // Until every checker's fetch is over and its result has reached the window.
    bool settle();
    // Switches auto-update off and on again, which checks at once.
    void checkAgain();
    // The ad panel's timer: the window's only 2 s timer.
    QTimer *adTimer() const;
    template <typename T>
    T *child(const char *name) const { return window->findChild<T *>(QLatin1String(name)); }

    // A fresh server for every test, so that a request of an earlier
    // test's window can never be counted in a later test.
    std::unique_ptr<HttpTestServer> server;
    // cleanup resets this before the server.
    std::unique_ptr<kesto> window;
};

void tst_KestoUpdates::initTestCase()
{
    // Every QSettings() in these tests opens the store these two names select.
    QCoreApplication::setOrganizationName(QStringLiteral("Qel Software Development GmbH"));
    QCoreApplication::setApplicationName(QStringLiteral("Nolu"));
}

void tst_KestoUpdates::init()
{
    QSettings settings;
    // Every test starts as after an earlier run, with the update server named; checkersAtStart
    // overwrites configured to try a first run.
    settings.clear();
    settings.setValue(QStringLiteral("configured"), true);
    settings.setValue(QStringLiteral("updateServer"), ServerHost);
    // Nothing an earlier test wrote to the app's local data directory is left for this one.
    QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).removeRecursively();
    server = std::make_unique<HttpTestServer>();
    server->useAsProxy();
    // Both feeds answer 404 until a test sets them, so a test that sets neither sees no release
    // and no ads.
    server->setResponse(VersionFeedPath, HttpTestServer::withStatus(404, HttpTestServer::NotFoundBody));
    server->setResponse(AdFeedPath, HttpTestServer::withStatus(404, HttpTestServer::NotFoundBody));
    server->setResponse(BannerPath, HttpTestServer::ok(png(BannerSize, Qt::darkCyan)));
}

void tst_KestoUpdates::cleanup()
{
    window.reset();
    server.reset();
}

void tst_KestoUpdates::makeWindow()
{
    ReceiverSetup setup;
    setup.port = 0;
    // Input goes to a recording system, so nothing these tests do types on the desktop.
    setup.inputSystem = std::make_shared<RecordingInputSystem>();
    window = std::make_unique<kesto>(setup, nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
}

bool tst_KestoUpdates::settle()
{
    // The list of checkers is fetched on every poll, so a checker created or deleted during the
    // wait is seen; qWaitFor gives up after its default timeout.
    const bool idle = QTest::qWaitFor([this] {
        const QList<Update *> all = checkers();
        return std::none_of(all.cbegin(), all.cend(), [](Update *checker) { return checker->isBusy(); });
    });
    // The body is read on a worker thread, and the announcement reaches
    // the window in a later turn of the event loop.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    // False when some checker was still busy at the timeout; the event loop is spun either way.
    return idle;
}

void tst_KestoUpdates::checkAgain()
{
    // Unchecking deletes the checker and checking creates one that fetches at once, as
    // switchingAutoUpdate shows; setting the value it already has emits nothing, hence off first.
    auto *action = child<QAction>("actionAutoUpdate");
    action->setChecked(false);
    action->setChecked(true);
}

QTimer *tst_KestoUpdates::adTimer() const
{
    // Direct children only, so timers of child widgets cannot be taken for it.
    const QList<QTimer *> timers = window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    QTimer *found = nullptr;
    for (QTimer *timer : timers) {
        if (timer->interval() != 2000)
            continue;
        // A second 2 s timer makes the answer ambiguous, and null makes the caller's check fail.
        if (found)
            return nullptr;
        found = timer;
    }
    return found;
}

void tst_KestoUpdates::checkersAtStart_data()
{
    QTest::addColumn<bool>("configured");
    QTest::addColumn<QVariant>("autoUpdate"); // invalid: absent
    QTest::addColumn<bool>("checking");

    // A first run checks without autoupdate being set; a later run checks only when autoupdate is
    // true, and an absent value counts as off.
    QTest::newRow("first run") << false << QVariant() << true;
    QTest::newRow("later run, auto-update on") << true << QVariant(true) << true;
    QTest::newRow("later run, auto-update off") << true << QVariant(false) << false;
    QTest::newRow("later run, auto-update never set") << true << QVariant() << false;
}

void tst_KestoUpdates::checkersAtStart()
{
    QFETCH(bool, configured);
    QFETCH(QVariant, autoUpdate);
    QFETCH(bool, checking);

    QSettings settings;
    settings.setValue(QStringLiteral("configured"), configured);
    // An invalid value leaves the key absent.
    if (autoUpdate.isValid())
        settings.setValue(QStringLiteral("autoupdate"), autoUpdate);
    makeWindow();

    // Exactly one checker while auto-update is on, although the start both
    // toggles the option and starts a check of its own.
    QCOMPARE(checkers().size(), checking ? 1 : 0);
    QCOMPARE(child<QAction>("actionAutoUpdate")->isChecked(), checking);
    // The ad feed is fetched once whatever the update setting.
    QTRY_COMPARE(requestsFor(AdFeedPath), 1);
    QVERIFY(settle());
    QCOMPARE(requestsFor(VersionFeedPath), checking ? 1 : 0);

    // Plain HTTP to port 80 of the host in "updateServer".
    const QList<HttpTestServer::Request> requests = server->requests();
    // Holds for every request, the ad feed's included: the host is the one in updateServer, and an
    // unset port counts as 80.
    for (const HttpTestServer::Request &request : requests) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.url.scheme(), QStringLiteral("http"));
        QCOMPARE(request.url.host(), ServerHost);
        QCOMPARE(request.url.port(80), 80);
    }
}

void tst_KestoUpdates::switchingAutoUpdate()
{
    makeWindow();
    auto *action = child<QAction>("actionAutoUpdate");
    QVERIFY(checkers().isEmpty());

    // trigger toggles the checkable action, and the window writes the new state to autoupdate.
    action->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("autoupdate")), QVariant(true));
    QCOMPARE(checkers().size(), 1);
    // QPointer turns null when its checker is deleted, which is how the next block tells it is
    // gone.
    QPointer<Update> first = checkers().first();
    QTRY_COMPARE(requestsFor(VersionFeedPath), 1);

    // Off deletes the checker, and with it the daily check.
    action->trigger();
    QCOMPARE(QSettings().value(QStringLiteral("autoupdate")), QVariant(false));
    QVERIFY(checkers().isEmpty());
    QVERIFY(first.isNull());

    // On again checks at once.
    action->trigger();
    QCOMPARE(checkers().size(), 1);
    // The second fetch comes from the new checker at once, not from any daily timer.
    QTRY_COMPARE(requestsFor(VersionFeedPath), 2);
}

void tst_KestoUpdates::announcement_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<uint>("ignored");
    QTest::addColumn<QByteArray>("updateDesc");
    QTest::addColumn<QByteArray>("picture"); // null: the feed names none
    QTest::addColumn<QString>("bannerText");
    QTest::addColumn<QString>("dialogVersion"); // null: no dialog
    QTest::addColumn<bool>("bannerShown");
    QTest::addColumn<QSize>("pictureSize");

    const QByteArray picture = png(BannerSize, Qt::darkCyan);
    // Banner text used when the feed's update description is empty: a link to the release page.
    const QString fallback = QStringLiteral("<a href=\"http://www.nolu.test/release\">"
                                            "Click here to update to the newest version!</a>");

    // At or below the ignored version a release gets the banner but no dialog; above it, both. A
    // picture that does not decode still shows the banner with a 0×0 pixmap; a feed naming no
    // picture keeps the banner hidden although its text is set.
    QTest::newRow("3.2 is not newer") << 0x32u << 0u << QByteArray("Nolu 3.2") << picture << QString()
                                      << QString() << false << QSize();
    QTest::newRow("3.3 is announced") << 0x33u << 0u << QByteArray("Nolu 3.3 is here") << picture
                                      << "Nolu 3.3 is here" << "3.3" << true << BannerSize;
    QTest::newRow("without banner text, a link")
        << 0x33u << 0u << QByteArray() << picture << fallback << "3.3" << true << BannerSize;
    QTest::newRow("ignored release: banner only")
        << 0x33u << 0x33u << QByteArray("Nolu 3.3") << picture << "Nolu 3.3" << QString() << true << BannerSize;
    QTest::newRow("release above the ignored one")
        << 0x34u << 0x33u << QByteArray("Nolu 3.4") << picture << "Nolu 3.4" << "3.4" << true << BannerSize;
    QTest::newRow("picture that does not decode")
        << 0x33u << 0u << QByteArray("Nolu 3.3") << QByteArray("not a picture") << "Nolu 3.3" << "3.3" << true
        << QSize(0, 0);
    QTest::newRow("no picture: banner stays hidden")
        << 0x33u << 0u << QByteArray("Nolu 3.3") << QByteArray() << "Nolu 3.3" << "3.3" << false << QSize();
}

void tst_KestoUpdates::announcement()
{
    QFETCH(uint, version);
    QFETCH(uint, ignored);
    QFETCH(QByteArray, updateDesc);
    QFETCH(QByteArray, picture);
    QFETCH(QString, bannerText);
    QFETCH(QString, dialogVersion);
    QFETCH(bool, bannerShown);
    QFETCH(QSize, pictureSize);

    QSettings settings;
    settings.setValue(QStringLiteral("autoupdate"), true);
    // Written only when non-zero; 0 also serves as the default read back at the end.
    if (ignored)
        settings.setValue(QStringLiteral("ignoreversion"), ignored);
    // A row without a picture gets a feed that names none, so no banner request should follow.
    server->setResponse(VersionFeedPath,
                       HttpTestServer::ok(versionFeed(version, updateDesc,
                                                      picture.isNull() ? QByteArray() : BannerPath.toLatin1())));
    if (!picture.isNull())
        server->setResponse(BannerPath, HttpTestServer::ok(picture));
    // Remind leaves the settings as they were.
    DialogAnswerer answerer(DialogAnswerer::Remind);
    makeWindow();
    auto *bannerLabel = child<QLabel>("bannerLabel");
    auto *bannerTextLabel = child<QLabel>("bannerTextLabel");
    // Both banner labels start hidden.
    QVERIFY(bannerLabel->isHidden());
    QVERIFY(bannerTextLabel->isHidden());

    QVERIFY(settle());
    if (bannerShown) {
        QTRY_VERIFY(!bannerLabel->isHidden());
        QVERIFY(!bannerTextLabel->isHidden());
        QCOMPARE(bannerLabel->pixmap().size(), pictureSize);
    } else {
        // The announcement, and a failed picture download, are behind us.
        QVERIFY(settle());
        QVERIFY(bannerLabel->isHidden());
        QVERIFY(bannerTextLabel->isHidden());
    }
    QCOMPARE(bannerTextLabel->text(), bannerText);
    const bool announced = !bannerText.isEmpty();
    // The picture is fetched only for an announced release whose feed names one.
    QCOMPARE(requestsFor(BannerPath), announced && !picture.isNull() ? 1 : 0);

    if (dialogVersion.isNull()) {
        QVERIFY(answerer.seen.isEmpty());
        return;
    }
    QCOMPARE(answerer.seen.size(), 1);
    const SeenDialog &dialog = answerer.seen.first();
    QCOMPARE(dialog.title, QStringLiteral("New version available"));
    // The version appears as "3.3" for 0x33, "3.4" for 0x34.
    QCOMPARE(dialog.text, QStringLiteral("<span style='font-size: 12px; font-weight: bold'>An update to version ")
                              + dialogVersion
                              + QStringLiteral(" of the Nolu receiver is available.</span><br>"
                                               "Please choose an option."));
    QCOMPARE(dialog.informativeText, QStringLiteral("<b>Changelog:</b><hr/>Faster pairing"));
    QCOMPARE(dialog.parent, window.get());
    QCOMPARE(dialog.iconSize, QSize(16, 16));
    // "Remind me later" stores nothing.
    QCOMPARE(QSettings().value(QStringLiteral("ignoreversion"), 0u).toUInt(), ignored);
}

void tst_KestoUpdates::choices_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QList<QUrl>>("opened");
    QTest::addColumn<uint>("ignored");
    QTest::addColumn<bool>("offeredAgain");

    // Only the http release page opens; the file link and the non-web scheme open nothing, though
    // the dialog is still answered. Only Ignore stores the version, 0x34, and only then is the
    // dialog not offered again.
    const QList<QUrl> nothing;
    QTest::newRow("Visit Website opens the page")
        << int(DialogAnswerer::Visit) << ReleasePage.toEncoded() << QList<QUrl>{ ReleasePage } << 0u << true;
    QTest::newRow("Visit Website opens no local file")
        << int(DialogAnswerer::Visit) << QByteArray("file:///etc/passwd") << nothing << 0u << true;
    QTest::newRow("Visit Website starts no program")
        << int(DialogAnswerer::Visit) << QByteArray("ms-settings:windowsupdate") << nothing << 0u << true;
    QTest::newRow("Ignore this version stores it")
        << int(DialogAnswerer::Ignore) << ReleasePage.toEncoded() << nothing << 0x34u << false;
    QTest::newRow("Remind me later") << int(DialogAnswerer::Remind) << ReleasePage.toEncoded() << nothing << 0u
                                     << true;
    QTest::newRow("escape key") << int(DialogAnswerer::Escape) << ReleasePage.toEncoded() << nothing << 0u << true;
}

void tst_KestoUpdates::choices()
{
    QFETCH(int, answer);
    QFETCH(QByteArray, link);
    QFETCH(QList<QUrl>, opened);
    QFETCH(uint, ignored);
    QFETCH(bool, offeredAgain);

    // recorder.opened lists the URLs the window asked to open while the recorder lives.
    UrlOpenRecorder recorder;
    QSettings().setValue(QStringLiteral("autoupdate"), true);
    server->setResponse(VersionFeedPath,
                       HttpTestServer::ok(versionFeed(0x34, "Nolu 3.4", BannerPath.toLatin1(), link)));
    DialogAnswerer answerer{ DialogAnswerer::Answer(answer) };
    makeWindow();
    // Waits for the first check's dialog to be seen and answered.
    QTRY_COMPARE(answerer.seen.size(), 1);
    QCOMPARE(recorder.opened, opened);
    QCOMPARE(QSettings().value(QStringLiteral("ignoreversion"), 0u).toUInt(), ignored);

    // The next check of the same feed: the banner announces the release
    // again; the dialog only if it was not ignored. Each announcement
    // fetches the banner picture before any dialog comes up.
    QTRY_COMPARE(requestsFor(BannerPath), 1);
    // Forces a second check of the same feed.
    checkAgain();
    QTRY_COMPARE(requestsFor(BannerPath), 2);
    QVERIFY(settle());
    // A second dialog unless the release was ignored.
    QCOMPARE(answerer.seen.size(), offeredAgain ? 2 : 1);
    // The banner keeps announcing the release either way.
    QCOMPARE(child<QLabel>("bannerTextLabel")->text(), QStringLiteral("Nolu 3.4"));
}

void tst_KestoUpdates::bannerLinks_data()
{
    QTest::addColumn<QString>("href");
    QTest::addColumn<bool>("opens");

    // http and https links open; file and smb links do not.
    QTest::newRow("web page") << "http://www.nolu.test/news" << true;
    QTest::newRow("secure web page") << "https://www.nolu.test/news" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("network share") << "smb://server/share/setup.exe" << false;
}

void tst_KestoUpdates::bannerLinks()
{
    QFETCH(QString, href);
    QFETCH(bool, opens);

    UrlOpenRecorder recorder;
    QSettings().setValue(QStringLiteral("autoupdate"), true);
    // Wide enough to fill the label, so that its middle is on the link.
    const QByteArray banner = "<a href='" + href.toUtf8() + "'>" + QByteArray(80, 'W') + "</a>";
    server->setResponse(VersionFeedPath, HttpTestServer::ok(versionFeed(0x33, banner)));
    DialogAnswerer answerer(DialogAnswerer::Remind);
    makeWindow();
    window->show();
    auto *label = child<QLabel>("bannerTextLabel");
    // Waits until the label is shown and the window exposed, so the click lands on a laid-out
    // label.
    QTRY_VERIFY(label->isVisible());
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // The label's middle is on the 80-W link text.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    QCOMPARE(recorder.opened, opens ? QList<QUrl>{ QUrl(href) } : QList<QUrl>());
}

void tst_KestoUpdates::adPanel_data()
{
    QTest::addColumn<QByteArray>("feed");
    QTest::addColumn<QStringList>("rows");

    // Ads are grouped under one heading per type: alpha comes before beta although beta is first
    // in the feed, and beta's one and three keep their feed order. An ad naming no image is not
    // shown; an empty feed leaves no rows.
    QTest::newRow("every picture arrives")
        << adFeed("<ad type='beta'><title>one</title><image>http://img.nolu.test/one.png</image></ad>"
                  "<ad type='alpha'><title>two</title><image>http://img.nolu.test/two.png</image></ad>"
                  "<ad type='beta'><title>three</title><image>http://img.nolu.test/three.png</image></ad>")
        << strings({ "alpha:", "two", "beta:", "one", "three" });
    QTest::newRow("a picture never arrives")
        << adFeed("<ad type='x'><title>one</title><image>http://img.nolu.test/one.png</image></ad>"
                  "<ad type='x'><title>two</title></ad>")
        << strings({ "x:", "one" });
    QTest::newRow("no ads") << adFeed("") << QStringList();
}

void tst_KestoUpdates::adPanel()
{
    QFETCH(QByteArray, feed);
    QFETCH(QStringList, rows);

    server->setResponse(AdFeedPath, HttpTestServer::ok(feed));
    // Every picture any row names is served the same way.
    for (const char *name : { "one", "two", "three" })
        server->setResponse(QStringLiteral("/%1.png").arg(QLatin1String(name)),
                           HttpTestServer::ok(png(QSize(40, 30), Qt::darkGreen)));
    makeWindow();
    auto *grid = child<QGridLayout>("gridLayout");
    QVERIFY(grid);
    // Checked straight after construction, before the ad feed can have arrived.
    QVERIFY(!adTimer());

    // The list is here: the panel is laid out every 2 s from now on.
    QTRY_VERIFY(adTimer());
    QTimer *timer = adTimer();
    QVERIFY(!timer->isSingleShot());
    QVERIFY(timer->isActive());

    // Once every picture is here, or every download is over, the last pass
    // shows what arrived and the timer stops: an idle window does not wake.
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 20000);
    QCOMPARE(describe(grid), rows);
}

void tst_KestoUpdates::adPanelSize_data()
{
    QTest::addColumn<int>("ads");
    QTest::addColumn<int>("lines"); // of each ad's title
    QTest::addColumn<bool>("whole"); // the panel shows every ad without scrolling

    // MaxAds ads of 40 lines each are more than the panel may show without scrolling.
    QTest::newRow("a few short ads") << 3 << 1 << true;
    QTest::newRow("every ad kept, each many lines long") << AdFeed::MaxAds << 40 << false;
}

void tst_KestoUpdates::adPanelSize()
{
    QFETCH(int, ads);
    QFETCH(int, lines);
    QFETCH(bool, whole);

    QByteArray feed;
    for (int i = 0; i < ads; ++i) {
        QByteArray title = "ad " + QByteArray::number(i);
        // A title of n lines is the first line plus n − 1 "more about" lines joined by <br>; for
        // 40 lines, 39 are appended.
        for (int line = 1; line < lines; ++line)
            title += "<br>more about ad " + QByteArray::number(i);
        // CDATA keeps the <br> markup inside the title.
        feed += "<ad type='t'><title><![CDATA[" + title + "]]></title><image>http://img.nolu.test/"
                + QByteArray::number(i) + ".png</image></ad>";
        // Each ad's picture is served at its own index path.
        server->setResponse(QStringLiteral("/%1.png").arg(i), HttpTestServer::ok(png(QSize(40, 30), Qt::darkGreen)));
    }
    server->setResponse(AdFeedPath, HttpTestServer::ok(adFeed(feed)));
    makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QTRY_VERIFY(adTimer());
    auto *panel = window->findChild<AdPanel *>();
    // Waits until the last layout pass is over and the panel has finished writing texts, so the
    // sizes below are final.
    QTRY_VERIFY_WITH_TIMEOUT(!adTimer()->isActive() && !panel->isWritingTexts(), 20000);
    // One heading for the shared type 't' plus one row per ad.
    QTRY_COMPARE(describe(child<QGridLayout>("gridLayout")).size(), 1 + ads);

    // The window grows to show the ads as far as a share of the screen;
    // a feed of long texts cannot make it as tall as all of them.
    auto *area = child<QScrollArea>("adScrollArea");
    const QSize content = area->widget()->minimumSizeHint();
    const QRect screen = window->screen()->availableGeometry();
    // The area is at least as tall as its content exactly when whole says every ad fits.
    QTRY_COMPARE(area->height() >= content.height(), whole);
    QCOMPARE(area->width() >= content.width(), true);
    // When the content is taller than half the screen, the area still gets at least half the
    // screen's height.
    QVERIFY(area->height() >= qMin(content.height(), screen.height() / 2));
    // However long the texts, the window's frame stays within the screen's available height.
    QVERIFY(window->frameGeometry().height() <= screen.height());
}

QTEST_MAIN(tst_KestoUpdates)
#include "tst_kestoupdates.moc"
