#include "pairingtoggler.h"

#include "datagrambuilder.h"
#include "devicelistview.h"
#include "kesto.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRandomGenerator>
#include <QThread>
#include <QUdpSocket>

#include <cstdio>
#include <memory>
#include <vector>

namespace PairingToggler {

namespace {

// milliseconds
constexpr int HearBoundMs = 60000;
constexpr int HelloPauseMs = 50;
// well within the time after which a silent device goes offline
constexpr int KeepOnlineMs = 1000;

void say(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QPushButton *buttonOf(const kesto &window, const QString &id)
{
    const QList<QPushButton *> buttons = window.findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->property(DeviceListView::DeviceIdProperty).toString() == id)
            return button;
    }
    return nullptr;
}

// The state beside a device's button: "online, paired" and the like.
QString stateOf(const kesto &window, const QString &id)
{
    QPushButton *button = buttonOf(window, id);
    auto *grid = button ? qobject_cast<QGridLayout *>(button->parentWidget()->layout()) : nullptr;
    const int index = grid ? grid->indexOf(button) : -1;
    if (index < 0)
        return QString();
    int row = 0, column = 0, rows = 0, columns = 0;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    QLayoutItem *state = grid->itemAtPosition(row, column - 1);
    auto *label = state ? qobject_cast<QLabel *>(state->widget()) : nullptr;
    return label ? label->text() : QString();
}

} // namespace

int run(const ReceiverSetup &setup, int toggles, quint32 seed)
{
    qRegisterMetaType<Receiver::DeviceList>("Receiver::DeviceList");
    kesto window(setup);

    QUdpSocket socket;
    socket.bind(QHostAddress::LocalHost, 0);
    std::vector<DatagramBuilder> phones;
    for (int i = 0; i < PhoneCount; ++i) {
        DeviceOptions options;
        options.id = phoneId(i).toLatin1();
        options.name = QStringLiteral("Phone %1").arg(i).toLatin1();
        options.softwareVersion = 0x32;
        phones.emplace_back(options);
    }
    auto sayHello = [&] {
        for (DatagramBuilder &phone : phones) {
            for (const QByteArray &datagram : phone.build({ { DeviceAction::Hello } }))
                socket.writeDatagram(datagram, QHostAddress::LocalHost, setup.port);
        }
    };
    // The receiver thread binds its socket some time after the window is
    // built; the phones say hello until every row shows them online. An
    // offline device that is unpaired leaves the list, so they stay online.
    auto allOnline = [&] {
        for (int i = 0; i < PhoneCount; ++i) {
            if (!stateOf(window, phoneId(i)).startsWith(QStringLiteral("online")))
                return false;
        }
        return true;
    };
    for (QDeadlineTimer deadline(HearBoundMs); !allOnline();) {
        if (deadline.hasExpired())
            return 1;
        sayHello();
        QCoreApplication::processEvents(QEventLoop::AllEvents, HelloPauseMs);
        QThread::msleep(HelloPauseMs);
    }
    say(QStringLiteral("ready"));
    QElapsedTimer sinceHello;
    sinceHello.start();

    QRandomGenerator random(seed);
    for (int done = 0; done < toggles; ++done) {
        const QString id = phoneId(int(random.bounded(PhoneCount)));
        QPushButton *button = buttonOf(window, id);
        if (!button)
            return 1;
        const bool pairing = button->text() == QStringLiteral("Pair");
        const QString step = id + QLatin1Char(' ') + QLatin1Char(pairing ? '1' : '0');
        say(QStringLiteral("toggling ") + step);
        button->click();
        // The list redraws at once; a button that did not flip wrote nothing.
        button = buttonOf(window, id);
        if (!button || (button->text() == QStringLiteral("Unpair")) != pairing)
            return 1;
        say(QStringLiteral("toggled ") + step);
        QCoreApplication::processEvents();
        if (sinceHello.elapsed() > KeepOnlineMs) {
            sayHello();
            sinceHello.restart();
        }
    }
    return 0;
}

} // namespace PairingToggler
