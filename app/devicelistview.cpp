#include "devicelistview.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>

#include <limits>

namespace {

const QString PanelStyleSheet = QStringLiteral("background-color: #ffffff; padding-left: 3px; padding-right: 3px;");
const QString ButtonStyleSheet = QStringLiteral(
    "QPushButton {\tbackground-color: lightgrey;\tborder: 1px solid black;\tborder-radius: 3px;"
    "\tfont-size: 10px;\tpadding-top: 2px;\tpadding-bottom: 1px;\tpadding-left: 5px;\tpadding-right: 5px;"
    "\tmargin: 2px;}QPushButton:pressed {\tbackground-color: grey;}QPushButton:disabled {\tcolor: grey;"
    "\tborder-color: grey;}");

// A tool tip that looks like markup is drawn as markup; a name from the
// network is always shown as the characters it is.
QString plainToolTip(const QString &text)
{
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString stateStyleSheet(bool online, bool paired)
{
    if (!online)
        return QStringLiteral("color: grey");
    return paired ? QStringLiteral("color: green") : QStringLiteral("color: red");
}

// Lies over the scroll area's viewport, on the empty panel, and follows
// its size: the rows and the panel stay as they are.
class ViewportNote : public QLabel
{
public:
    explicit ViewportNote(QWidget *viewport) : QLabel(viewport)
    {
        viewport->installEventFilter(this);
        setGeometry(viewport->rect());
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return false;
    }
};

} // namespace

DeviceListView::DeviceListView(QScrollArea *scrollArea, ButtonWiring buttonWiring)
    : area(scrollArea), wiring(std::move(buttonWiring)), panel(new QWidget)
{
    panel->setStyleSheet(PanelStyleSheet);
    createGrid();
    if (QWidget *formContent = area->takeWidget())
        formContent->deleteLater();
    area->setWidget(panel);
    panel->show();

    placeholder = new ViewportNote(area->viewport());
    placeholder->setObjectName(QStringLiteral("deviceListPlaceholder"));
    placeholder->setTextFormat(Qt::PlainText);
    placeholder->setWordWrap(true);
    placeholder->setAlignment(Qt::AlignCenter);
    placeholder->setMargin(12);
    placeholder->setStyleSheet(QStringLiteral("color: #505050;"));
    placeholder->raise();
}

// The scroll area owns the panel and with it every row.
DeviceListView::~DeviceListView() = default;

void DeviceListView::createGrid()
{
    grid = new QGridLayout(panel);
    grid->setSizeConstraint(QLayout::SetMinAndMaxSize);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(0, 0);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 0);
    grid->setVerticalSpacing(0);
    grid->setRowStretch(0, 1);
}

void DeviceListView::placeRow(int index)
{
    const Row &row = rows[std::size_t(index)];
    grid->setRowStretch(index, 0);
    grid->addWidget(row.nameLabel, index, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(row.stateLabel, index, 1, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(row.button, index, 2, Qt::AlignRight | Qt::AlignTop);
    // Keeps the rows packed at the top of the panel.
    grid->setRowStretch(index + 1, 1);
}

void DeviceListView::appendRow()
{
    Row row;
    // The name comes from the network: shown as it is, never as markup.
    row.nameLabel = new QLabel(panel);
    row.nameLabel->setTextFormat(Qt::PlainText);
    row.nameLabel->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    row.stateLabel = new QLabel(panel);
    row.stateLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);
    row.button = new QPushButton(panel);
    row.button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    row.button->setStyleSheet(ButtonStyleSheet);
    rows.push_back(row);
    placeRow(int(rows.size()) - 1);
    // A layout shows a new child of a visible panel only from the event
    // loop; the row is complete at once instead.
    row.nameLabel->show();
    row.stateLabel->show();
    row.button->show();
}

void DeviceListView::removeRowsFrom(std::size_t count)
{
    for (std::size_t i = count; i < rows.size(); ++i) {
        // The button whose click led here may be among them: they go once
        // control is back in the event loop.
        for (QWidget *widget : { static_cast<QWidget *>(rows[i].nameLabel), static_cast<QWidget *>(rows[i].stateLabel),
                                 static_cast<QWidget *>(rows[i].button) }) {
            grid->removeWidget(widget);
            widget->hide();
            widget->deleteLater();
        }
    }
    rows.resize(count);
    // A grid never gives up rows once it had them; a fresh one keeps the
    // single stretching row right below the last device.
    delete grid;
    createGrid();
    for (std::size_t i = 0; i < rows.size(); ++i)
        placeRow(int(i));
}

void DeviceListView::showName(Row &row, const QString &name)
{
    row.name = name;
    // Elided to a fixed width, so that no name can push the buttons out of
    // the window or leave the window wide once the device has gone.
    const QFontMetrics metrics = row.nameLabel->fontMetrics();
    const QString shown = metrics.elidedText(name, Qt::ElideRight, metrics.averageCharWidth() * NameWidthInCharacters);
    row.nameLabel->setText(shown);
    row.nameLabel->setToolTip(shown == name ? QString() : plainToolTip(name));
}

void DeviceListView::show(Row &row, const Receiver::Device &device, bool paired)
{
    const bool fresh = !row.drawn;
    row.drawn = true;
    if (row.id != device.id || fresh) {
        row.id = device.id;
        row.countedAt = Receiver::Never;
        row.perSecond = -1;
        row.button->setProperty(DeviceIdProperty, device.id);
    }
    if (row.name != device.name || fresh)
        showName(row, device.name);
    if (row.online != device.online || row.paired != paired || fresh) {
        row.stateLabel->setText((device.online ? tr("online") : tr("offline")) + QStringLiteral(", ")
                                + (paired ? tr("paired") : tr("not paired")));
        // A style sheet is parsed anew whenever it is set: only on a change of colour.
        const QString style = stateStyleSheet(device.online, paired);
        if (row.stateLabel->styleSheet() != style)
            row.stateLabel->setStyleSheet(style);
    }
    if (row.paired != paired || fresh) {
        row.button->setText(paired ? tr("Unpair") : tr("Pair"));
        QObject::disconnect(row.clicked);
        row.clicked = wiring(row.button, paired);
    }
    row.online = device.online;
    row.paired = paired;
}

void DeviceListView::setDevices(const Receiver::DeviceList &devices)
{
    // Each row shown on its own would lay out the whole grid again; it is
    // laid out once, with all rows in place.
    grid->setEnabled(false);
    std::size_t count = 0;
    for (const Receiver::Device &device : devices) {
        const bool paired = isPaired(device);
        if (!device.online && !paired)
            continue;
        if (count == rows.size())
            appendRow();
        show(rows[count], device, paired);
        ++count;
    }
    if (count < rows.size())
        removeRowsFrom(count);

    // The minimum size of the panel follows its grid once the grid is laid out.
    grid->setEnabled(true);
    grid->activate();
    area->setMinimumWidth(panel->minimumWidth() + ScrollAreaExtraWidth);
    placeholder->setVisible(rows.empty());
}

void DeviceListView::setPlaceholderText(const QString &text)
{
    placeholder->setText(text);
}

QString DeviceListView::healthText(qint64 lastSeen, qint64 now, double perSecond)
{
    if (lastSeen == Receiver::Never)
        return tr("Not heard since Nolu started");
    const qint64 seconds = qMax<qint64>(0, now - lastSeen) / 1000;
    QString text = tr("Last heard %n s ago", nullptr, int(qMin<qint64>(seconds, std::numeric_limits<int>::max())));
    if (perSecond >= 0)
        text += QStringLiteral(", ") + tr("%1 datagrams/s").arg(perSecond, 0, 'f', perSecond < 10 ? 1 : 0);
    return text;
}

void DeviceListView::showHealth(const Receiver::DeviceList &devices, qint64 now)
{
    for (Row &row : rows) {
        const auto device = devices.constFind(row.id);
        if (device == devices.cend())
            continue;
        // No time passed, no new rate: the last one stands.
        if (row.countedAt == Receiver::Never || now > row.countedAt) {
            if (row.countedAt != Receiver::Never && device->datagrams >= row.countedDatagrams)
                row.perSecond = double(device->datagrams - row.countedDatagrams) * 1000.0 / double(now - row.countedAt);
            row.countedDatagrams = device->datagrams;
            row.countedAt = now;
        }
        // Set as it is: the text carries no name, only numbers and words
        // of this program.
        row.stateLabel->setToolTip(healthText(device->lastSeen, now, row.perSecond));
    }
}
