#ifndef NOLU_TEST_DEVICELISTPROBE_H
#define NOLU_TEST_DEVICELISTPROBE_H

#include <QGridLayout>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QWidget>

// The window's device list as the user sees it: a grid with one row a
// device, its name, its state and its button, which carries the device's id.
namespace DeviceListProbe {

struct Row
{
    QLabel *name = nullptr;
    QLabel *state = nullptr;
    QPushButton *button = nullptr;

    // "name|state|state's style|button"; null for no row.
    QString describe() const
    {
        if (!button)
            return QString();
        return name->text() + QLatin1Char('|') + state->text() + QLatin1Char('|') + state->styleSheet()
            + QLatin1Char('|') + button->text();
    }
};

inline QGridLayout *grid(const QWidget *window)
{
    const auto *area = window->findChild<QScrollArea *>(QStringLiteral("deviceListScrollArea"));
    return area && area->widget() ? qobject_cast<QGridLayout *>(area->widget()->layout()) : nullptr;
}

// Top to bottom.
inline QList<Row> rows(const QWidget *window)
{
    QList<Row> found;
    QGridLayout *layout = grid(window);
    for (int row = 0; layout && row < layout->rowCount(); ++row) {
        QLayoutItem *name = layout->itemAtPosition(row, 0);
        QLayoutItem *state = layout->itemAtPosition(row, 1);
        QLayoutItem *button = layout->itemAtPosition(row, 2);
        if (!name || !state || !button)
            continue;
        found.append({ qobject_cast<QLabel *>(name->widget()), qobject_cast<QLabel *>(state->widget()),
                       qobject_cast<QPushButton *>(button->widget()) });
    }
    return found;
}

// The row of a device; one with no button when the list has none for it.
inline Row rowOf(const QWidget *window, const QString &id)
{
    const QList<Row> all = rows(window);
    for (const Row &row : all) {
        if (row.button->property("deviceId").toString() == id)
            return row;
    }
    return {};
}

inline QPushButton *buttonOf(const QWidget *window, const QString &id)
{
    return rowOf(window, id).button;
}

} // namespace DeviceListProbe

#endif // NOLU_TEST_DEVICELISTPROBE_H
