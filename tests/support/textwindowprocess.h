#ifndef NOLU_TEST_TEXTWINDOWPROCESS_H
#define NOLU_TEST_TEXTWINDOWPROCESS_H

#include <QHash>
#include <QProcess>
#include <QRect>
#include <QStringList>

// The window of text fields (nolu-test-textwindow) as a process of the
// test's own: where each widget is on screen, and what the line edit holds.
class TextWindowProcess
{
public:
    ~TextWindowProcess();

    // Starts the window with its top-left corner at `corner` and waits until
    // it is on screen and has said where its widgets are.
    bool start(const QString &program, const QPoint &corner, int timeoutMs);

    // Screen rectangle of a widget by the name the window prints ("line",
    // "readonly", "multiline", "password", "combo", "comboedit", "button").
    QRect widget(const QString &name) const { return widgets.value(name); }
    int widgetCount() const { return int(widgets.size()); }
    qint64 processId() const { return process.processId(); }

    // Whole lines the window printed since the last call, such as
    // "text <the line edit's text>".
    QStringList takeLines();
    // Makes every call the window takes from the bus wait `ms` first (0:
    // none), and waits until it says so.
    bool stall(int ms, int timeoutMs);

private:
    QProcess process;
    QHash<QString, QRect> widgets;
    QByteArray pending;
};

#endif // NOLU_TEST_TEXTWINDOWPROCESS_H
