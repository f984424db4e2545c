// The device list of the "Devices" tab and its pairing buttons.
#include "kesto.h"

#include "devicelistview.h"

#include <QWidget>

void kesto::onListChanged(Receiver::DeviceList devices)
{
    // Every change of the list may bring a device online or take the last
    // one offline, which decides whether the listener runs.
    doInteractionListeningIfNecessary();
    deviceListView->setDevices(devices);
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
    const QString id = button->property(DeviceListView::DeviceIdProperty).toString();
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
