#include "waylandinputclient.h"

#include <QRegularExpression>
#include <QTest>

namespace {

constexpr int StartTimeout = 30000; // milliseconds
constexpr int MaxEvents = 100000;   // a bound on what is kept

double number(const QRegularExpressionMatch &match, int group)
{
    return match.captured(group).toDouble();
}

} // namespace

WaylandInputClient::~WaylandInputClient()
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

bool WaylandInputClient::start(const QString &display, QString *why)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), display);
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardErrorFile(QProcess::nullDevice());
    connect(&process, &QProcess::readyReadStandardOutput, this, &WaylandInputClient::read);
    // wev writes through stdio, which holds a pipe's output back in blocks.
    process.start(QStringLiteral("stdbuf"), { QStringLiteral("-oL"), QStringLiteral("wev") });
    if (!process.waitForStarted(StartTimeout)
        || !QTest::qWaitFor([&] { return windowShown || process.state() != QProcess::Running; }, StartTimeout)
        || !windowShown) {
        *why = QStringLiteral("wev showed no window");
        return false;
    }
    return true;
}

QString WaylandInputClient::typed() const
{
    QString text;
    for (const Event &event : received) {
        if (event.kind == Event::Key && event.state == 1)
            text += event.text;
    }
    return text;
}

void WaylandInputClient::read()
{
    partial += process.readAllStandardOutput();
    int end;
    while ((end = partial.indexOf('\n')) >= 0) {
        parse(QString::fromUtf8(partial.left(end)));
        partial.remove(0, end + 1);
    }
}

void WaylandInputClient::parse(const QString &line)
{
    static const QRegularExpression event(QStringLiteral("^\\[\\s*\\d+:\\s*(\\w+)\\] (\\w+): (.*)$"));
    static const QRegularExpression position(QStringLiteral("x, y: (-?[\\d.]+), (-?[\\d.]+)"));
    static const QRegularExpression serial(QStringLiteral("serial: (\\d+)"));
    static const QRegularExpression button(QStringLiteral("button: (\\d+) .*state: (\\d+)"));
    static const QRegularExpression key(QStringLiteral("key: (\\d+); state: (\\d+)"));
    static const QRegularExpression axis(QStringLiteral("axis: (\\d+) .*value: (-?[\\d.]+)"));
    static const QRegularExpression symbol(QStringLiteral("^\\s+sym: .*utf8: '(.*)'$"));

    const QRegularExpressionMatch symbolMatch = symbol.match(line);
    if (symbolMatch.hasMatch()) {
        if (!received.isEmpty() && received.last().kind == Event::Key && received.last().text.isEmpty())
            received.last().text = symbolMatch.captured(1);
        return;
    }
    const QRegularExpressionMatch match = event.match(line);
    if (!match.hasMatch())
        return;
    const QString interface = match.captured(1);
    const QString name = match.captured(2);
    const QString rest = match.captured(3);
    if (interface == QLatin1String("xdg_toplevel") || interface == QLatin1String("xdg_surface"))
        windowShown = true;
    ++logged[interface + QLatin1Char(' ') + name];
    if (received.size() >= MaxEvents)
        return;

    Event parsed;
    if (interface == QLatin1String("wl_pointer") && (name == QLatin1String("enter") || name == QLatin1String("motion"))) {
        const QRegularExpressionMatch at = position.match(rest);
        if (!at.hasMatch())
            return;
        parsed.kind = name == QLatin1String("enter") ? Event::Enter : Event::Motion;
        parsed.x = number(at, 1);
        parsed.y = number(at, 2);
    } else if (interface == QLatin1String("wl_pointer") && name == QLatin1String("axis")) {
        const QRegularExpressionMatch scrolled = axis.match(rest);
        if (!scrolled.hasMatch())
            return;
        parsed.kind = Event::Axis;
        parsed.code = scrolled.captured(1).toInt();
        parsed.value = number(scrolled, 2);
    } else if ((interface == QLatin1String("wl_pointer") && name == QLatin1String("button"))
               || (interface == QLatin1String("wl_keyboard") && name == QLatin1String("key"))) {
        const uint number = serial.match(rest).captured(1).toUInt();
        if (serials.contains(number))
            return;
        serials << number;
        const QRegularExpressionMatch pressed = (name == QLatin1String("key") ? key : button).match(rest);
        if (!pressed.hasMatch())
            return;
        parsed.kind = name == QLatin1String("key") ? Event::Key : Event::Button;
        parsed.code = pressed.captured(1).toInt();
        parsed.state = pressed.captured(2).toInt();
    } else {
        return;
    }
    received << parsed;
}

QString WaylandInputClient::tally() const
{
    QStringList parts;
    for (auto it = logged.cbegin(); it != logged.cend(); ++it)
        parts << QStringLiteral("%1: %2").arg(it.key()).arg(it.value());
    return parts.join(QStringLiteral(", "));
}
