// The device list of the "Devices" tab and its pairing buttons.
#include "kesto.h"

#include "ui_kesto.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace {

const QString PanelStyleSheet = QStringLiteral("background-color: #ffffff; padding-left: 3px; padding-right: 3px;");
const QString ButtonStyleSheet = QStringLiteral(
    "QPushButton {\tbackground-color: lightgrey;\tborder: 1px solid black;\tborder-radius: 3px;"
    "\tfont-size: 10px;\tpadding-top: 2px;\tpadding-bottom: 1px;\tpadding-left: 5px;\tpadding-right: 5px;"
    "\tmargin: 2px;}QPushButton:pressed {\tbackground-color: grey;}QPushButton:disabled {\tcolor: grey;"
    "\tborder-color: grey;}");
const char DeviceIdProperty[] = "deviceId";

// pixels the scroll area needs beyond its panel: frame and vertical scroll bar
constexpr int ScrollAreaExtraWidth = 20;

} // namespace

void kesto::onListChanged(Receiver::DeviceList devices)
{
    auto *devicePanel = new QWidget;
    devicePanel->setStyleSheet(PanelStyleSheet);
    auto *deviceGrid = new QGridLayout(devicePanel);
    deviceGrid->setSizeConstraint(QLayout::SetMinAndMaxSize);
    deviceGrid->setContentsMargins(0, 0, 0, 0);
    deviceGrid->setColumnStretch(0, 0);
    deviceGrid->setColumnStretch(1, 1);
    deviceGrid->setColumnStretch(2, 0);
    deviceGrid->setVerticalSpacing(0);

    int row = 0;
    for (const Receiver::Device &device : std::as_const(devices)) {
        const bool paired = isPaired(device);
        if (!device.online && !paired)
            continue;

        // The name comes from the network: shown as it is, never as markup.
        auto *nameLabel = new QLabel(device.name);
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);

        auto *stateLabel = new QLabel((device.online ? tr("online") : tr("offline")) + QStringLiteral(", ")
                                      + (paired ? tr("paired") : tr("not paired")));
        stateLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
        if (!device.online)
            stateLabel->setStyleSheet(QStringLiteral("color: grey"));
        else
            stateLabel->setStyleSheet(paired ? QStringLiteral("color: green") : QStringLiteral("color: red"));

        auto *button = new QPushButton(paired ? tr("Unpair") : tr("Pair"));
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
        button->setStyleSheet(ButtonStyleSheet);
        button->setProperty(DeviceIdProperty, device.id);
        connect(button, &QPushButton::clicked, this, paired ? &kesto::onUnpairClicked : &kesto::onPairClicked);

        deviceGrid->setRowStretch(row, 0);
        deviceGrid->addWidget(nameLabel, row, 0, Qt::AlignLeft | Qt::AlignTop);
        deviceGrid->addWidget(stateLabel, row, 1, Qt::AlignLeft | Qt::AlignTop);
        deviceGrid->addWidget(button, row, 2, Qt::AlignRight | Qt::AlignTop);
        ++row;
    }
    deviceGrid->setRowStretch(row, 1);

    // The old panel may hold the button whose click got us here: it goes
    // once control is back in the event loop.
    if (QWidget *previous = ui->deviceListScrollArea->takeWidget()) {
        previous->hide();
        previous->deleteLater();
    }
    ui->deviceListScrollArea->setWidget(devicePanel);
    devicePanel->show();
    ui->deviceListScrollArea->setMinimumWidth(devicePanel->minimumWidth() + ScrollAreaExtraWidth);
}

void kesto::onPairClicked()
{
    changePairing(true);
}

void kesto::onUnpairClicked()
{
    changePairing(false);
}

void kesto::changePairing(bool paired)
{
    auto *button = qobject_cast<QWidget *>(sender());
    if (!button)
        return;
    const QString id = button->property(DeviceIdProperty).toString();
    if (id.isEmpty())
        return;

    // The registry never forgets a device, but the list on screen may be
    // older than it; an id it does not know writes nothing.
    const Receiver::DeviceList devices = receiver.deviceList();
    for (const Receiver::Device &device : devices) {
        if (device.id == id)
            setPaired(device, paired);
    }
    onListChanged(devices);
}
