#include "adpanel.h"
#include "feedtext.h"
#include "urlopenrecorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

// Layout passes of the ad panel over pictures that are, or are not yet,
// on disk.
class tst_AdPanel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void pass_data();
    void pass();
    void labels();
    void laterPassKeepsLabels();
    void longTextsFillOverSeveralTurns();
    void textLabelSize_data();
    void textLabelSize();
    void markupAndLinks_data();
    void markupAndLinks();
    void feedTextsLoadNothing_data();
    void feedTextsLoadNothing();

private:
    // An ad titled by its position whose picture exists when asked for.
    AdEntry entry(const QString &type, int position, bool pictureExists, const QString &link = {});
    QString picturePath(int position) const;
    // One line per grid row: "<type>:" for a heading, "ad <title>" for an ad.
    static QStringList describe(const QGridLayout &grid);

    QTemporaryDir scratch;
    QString folder;
};

namespace {

constexpr QSize PictureSize(40, 30);

QLabel *labelAt(const QGridLayout &grid, int row, int column)
{
    QLayoutItem *item = grid.itemAtPosition(row, column);
    return item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
}

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const char *text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

// Anchors and pictures as the rich text engine reads the label's markup.
struct Markup
{
    QStringList hrefs;
    QStringList images;
};

Markup readMarkup(const QString &html)
{
    Markup markup;
    QTextDocument document;
    document.setHtml(html);
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor())
                markup.hrefs.append(format.anchorHref());
            if (format.isImageFormat())
                markup.images.append(format.toImageFormat().name());
        }
    }
    return markup;
}

} // namespace

void tst_AdPanel::initTestCase()
{
    QVERIFY(scratch.isValid());
    // Like the real data folder, with blanks in it.
    folder = scratch.filePath(QStringLiteral("Qel Software Development GmbH/Nolu/ads"));
    QVERIFY(QDir().mkpath(folder));
}

void tst_AdPanel::init()
{
    QDir dir(folder);
    for (const QString &name : dir.entryList(QDir::Files))
        QVERIFY(dir.remove(name));
}

QString tst_AdPanel::picturePath(int position) const
{
    return folder + QStringLiteral("/image_%1.png").arg(position);
}

AdEntry tst_AdPanel::entry(const QString &type, int position, bool pictureExists,
                           const QString &link)
{
    AdEntry ad;
    ad.type = type;
    ad.title = QString::number(position);
    ad.body = QStringLiteral("about ") + QString::number(position);
    ad.imagePath = picturePath(position);
    ad.link = link.isEmpty() ? QStringLiteral("http://www.nolu.test/%1").arg(position) : link;
    if (pictureExists) {
        QImage picture(PictureSize, QImage::Format_RGB32);
        picture.fill(Qt::darkGreen);
        picture.save(ad.imagePath, "PNG");
    }
    return ad;
}

QStringList tst_AdPanel::describe(const QGridLayout &grid)
{
    QStringList rows;
    for (int row = 0; row < grid.rowCount(); ++row) {
        const QLabel *first = labelAt(grid, row, 0);
        if (!first)
            continue;
        const QLabel *second = labelAt(grid, row, 1);
        if (second) {
            rows.append(QStringLiteral("ad ") + second->text().section(QStringLiteral("<br/>"), 0, 0));
        } else {
            const QString text = first->text();
            const int start = text.indexOf(QLatin1Char('>')) + 1;
            rows.append(text.mid(start, text.lastIndexOf(QStringLiteral("</span>")) - start));
        }
    }
    return rows;
}

void tst_AdPanel::pass_data()
{
    QTest::addColumn<QStringList>("types");
    QTest::addColumn<QList<bool>>("present");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("complete");

    QTest::newRow("grouped by type, groups in order")
        << strings({"beta", "alpha", "beta"}) << QList<bool>{true, true, true}
        << strings({"alpha:", "ad 1", "beta:", "ad 0", "ad 2"}) << true;
    QTest::newRow("missing type first")
        << strings({"zeta", "", "zeta"}) << QList<bool>{true, true, true}
        << strings({":", "ad 1", "zeta:", "ad 0", "ad 2"}) << true;
    QTest::newRow("capitals before small letters")
        << strings({"apps", "Zubehör", "Apps"}) << QList<bool>{true, true, true}
        << strings({"Apps:", "ad 2", "Zubeh\xc3\xb6r:", "ad 1", "apps:", "ad 0"}) << true;
    QTest::newRow("Latin-1 byte order")
        << strings({"\xc3\xa9t\xc3\xa9", "zoo", "Zoo"}) << QList<bool>{true, true, true}
        << strings({"Zoo:", "ad 2", "zoo:", "ad 1", "\xc3\xa9t\xc3\xa9:", "ad 0"}) << true;
    QTest::newRow("outside Latin-1 shares one heading")
        << strings({"\xe6\x97\xa5\xe6\x9c\xac", "a", "\xe4\xb8\xad\xe5\x9b\xbd"})
        << QList<bool>{true, true, true} << strings({"??:", "ad 0", "ad 2", "a:", "ad 1"}) << true;
    QTest::newRow("missing picture left out")
        << strings({"beta", "beta"}) << QList<bool>{true, false} << strings({"beta:", "ad 0"})
        << false;
    QTest::newRow("late first picture")
        << strings({"alpha", "alpha", "alpha"}) << QList<bool>{false, true, true}
        << strings({"alpha:", "ad 1", "ad 2"}) << false;
    QTest::newRow("group without pictures has no heading")
        << strings({"alpha", "beta"}) << QList<bool>{false, true} << strings({"beta:", "ad 1"})
        << false;
    QTest::newRow("no picture yet") << strings({"alpha", "beta"}) << QList<bool>{false, false}
                                    << QStringList{} << false;
    QTest::newRow("no ads") << QStringList{} << QList<bool>{} << QStringList{} << true;
}

void tst_AdPanel::pass()
{
    QFETCH(QStringList, types);
    QFETCH(QList<bool>, present);
    QFETCH(QStringList, rows);
    QFETCH(bool, complete);
    AdEntryList entries;
    for (int i = 0; i < types.size(); ++i)
        entries.append(entry(types.at(i), i, present.at(i)));

    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QCOMPARE(ads.layOut(grid, entries), complete);
    // The texts follow over a few turns of the event loop, as many per turn
    // as fit its time budget, so how many are there at once varies.
    QTRY_VERIFY(!ads.isWritingTexts());
    QCOMPARE(describe(*grid), rows);
    // Nothing but the labels of this pass: a heading alone, or a picture
    // beside its text.
    QCOMPARE(grid->count(), rows.size() + int(rows.filter(QStringLiteral("ad ")).size()));
}

void tst_AdPanel::labels()
{
    UrlOpenRecorder recorder;
    const AdEntryList entries{entry(QStringLiteral("Tools"), 0, true,
                                    QStringLiteral("https://www.nolu.test/tools?id=1&from=ad"))};
    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QVERIFY(ads.layOut(grid, entries));

    QLabel *heading = labelAt(*grid, 0, 0);
    QLabel *picture = labelAt(*grid, 1, 0);
    QLabel *text = labelAt(*grid, 1, 1);
    QVERIFY(heading && picture && text);
    QCOMPARE(heading->text(),
             QStringLiteral("<span style='font-family: Sans Serif; font-size: 12; "
                            "font-weight: bold'>Tools:</span>"));
    // The picture is the decoded file, not markup that names it; it is
    // decoded on a worker thread and fills its label when done.
    QVERIFY(picture->text().isEmpty());
    QTRY_VERIFY(!ads.isDecoding());
    QCOMPARE(picture->pixmap().size(), PictureSize);
    QCOMPARE(picture->parentWidget(), &panel);
    QCOMPARE(text->text(), QStringLiteral("0<br/>about 0"));
    for (QLabel *label : {heading, text}) {
        QCOMPARE(label->parentWidget(), &panel);
        QCOMPARE(label->textFormat(), Qt::RichText);
        QCOMPARE(label->textInteractionFlags(),
                 Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        QVERIFY(!label->openExternalLinks());
    }

    // The picture shows at its own size, and a click on it opens the ad's
    // page.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(picture->sizeHint().width() >= PictureSize.width());
    QVERIFY(picture->sizeHint().height() >= PictureSize.height());
    QTest::mouseClick(picture, Qt::LeftButton, {}, QPoint(PictureSize.width() / 2, PictureSize.height() / 2));
    QCOMPARE(recorder.opened, QList<QUrl>{QUrl(QStringLiteral("https://www.nolu.test/tools?id=1&from=ad"))});
    // And so does the keyboard, once the picture has the focus.
    picture->setFocus(Qt::TabFocusReason);
    QTest::keyClick(picture, Qt::Key_Return);
    QCOMPARE(recorder.opened.size(), 2);
}

void tst_AdPanel::laterPassKeepsLabels()
{
    AdEntryList entries{entry(QStringLiteral("a"), 0, false), entry(QStringLiteral("a"), 1, true)};
    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QVERIFY(!ads.layOut(grid, entries));
    QCOMPARE(describe(*grid), strings({"a:", "ad 1"}));
    const QPointer<QLabel> heading = labelAt(*grid, 0, 0);
    const QPointer<QLabel> text = labelAt(*grid, 1, 1);
    QVERIFY(heading && text);

    // Laying a long text out again at every pass would hold up the window:
    // the labels already shown stay, and nothing else appears.
    QVERIFY(!ads.layOut(grid, entries));
    QCOMPARE(describe(*grid), strings({"a:", "ad 1"}));
    QCOMPARE(grid->count(), 3);
    QCOMPARE(labelAt(*grid, 0, 0), heading.data());
    QCOMPARE(labelAt(*grid, 1, 1), text.data());

    // The passes ran while the panel was hidden, as the window mostly is;
    // its labels show with it.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QVERIFY(heading->isVisible() && text->isVisible());

    // A late picture puts its ad in its place in feed order, above the one
    // shown before, and every label of the panel is shown.
    entry(QStringLiteral("a"), 0, true);
    QVERIFY(ads.layOut(grid, entries));
    QCOMPARE(describe(*grid), strings({"a:", "ad 0", "ad 1"}));
    QCOMPARE(grid->count(), 5);
    QCOMPARE(labelAt(*grid, 2, 1), text.data());
    for (int i = 0; i < grid->count(); ++i)
        QVERIFY(grid->itemAt(i)->widget()->isVisible());
    QCOMPARE(panel.findChildren<QLabel *>().size(), 5);

    // A later download replaces a picture that was shown: the next pass
    // shows the new one.
    QImage larger(PictureSize * 2, QImage::Format_RGB32);
    larger.fill(Qt::darkRed);
    QVERIFY(larger.save(picturePath(1), "PNG"));
    {
        QFile file(picturePath(1));
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
    }
    QVERIFY(ads.layOut(grid, entries));
    QTRY_VERIFY(!ads.isDecoding());
    QCOMPARE(labelAt(*grid, 2, 0)->pixmap().size(), PictureSize * 2);

    // A new list replaces every label of the old one.
    entries.removeFirst();
    QVERIFY(ads.layOut(grid, entries));
    QCOMPARE(describe(*grid), strings({"a:", "ad 1"}));
    QVERIFY(!text);
    QCOMPARE(panel.findChildren<QLabel *>().size(), 3);
}

void tst_AdPanel::longTextsFillOverSeveralTurns()
{
    // Texts of the longest kept length, in markup that is slow to lay out:
    // more than one event-loop turn's worth.
    const QString unit = QStringLiteral("<b>bold</b> <a href='http://www.nolu.test/'>link</a><br>");
    QString heavy;
    int links = 0;
    for (; heavy.size() + unit.size() <= FeedText::MaxLength; ++links)
        heavy += unit;
    AdEntryList entries;
    for (int i = 0; i < 12; ++i) {
        entries.append(entry(QStringLiteral("t"), i, true));
        entries.last().body = heavy;
    }
    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QVERIFY(ads.layOut(grid, entries));
    // Every ad has its place at once; the texts follow in display order.
    QCOMPARE(grid->count(), 1 + 2 * entries.size());
    int written = 0;
    while (written < entries.size() && !labelAt(*grid, written + 1, 1)->text().isEmpty())
        ++written;
    for (int row = written + 1; row <= entries.size(); ++row)
        QVERIFY(labelAt(*grid, row, 1)->text().isEmpty());
    QCOMPARE(ads.isWritingTexts(), written < entries.size());

    QTRY_VERIFY(!ads.isWritingTexts());
    for (int i = 0; i < entries.size(); ++i) {
        const QString text = labelAt(*grid, i + 1, 1)->text();
        QVERIFY(text.startsWith(QString::number(i) + QStringLiteral("<br/>")));
        QCOMPARE(readMarkup(text).hrefs.size(), links);
    }
}

void tst_AdPanel::textLabelSize_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");

    QTest::newRow("plain") << "Sale" << "Half price this week";
    QTest::newRow("bold, italic and a link")
        << "<b>Sale</b> <i>now</i>" << "See <a href='http://www.nolu.test/'>the shop</a> today";
    QTest::newRow("many lines, one long")
        << "one<br>two<br>three" << "a much longer line than the others, which sets the width<br>four";
    QTest::newRow("references and bullets") << "Tom &amp; Jerry &lt;3" << "<ul><li>one</li><li>two</li></ul>";
    QTest::newRow("empty body") << "Only a title" << "";
}

// The panel's text label measures its text itself; it must come to the
// size a plain label of the same text has, or the grid cuts or pads it.
void tst_AdPanel::textLabelSize()
{
    QFETCH(QString, title);
    QFETCH(QString, body);
    AdEntry ad = entry(QStringLiteral("t"), 0, true);
    ad.title = title;
    ad.body = body;

    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QVERIFY(ads.layOut(grid, AdEntryList{ad}));
    QTRY_VERIFY(!ads.isWritingTexts());
    QLabel *text = labelAt(*grid, 1, 1);
    QVERIFY(text);
    auto *reference = new QLabel(&panel);
    reference->setTextFormat(Qt::RichText);
    reference->setText(text->text());
    QCOMPARE(text->font(), reference->font());
    QCOMPARE(text->sizeHint(), reference->sizeHint());
    QCOMPARE(text->minimumSizeHint(), reference->minimumSizeHint());

    // And again once the panel is shown, in the font of its style.
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QCOMPARE(text->sizeHint(), reference->sizeHint());
    QCOMPARE(text->height(), reference->sizeHint().height());
}

void tst_AdPanel::markupAndLinks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("opens");

    QTest::newRow("plain web link") << "http://www.nolu.test/a" << "" << true;
    QTest::newRow("quote in the link")
        << "http://x.test/'\"><img src=\"file:///etc/passwd\"><a href='x" << "" << true;
    QTest::newRow("ampersands in the link") << "https://x.test/?a=1&b=2&amp;c" << "" << true;
    QTest::newRow("quotes in the path") << "http://www.nolu.test/a" << "O'Neill \"&\" <co>" << true;
    QTest::newRow("local file link") << "file:///C:/Windows/System32/cmd.exe" << "" << false;
    QTest::newRow("script link") << "javascript:alert(1)" << "" << false;
    QTest::newRow("share link") << "smb://server/share/x.exe" << "" << false;
}

void tst_AdPanel::markupAndLinks()
{
    QFETCH(QString, link);
    QFETCH(QString, subfolder);
    QFETCH(bool, opens);
    UrlOpenRecorder recorder;
    AdEntry ad = entry(QStringLiteral("t"), 0, true, link);
    if (!subfolder.isEmpty()) {
        const QString odd = scratch.filePath(subfolder);
        QVERIFY(QDir().mkpath(odd));
        const QString moved = odd + QStringLiteral("/image_0.png");
        QFile::remove(moved);
        QVERIFY(QFile::rename(ad.imagePath, moved));
        ad.imagePath = moved;
    }

    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    AdPanel ads;
    QVERIFY(ads.layOut(grid, AdEntryList{ad}));
    QLabel *picture = labelAt(*grid, 1, 0);
    QVERIFY(picture);

    // Whatever the link and the path hold, the label shows the picture and
    // no markup, and a click opens web pages only.
    QVERIFY(picture->text().isEmpty());
    QTRY_VERIFY(!ads.isDecoding());
    QCOMPARE(picture->pixmap().size(), PictureSize);
    panel.show();
    QVERIFY(QTest::qWaitForWindowExposed(&panel));
    QTest::mouseClick(picture, Qt::LeftButton, {}, picture->rect().center());
    QCOMPARE(recorder.opened, opens ? QList<QUrl>{QUrl(link, QUrl::TolerantMode)} : QList<QUrl>());
}

void tst_AdPanel::feedTextsLoadNothing_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("hrefs"); // of the ad's text

    QTest::newRow("picture in the title")
        << "t" << "<img src=\"/dev/zero\">Sale" << QStringList();
    QTest::newRow("picture in the type") << "<img src='qrc:/kesto/Resources/icon3_16.png'>" << "x" << QStringList();
    QTest::newRow("style that names a file")
        << "t" << "<b style=\"background-image: url(file:///etc/passwd)\">x</b>" << QStringList();
    QTest::newRow("web link kept, local one dropped")
        << "t" << "<a href='http://www.nolu.test/'>web</a> <a href='file:///etc/passwd'>file</a>"
        << QStringList{QStringLiteral("http://www.nolu.test/")};
}

void tst_AdPanel::feedTextsLoadNothing()
{
    QFETCH(QString, type);
    QFETCH(QString, title);
    QFETCH(QStringList, hrefs);
    AdEntry ad = entry(type, 0, true);
    ad.title = title;

    QWidget panel;
    auto *grid = new QGridLayout(&panel);
    QVERIFY(AdPanel().layOut(grid, AdEntryList{ad}));
    const Markup heading = readMarkup(labelAt(*grid, 0, 0)->text());
    const Markup text = readMarkup(labelAt(*grid, 1, 1)->text());
    QVERIFY(heading.images.isEmpty());
    QVERIFY(heading.hrefs.isEmpty());
    QVERIFY(text.images.isEmpty());
    QCOMPARE(text.hrefs, hrefs);
}

QTEST_MAIN(tst_AdPanel)
#include "tst_adpanel.moc"
