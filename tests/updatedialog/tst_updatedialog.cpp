#include "updatebanner.h"
#include "updatedialog.h"
#include "urlopenrecorder.h"

#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

// The prompt for a newer release and the banner line above the window.
class tst_UpdateDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void texts_data();
    void texts();
    void buttons();
    void choice_data();
    void choice();
    void changelogLinks_data();
    void changelogLinks();

    void bannerText_data();
    void bannerText();
};

namespace {

QPixmap icon()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::darkCyan);
    return pixmap;
}

} // namespace

void tst_UpdateDialog::texts_data()
{
    QTest::addColumn<uint>("version");
    QTest::addColumn<QString>("versionText");

    QTest::newRow("3.3") << 0x33u << "3.3";
    QTest::newRow("4.15") << 0x4Fu << "4.15";
    QTest::newRow("16.0") << 0x100u << "16.0";
}

void tst_UpdateDialog::texts()
{
    QFETCH(uint, version);
    QFETCH(QString, versionText);
    QWidget window;
    UpdateDialog dialog(version, QStringLiteral("<ul><li>Faster pairing</li></ul>"), icon(), &window);

    QCOMPARE(dialog.parentWidget(), &window);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("New version available"));
    QCOMPARE(dialog.text(),
             QStringLiteral("<span style='font-size: 12px; font-weight: bold'>An update to version ")
                 + versionText
                 + QStringLiteral(" of the Nolu receiver is available.</span><br>Please choose an option."));
    // Only harmless markup of the feed's changelog stays: a list item is
    // a line with a bullet.
    QCOMPARE(dialog.informativeText(),
             QStringLiteral("<b>Changelog:</b><hr/><br/>\u2022 Faster pairing"));
    QCOMPARE(dialog.iconPixmap().size(), QSize(16, 16));
    QVERIFY(!dialog.windowIcon().isNull());
}

void tst_UpdateDialog::buttons()
{
    UpdateDialog dialog(0x33, QString(), icon());

    const QList<QAbstractButton *> buttons = dialog.buttons();
    QCOMPARE(buttons.size(), 3);
    QCOMPARE(buttons.at(0), dialog.visitButton());
    QCOMPARE(buttons.at(1), dialog.ignoreButton());
    QCOMPARE(buttons.at(2), dialog.remindButton());
    QCOMPARE(dialog.visitButton()->text(), QStringLiteral("Visit Website"));
    QCOMPARE(dialog.ignoreButton()->text(), QStringLiteral("Ignore this version"));
    QCOMPARE(dialog.remindButton()->text(), QStringLiteral("Remind me later"));
    for (QAbstractButton *button : buttons)
        QCOMPARE(dialog.buttonRole(button), QMessageBox::ActionRole);
    QCOMPARE(dialog.defaultButton(), dialog.visitButton());
    QCOMPARE(dialog.escapeButton(), dialog.remindButton());
}

void tst_UpdateDialog::choice_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("choice");

    QTest::newRow("Visit Website") << "visit" << int(UpdateDialog::VisitWebsite);
    QTest::newRow("Ignore this version") << "ignore" << int(UpdateDialog::IgnoreVersion);
    QTest::newRow("Remind me later") << "remind" << int(UpdateDialog::RemindLater);
    QTest::newRow("escape key") << "escape" << int(UpdateDialog::RemindLater);
    QTest::newRow("return key takes the default") << "return" << int(UpdateDialog::VisitWebsite);
    QTest::newRow("window closed") << "close" << int(UpdateDialog::RemindLater);
}

void tst_UpdateDialog::choice()
{
    QFETCH(QString, action);
    QFETCH(int, choice);
    UpdateDialog dialog(0x33, QString(), icon());
    dialog.open();
    QVERIFY(dialog.isVisible());

    if (action == QLatin1String("visit"))
        QTest::mouseClick(dialog.visitButton(), Qt::LeftButton);
    else if (action == QLatin1String("ignore"))
        QTest::mouseClick(dialog.ignoreButton(), Qt::LeftButton);
    else if (action == QLatin1String("remind"))
        QTest::mouseClick(dialog.remindButton(), Qt::LeftButton);
    else if (action == QLatin1String("escape"))
        QTest::keyClick(&dialog, Qt::Key_Escape);
    else if (action == QLatin1String("return"))
        QTest::keyClick(&dialog, Qt::Key_Return);
    else
        dialog.close();

    QTRY_VERIFY(!dialog.isVisible());
    QCOMPARE(int(dialog.choice()), choice);
}

void tst_UpdateDialog::changelogLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");

    QTest::newRow("web page") << "https://www.nolu.test/changes" << true;
    QTest::newRow("local program") << "file:///C:/Windows/System32/cmd.exe" << false;
    QTest::newRow("network share") << "smb://server/share/setup.exe" << false;
}

void tst_UpdateDialog::changelogLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    UrlOpenRecorder recorder;
    UpdateDialog dialog(0x33, QStringLiteral("See <a href=\"%1\">the list</a>.").arg(link), icon());

    QLabel *changelog = nullptr;
    for (QLabel *label : dialog.findChildren<QLabel *>()) {
        QVERIFY2(!label->openExternalLinks(), qPrintable(label->text()));
        if (label->text().contains(QLatin1String("the list")))
            changelog = label;
    }
    QVERIFY(changelog);
    // A link that may not be opened is not even kept in the markup.
    QCOMPARE(changelog->text().contains(link), opens);
    Q_EMIT changelog->linkActivated(link);
    QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
}

void tst_UpdateDialog::bannerText_data()
{
    QTest::addColumn<QString>("updateDesc");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("text");

    QTest::newRow("feed's text")
        << "Version <b>3.3</b> is here" << "http://www.nolu.test/dl" << "Version <b>3.3</b> is here";
    QTest::newRow("link when the text is empty")
        << "" << "http://www.nolu.test/dl"
        << "<a href=\"http://www.nolu.test/dl\">Click here to update to the newest version!</a>";
    QTest::newRow("link fully encoded")
        << "" << "http://www.nolu.test/new release?a=1&b=\"2\""
        << "<a href=\"http://www.nolu.test/new%20release?a=1&amp;b=%222%22\">"
           "Click here to update to the newest version!</a>";
    QTest::newRow("no link") << "" << ""
                             << "<a href=\"\">Click here to update to the newest version!</a>";
}

void tst_UpdateDialog::bannerText()
{
    QFETCH(QString, updateDesc);
    QFETCH(QString, link);
    QFETCH(QString, text);
    const QUrl url(link, QUrl::TolerantMode);

    const QString banner = updateBannerText(updateDesc, url);
    QCOMPARE(banner, text);
    if (updateDesc.isEmpty()) {
        // The link survives the trip through the label's markup.
        QTextDocument document;
        document.setHtml(banner);
        const QTextFragment fragment = document.firstBlock().begin().fragment();
        QCOMPARE(fragment.charFormat().anchorHref(), QString::fromLatin1(url.toEncoded()));
    }
}

QTEST_MAIN(tst_UpdateDialog)
#include "tst_updatedialog.moc"
