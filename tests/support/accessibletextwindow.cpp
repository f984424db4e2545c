// A small window of text fields for tests of the interaction listener. It
// runs as a process of its own, because the listener asks other
// applications over the accessibility bus while its own thread waits.
//
// Prints one line per widget, "<name> <x> <y> <width> <height>" in screen
// pixels, then "ready", once the window is on screen. Afterwards every change
// of the line edit's text prints "text <the whole text>", in UTF-8.
//   nolu-test-textwindow [<x> <y>]   top-left corner of the window
//
// A line "stall <ms>" on standard input makes it a slow application: from
// then on its GUI thread sleeps that long before every call it takes from
// the bus, the accessibility questions included; "stall 0" ends that. It
// answers "stalling <ms>".

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

#include <unistd.h>

namespace {

// Calls from the bus, accessibility ones included, reach the GUI thread as
// queued meta-calls; each of them waits first while stalling.
class StallingApplication : public QApplication
{
public:
    using QApplication::QApplication;

    bool notify(QObject *receiver, QEvent *event) override
    {
        if (stallMs > 0 && event->type() == QEvent::MetaCall)
            QThread::msleep(stallMs);
        return QApplication::notify(receiver, event);
    }

    unsigned long stallMs = 0;
};

void print(const char *name, const QWidget *widget)
{
    const QPoint topLeft = widget->mapToGlobal(QPoint(0, 0));
    std::printf("%s %d %d %d %d\n", name, topLeft.x(), topLeft.y(), widget->width(), widget->height());
}

} // namespace

int main(int argc, char **argv)
{
    // Qt offers its accessibility tree only when asked to, or when a
    // screen reader is on.
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    StallingApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const QPoint corner = arguments.size() >= 3 ? QPoint(arguments.at(1).toInt(), arguments.at(2).toInt())
                                                : QPoint(50, 50);

    QWidget window;
    window.setWindowTitle(QStringLiteral("Text fields"));
    auto *layout = new QVBoxLayout(&window);
    auto *line = new QLineEdit(QStringLiteral("hello"));
    auto *readOnly = new QLineEdit(QStringLiteral("look, do not touch"));
    readOnly->setReadOnly(true);
    auto *multiLine = new QTextEdit;
    multiLine->setPlainText(QStringLiteral("first line\nsecond line"));
    auto *password = new QLineEdit(QStringLiteral("secret"));
    password->setEchoMode(QLineEdit::Password);
    auto *combo = new QComboBox;
    combo->setEditable(true);
    combo->addItems({ QStringLiteral("one"), QStringLiteral("two") });
    auto *button = new QPushButton(QStringLiteral("Press"));
    for (QWidget *widget : { static_cast<QWidget *>(line), static_cast<QWidget *>(readOnly), static_cast<QWidget *>(multiLine),
                             static_cast<QWidget *>(password), static_cast<QWidget *>(combo), static_cast<QWidget *>(button) })
        layout->addWidget(widget);
    QObject::connect(line, &QLineEdit::textChanged, line, [](const QString &text) {
        std::printf("text %s\n", text.toUtf8().constData());
        std::fflush(stdout);
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            input.setEnabled(false);
            return;
        }
        typed.append(chunk, got);
        for (int end = typed.indexOf('\n'); end >= 0; end = typed.indexOf('\n')) {
            const QByteArray line = typed.left(end);
            typed.remove(0, end + 1);
            if (line.startsWith("stall ")) {
                application.stallMs = line.mid(6).toULong();
                std::printf("stalling %lu\n", application.stallMs);
                std::fflush(stdout);
            }
        }
    });
    window.resize(360, 320);
    window.move(corner);
    window.show();

    // Geometry is final once the window is exposed; a short delay lets the
    // layout settle and the accessibility bridge register.
    QTimer::singleShot(300, &window, [&] {
        print("line", line);
        print("readonly", readOnly);
        print("multiline", multiLine);
        print("password", password);
        print("combo", combo);
        print("comboedit", combo->lineEdit());
        print("button", button);
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return application.exec();
}
