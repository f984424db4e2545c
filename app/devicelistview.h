#ifndef NOLU_DEVICELISTVIEW_H
#define NOLU_DEVICELISTVIEW_H

#include "receiver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <functional>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QWidget;

// The rows of the "Devices" tab: one per device that is online or paired,
// with its name, its state and a Pair or Unpair button. A new list changes
// only the rows that differ from what is on screen, because a flood of
// devices sends a new list for every datagram that changes the registry.
// GUI thread only.
class DeviceListView
{
    // The row texts belong to the window's translation context.
    Q_DECLARE_TR_FUNCTIONS(kesto)

public:
    // Connects a row's button to what its click does; paired says whether
    // the button reads "Unpair" (true) or "Pair" (false).
    using ButtonWiring = std::function<QMetaObject::Connection(QPushButton *button, bool paired)>;

    DeviceListView(QScrollArea *area, ButtonWiring wiring);
    ~DeviceListView();
    DeviceListView(const DeviceListView &) = delete;
    DeviceListView &operator=(const DeviceListView &) = delete;

    // Shows the devices in list order; pairing is read from the settings store.
    void setDevices(const Receiver::DeviceList &devices);
    // What the empty list says instead of rows.
    void setPlaceholderText(const QString &text);
    // Tells on each row when its device was last heard and how many
    // datagrams a second it sends, from the devices' marks at the
    // receiver's clock reading now (milliseconds). The rate is the one
    // since the previous call.
    void showHealth(const Receiver::DeviceList &devices, qint64 now);
    // "Last heard 3 s ago, 12 datagrams/s"; a rate below 0 is not known yet.
    static QString healthText(qint64 lastSeen, qint64 now, double perSecond);

    // The dynamic property of each row's button that holds its device's id.
    static constexpr char DeviceIdProperty[] = "deviceId";
    // Names wider than this many average characters are elided.
    static constexpr int NameWidthInCharacters = 30;
    // pixels the scroll area needs beyond its panel: frame and vertical scroll bar
    static constexpr int ScrollAreaExtraWidth = 20;

private:
    struct Row
    {
        QString id;
        QString name;
        bool online = false;
        bool paired = false;
        QLabel *nameLabel = nullptr;
        QLabel *stateLabel = nullptr;
        QPushButton *button = nullptr;
        QMetaObject::Connection clicked;
        bool drawn = false; // the widgets show the fields above
        // The device's datagram count at the previous health update, and when.
        quint64 countedDatagrams = 0;
        qint64 countedAt = Receiver::Never;
        double perSecond = -1; // below 0: not known yet
    };

    void createGrid();
    void placeRow(int index);
    void appendRow();
    void show(Row &row, const Receiver::Device &device, bool paired);
    void showName(Row &row, const QString &name);
    void removeRowsFrom(std::size_t count);

    QScrollArea *const area;
    const ButtonWiring wiring;
    QWidget *panel;
    QGridLayout *grid = nullptr;
    QLabel *placeholder;
    std::vector<Row> rows;
};

#endif // NOLU_DEVICELISTVIEW_H
