// The documents against each other and against what they show: the manual
// page says nothing about Wayland that the README does not say in the same
// words, and the README's picture of the window is not older than the form.

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

namespace {

// milliseconds: one git query on a loaded machine
constexpr int GitBoundMs = 30000;

const QString SourceDir = QStringLiteral(NOLU_SOURCE_DIR);

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString readSource(const QString &relative)
{
    return QString::fromUtf8(readBytes(SourceDir + QLatin1Char('/') + relative));
}

QString simplified(QString text)
{
    return text.simplified();
}

// The plain text of one section of a manual page: requests dropped, font
// requests reduced to their words, escapes resolved.
QString manSection(const QString &page, const QString &name)
{
    QStringList words;
    bool inside = false;
    const QStringList lines = page.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(QLatin1String(".SH "))) {
            inside = line.mid(4).trimmed() == name;
            continue;
        }
        if (!inside)
            continue;
        static const QRegularExpression fontRequest(QStringLiteral("^\\.(B|I|BR|RB|BI|IB|IR|RI) "));
        QString text = line;
        if (const QRegularExpressionMatch match = fontRequest.match(line); match.hasMatch()) {
            // Alternating fonts join their arguments without a blank.
            text = line.mid(match.capturedLength());
            if (match.captured(1).size() == 2)
                text.remove(QLatin1Char(' '));
            text.remove(QLatin1Char('"'));
        } else if (line.startsWith(QLatin1Char('.'))) {
            continue;
        }
        words << text.replace(QLatin1String("\\-"), QLatin1String("-"));
    }
    return simplified(words.join(QLatin1Char(' ')));
}

// The plain text of one "## " section of the README, without the markup
// that the manual page has no counterpart for.
QString readmeSection(const QString &readme, const QString &title)
{
    const qsizetype start = readme.indexOf(QStringLiteral("\n## ") + title + QLatin1Char('\n'));
    if (start < 0)
        return QString();
    const qsizetype end = readme.indexOf(QLatin1String("\n## "), start + 1);
    QString text = readme.mid(start, end < 0 ? -1 : end - start);
    text.remove(QLatin1Char('`'));
    text.remove(QLatin1String("**"));
    return simplified(text);
}

// Seconds since 1970 of the last change to a file of the checkout: now for
// an uncommitted change, else its last commit; -1 outside a git checkout.
qint64 lastChange(const QString &relative)
{
    QProcess git;
    git.start(QStringLiteral("git"), { QStringLiteral("-C"), SourceDir, QStringLiteral("status"),
                                       QStringLiteral("--porcelain"), QStringLiteral("--"), relative });
    if (!git.waitForFinished(GitBoundMs) || git.exitCode() != 0)
        return -1;
    if (!git.readAll().trimmed().isEmpty())
        return QDateTime::currentSecsSinceEpoch();
    git.start(QStringLiteral("git"), { QStringLiteral("-C"), SourceDir, QStringLiteral("log"), QStringLiteral("-1"),
                                       QStringLiteral("--format=%ct"), QStringLiteral("--"), relative });
    if (!git.waitForFinished(GitBoundMs) || git.exitCode() != 0)
        return -1;
    bool ok = false;
    const qint64 seconds = git.readAll().trimmed().toLongLong(&ok);
    return ok ? seconds : -1;
}

} // namespace

class tst_docs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void manualPageSaysWhatTheReadmeSays();
    void readmePictureIsNotOlderThanTheForm();
};

void tst_docs::manualPageSaysWhatTheReadmeSays()
{
    const QString page = readSource(QStringLiteral("dist/linux/nolu.1.in"));
    const QString readme = readmeSection(readSource(QStringLiteral("README.md")), QStringLiteral("Wayland"));
    QVERIFY2(!readme.isEmpty(), "the README has no Wayland section");

    // Each sentence of the page's Wayland section, and its word on Qt's
    // platform, stands in the README as it stands in the page.
    const QString wayland = manSection(page, QStringLiteral("WAYLAND"));
    QVERIFY2(!wayland.isEmpty(), "the manual page has no WAYLAND section");
    QStringList sentences = wayland.split(QRegularExpression(QStringLiteral("(?<=[.:;]) ")), Qt::SkipEmptyParts);
    const QString environment = manSection(page, QStringLiteral("ENVIRONMENT"));
    const qsizetype platform = environment.indexOf(QLatin1String("QT_QPA_PLATFORM "));
    QVERIFY2(platform >= 0, qPrintable(environment));
    sentences << environment.mid(platform + 16).section(QLatin1Char('.'), 0, 0) + QLatin1Char('.');
    for (const QString &sentence : std::as_const(sentences))
        QVERIFY2(readme.contains(sentence), qPrintable(QStringLiteral("not in the README: ") + sentence));
}

void tst_docs::readmePictureIsNotOlderThanTheForm()
{
    const qint64 form = lastChange(QStringLiteral("app/kesto.ui"));
    const qint64 picture = lastChange(QStringLiteral("docs/screenshots/receiver-window.png"));
    if (form < 0 || picture < 0)
        QSKIP("Not a git checkout: the files' history is unknown.");
    // cmake --build build --target readme_screenshot takes it anew. A change
    // of the form that the first run does not show leaves the picture as it
    // was: then it is still the one this build's first-run test draws.
    if (picture < form) {
        const QByteArray drawn = readBytes(QStringLiteral(NOLU_SCREENSHOT_DIR "/first-run.png"));
        QVERIFY2(!drawn.isEmpty(),
                 "the README's picture is older than app/kesto.ui, and tst_options drew no first run to compare");
        QVERIFY2(drawn == readBytes(SourceDir + QStringLiteral("/docs/screenshots/receiver-window.png")),
                 "the README's picture is older than app/kesto.ui and is not the first run that it draws");
    }
    QVERIFY(readSource(QStringLiteral("README.md")).contains(QLatin1String("](docs/screenshots/receiver-window.png)")));
}

QTEST_GUILESS_MAIN(tst_docs)
#include "tst_docs.moc"
