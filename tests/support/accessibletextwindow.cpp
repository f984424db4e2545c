// A small window of text fields for tests of the interaction listener. It
// runs as a process of its own, because the listener asks other
// applications over the accessibility bus while its own thread waits.
//
// Prints one line per widget, "<name> <x> <y> <width> <height>" in screen
// pixels, then "ready", once the window is on screen. Afterwards every change
// of the line edit's text prints "text <the whole text>", in UTF-8.
//   nolu-test-textwindow [<x> <y>]   top-left corner of the window

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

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
    QApplication application(argc, argv);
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
