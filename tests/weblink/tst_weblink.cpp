/*
 * Checks that only http and https links reach the URL opener, that labels hand link activations to
 * the web-link filter instead of opening them themselves, and that the attribute escaper keeps
 * quotes and angle brackets out of markup. A UrlOpenRecorder on the stack collects each open
 * request made during a test, and the test compares those requests with the expected outcome.
 */
#include "urlopenrecorder.h"
#include "weblink.h"

#include <QLabel>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

// Links from the feeds may lead to web pages only, and values placed in
// built markup stay values.
class tst_WebLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openWebLink_data();
    void openWebLink();
    void labelLinks_data();
    void labelLinks();
    void htmlAttributeValue_data();
    void htmlAttributeValue();
};

void tst_WebLink::openWebLink_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");

    QTest::newRow("http") << "http://www.nolu.test/download" << true;
    QTest::newRow("https") << "https://www.nolu.test/download?v=3.3" << true;
    // The check on the scheme must ignore letter case.
    QTest::newRow("scheme in capitals") << "HTTPS://www.nolu.test/" << true;
    QTest::newRow("local file") << "file:///etc/passwd" << false;
    QTest::newRow("windows path") << "C:/Windows/System32/calc.exe" << false;
    QTest::newRow("network share") << "smb://server/share/setup.exe" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://files.nolu.test/setup.exe" << false;
    QTest::newRow("mail") << "mailto:someone@nolu.test" << false;
    QTest::newRow("data") << "data:text/html,<b>hi</b>" << false;
    QTest::newRow("system settings") << "ms-settings:privacy" << false;
    QTest::newRow("no scheme") << "www.nolu.test/download" << false;
    QTest::newRow("empty") << "" << false;
}

void tst_WebLink::openWebLink()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    const QUrl url(link, QUrl::TolerantMode);
    UrlOpenRecorder recorder;

    QCOMPARE(isWebLink(url), opens);
    ::openWebLink(url);
    // openWebLink itself must refuse disallowed links, not just isWebLink report them.
    QCOMPARE(recorder.opened, opens ? QList<QUrl>{url} : QList<QUrl>{});
}

void tst_WebLink::labelLinks_data()
{
    // The same rows, so label clicks obey the same allow list.
    openWebLink_data();
}

void tst_WebLink::labelLinks()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    UrlOpenRecorder recorder;
    QLabel label(QStringLiteral("<a href='%1'>there</a>").arg(link));
    label.setOpenExternalLinks(true);
    openOnlyWebLinks(&label);

    // openOnlyWebLinks must switch off the label's own external opening, or Qt would open any href
    // without the filter.
    QVERIFY(!label.openExternalLinks());
    // Emitting linkActivated directly acts like a click on the anchor.
    Q_EMIT label.linkActivated(link);
    QCOMPARE(recorder.opened.size(), opens ? 1 : 0);
}

void tst_WebLink::htmlAttributeValue_data()
{
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << "http://www.nolu.test/a";
    QTest::newRow("single quote") << "http://x.test/'><img src='file:///etc/passwd";
    QTest::newRow("double quote") << "http://x.test/\"><b>bold</b>";
    QTest::newRow("ampersand") << "http://x.test/?a=1&b=2&amp;";
    QTest::newRow("angle brackets") << "/home/u/<script>/image_0.png";
}

void tst_WebLink::htmlAttributeValue()
{
    QFETCH(QString, value);
    const QString escaped = ::htmlAttributeValue(value);
    // The escaped text goes inside a double-quoted attribute, so neither character may survive.
    QVERIFY(!escaped.contains(QLatin1Char('"')));
    QVERIFY(!escaped.contains(QLatin1Char('<')));

    // Read back by the rich text engine, the attribute holds the value and
    // nothing else got into the markup.
    QTextDocument document;
    document.setHtml(QStringLiteral("<a href=\"") + escaped + QStringLiteral("\">x</a>"));
    // Only "x" means nothing from the value escaped the attribute as text or elements.
    QCOMPARE(document.toPlainText(), QStringLiteral("x"));
    const QTextFragment fragment = document.firstBlock().begin().fragment();
    // The ampersand row's literal "&amp;" must come back unchanged, so '&' itself has to be
    // escaped.
    QCOMPARE(fragment.charFormat().anchorHref(), value);
}

QTEST_MAIN(tst_WebLink)
#include "tst_weblink.moc"
