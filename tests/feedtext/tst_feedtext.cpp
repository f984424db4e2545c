#include "feedtext.h"

#include <QTest>

// What of a feed's markup may reach a label.
class tst_FeedText : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void safeHtml_data();
    void safeHtml();
    void plainHtml();
};

void tst_FeedText::safeHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("html");

    QTest::newRow("plain text") << "Nolu 3.3 is here" << "Nolu 3.3 is here";
    QTest::newRow("references kept") << "Tom &amp; Jerry &#233; &#x263A;" << "Tom &amp; Jerry &#233; &#x263A;";
    QTest::newRow("bare ampersand and brackets") << "a & b < c > d \"e\"" << "a &amp; b &lt; c &gt; d &quot;e&quot;";
    QTest::newRow("bold, italic, break") << "<B>big</B> <i>deal</i><br>next<br />" << "<b>big</b> <i>deal</i><br/>next<br/>";
    QTest::newRow("attributes dropped")
        << "<b style=\"background-image: url(/dev/zero)\" class='x'>x</b>" << "<b>x</b>";
    QTest::newRow("local picture") << "a<img src=\"/home/user/secret.png\">b" << "ab";
    QTest::newRow("device picture") << "<IMG SRC='/dev/zero'/>" << "";
    QTest::newRow("resource picture") << "<img src=qrc:/kesto/Resources/icon3_16.png>" << "";
    QTest::newRow("table background") << "<table background='file:///etc/passwd'><tr><td>x</td></tr></table>" << "x";
    QTest::newRow("style sheet dropped with its content")
        << "<style>b { background-image: url(/dev/zero) }</style>text" << "text";
    QTest::newRow("web links kept")
        << "<a href='http://nolu.test/a?x=1&amp;y=2'>a</a> <a href=https://nolu.test/b>b</a>"
        << "<a href=\"http://nolu.test/a?x=1&amp;y=2\">a</a> <a href=\"https://nolu.test/b\">b</a>";
    QTest::newRow("other links lose their tag")
        << "<a href='file:///etc/passwd'>f</a> <a href=\"javascript:x()\">j</a> <a name='n'>n</a>" << "f j n";
    QTest::newRow("quote cannot leave the link")
        << "<a href='http://nolu.test/\"><img src=\"/dev/zero'>x</a>" << "x";
    QTest::newRow("unclosed tags closed") << "<b><i>x" << "<b><i>x</i></b>";
    QTest::newRow("stray closing tags dropped") << "x</b></a>" << "x";
    QTest::newRow("cut-off tag dropped") << "x<img src='/dev/zero'" << "x";
    QTest::newRow("comment with markup dropped whole") << "a<!-- <img src=x> -->b" << "ab";
    QTest::newRow("unclosed comment drops the rest") << "a<!-- <b>x</b>" << "a";
    QTest::newRow("list items as lines") << "<ul><li>one</li><li>two</li></ul>"
                                         << QString::fromUtf8("<br/>\u2022 one<br/>\u2022 two");
    QTest::newRow("beyond the length cut")
        << QString(FeedText::MaxLength, QLatin1Char('x')) + QStringLiteral("<b>late</b>")
        << QString(FeedText::MaxLength, QLatin1Char('x'));
}

void tst_FeedText::safeHtml()
{
    QFETCH(QString, text);
    QFETCH(QString, html);
    QCOMPARE(FeedText::toSafeHtml(text), html);
}

void tst_FeedText::plainHtml()
{
    QCOMPARE(FeedText::toPlainHtml(QStringLiteral("<img src='/dev/zero'> & co")),
             QStringLiteral("&lt;img src='/dev/zero'&gt; &amp; co"));
}

QTEST_MAIN(tst_FeedText)
#include "tst_feedtext.moc"
