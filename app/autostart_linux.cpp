#include "autostart_linux.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

const QString EntryFileName = QStringLiteral("nolu.desktop");
const QString EntryGroup = QStringLiteral("[Desktop Entry]");
// As in the application's installed desktop entry, so that the desktop's
// list of start-up programs shows the same name and icon as its menu.
const QString DesktopEntryName = QStringLiteral("Nolu");
const QString DesktopEntryComment = QStringLiteral("Use your phone as mouse and keyboard");
const QString IconName = QStringLiteral("app.nolu.Receiver");

// Inside double quotes these four must be preceded by a backslash.
bool escapedInQuotes(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// The string rules of a desktop entry value, undone: \s \n \t \r \\.
// Other backslashes stay as written, for the quoting rules to read.
QString unescapeString(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            text += c;
            continue;
        }
        const QChar next = value.at(i + 1);
        if (next == QLatin1Char('s'))
            text += QLatin1Char(' ');
        else if (next == QLatin1Char('n'))
            text += QLatin1Char('\n');
        else if (next == QLatin1Char('t'))
            text += QLatin1Char('\t');
        else if (next == QLatin1Char('r'))
            text += QLatin1Char('\r');
        else if (next == QLatin1Char('\\'))
            text += QLatin1Char('\\');
        else {
            text += c;
            text += next;
        }
        ++i;
    }
    return text;
}

QString escapeString(const QString &text)
{
    QString value;
    value.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\\'))
            value += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            value += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            value += QLatin1String("\\r");
        else
            value += c;
    }
    return value;
}

// The keys of the [Desktop Entry] group, which must be the file's first
// group; nothing when the text is no desktop entry.
std::optional<QHash<QString, QString>> entryKeys(const QByteArray &content)
{
    QHash<QString, QString> keys;
    bool inEntry = false;
    const QStringList lines = QString::fromUtf8(content).split(QLatin1Char('\n'));
    for (QString line : lines) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (inEntry)
                break;
            if (line != EntryGroup)
                return std::nullopt;
            inEntry = true;
            continue;
        }
        if (!inEntry)
            return std::nullopt;
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key))
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    if (!inEntry)
        return std::nullopt;
    return keys;
}

} // namespace

XdgAutostart::XdgAutostart(const QString &home, const QString &program)
    : configHome(home)
    , executable(program)
{
}

QString XdgAutostart::defaultConfigHome()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}

QString XdgAutostart::folder() const
{
    return QDir(configHome).filePath(QStringLiteral("autostart"));
}

QString XdgAutostart::entryPath() const
{
    return QDir(folder()).filePath(EntryFileName);
}

Autostart::State XdgAutostart::state()
{
    if (executable.isEmpty() || configHome.isEmpty())
        return Unknown;
    const QFileInfo folderInfo(folder());
    if (folderInfo.exists() && (!folderInfo.isDir() || !folderInfo.isReadable() || !folderInfo.isExecutable()))
        return Unknown;

    QFile entry(entryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return NotRegistered;
    const std::optional<QHash<QString, QString>> keys = entryKeys(entry.readAll());
    if (!keys || keys->value(QStringLiteral("Type")) != QLatin1String("Application"))
        return NotRegistered;
    // A hidden entry is one the user deleted, and GNOME's switch turns an
    // entry off while keeping it: either way no desktop runs it at logon.
    if (keys->value(QStringLiteral("Hidden")) == QLatin1String("true")
        || keys->value(QStringLiteral("X-GNOME-Autostart-enabled")) == QLatin1String("false"))
        return NotRegistered;
    const std::optional<QStringList> arguments = execArguments(keys->value(QStringLiteral("Exec")));
    if (!arguments || arguments->isEmpty())
        return NotRegistered;
    QString program = arguments->first();
    program.replace(QLatin1String("%%"), QLatin1String("%"));
    return program == executable ? Registered : NotRegistered;
}

void XdgAutostart::setEnabled(bool enable)
{
    if (!enable) {
        QFile::remove(entryPath());
        return;
    }
    if (executable.isEmpty() || configHome.isEmpty())
        return;
    if (!QDir().mkpath(folder()))
        return;
    // Written aside and renamed into place: a desktop that reads the folder
    // meanwhile sees the old entry or the new one, never half of it.
    QSaveFile entry(entryPath());
    if (!entry.open(QIODevice::WriteOnly))
        return;
    entry.write(entryText().toUtf8());
    entry.commit();
}

QString XdgAutostart::entryText() const
{
    return EntryGroup + QLatin1Char('\n')
        + QStringLiteral("Type=Application\n")
        + QStringLiteral("Version=1.0\n")
        + QStringLiteral("Name=") + escapeString(DesktopEntryName) + QLatin1Char('\n')
        + QStringLiteral("Comment=") + escapeString(DesktopEntryComment) + QLatin1Char('\n')
        + QStringLiteral("Icon=") + IconName + QLatin1Char('\n')
        + QStringLiteral("Exec=") + execValue(executable) + QLatin1Char('\n')
        + QStringLiteral("Terminal=false\n");
}

QString XdgAutostart::execValue(const QString &program)
{
    QString quoted = QStringLiteral("\"");
    for (const QChar c : program) {
        if (c == QLatin1Char('%')) {
            quoted += QLatin1String("%%");
            continue;
        }
        if (escapedInQuotes(c))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return escapeString(quoted);
}

std::optional<QStringList> XdgAutostart::execArguments(const QString &value)
{
    const QString text = unescapeString(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
            if (inArgument)
                arguments.append(current);
            current.clear();
            inArgument = false;
            continue;
        }
        inArgument = true;
        if (c != QLatin1Char('"')) {
            current += c;
            continue;
        }
        for (++i;; ++i) {
            if (i == text.size())
                return std::nullopt; // no closing quote
            const QChar q = text.at(i);
            if (q == QLatin1Char('"'))
                break;
            if (q == QLatin1Char('\\') && i + 1 < text.size() && escapedInQuotes(text.at(i + 1)))
                current += text.at(++i);
            else
                current += q;
        }
    }
    if (inArgument)
        arguments.append(current);
    return arguments;
}
