#include "httptestserver.h"
#include "isolatedsettings.h"
#include "kesto.h"
#include "loopback.h"
#include "reachabilitydialog.h"
#include "translations.h"
#include "updatedialog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Widgets whose text does not fit the room the layout gave them, as
// "object: text (needs w x h, has w x h)".
QStringList clipped(QWidget *top)
{
    QStringList found;
    const QList<QWidget *> widgets = top->findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        if (!widget->isVisible() || widget->size().isEmpty())
            continue;
        QString text;
        QSize needed;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            if (label->text().isEmpty() || !label->pixmap().isNull())
                continue;
            text = label->text();
            needed = label->wordWrap() ? QSize(0, label->heightForWidth(label->width())) : label->minimumSizeHint();
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            if (button->text().isEmpty())
                continue;
            text = button->text();
            needed = button->minimumSizeHint();
        } else {
            continue;
        }
        if (needed.width() > widget->width() || needed.height() > widget->height()) {
            found.append(QStringLiteral("%1: %2 (needs %3 x %4, has %5 x %6)")
                             .arg(widget->objectName(), text)
                             .arg(needed.width()).arg(needed.height()).arg(widget->width()).arg(widget->height()));
        }
    }
    return found;
}

} // namespace

class tst_german : public QObject
{
    Q_OBJECT

    IsolatedSettings isolatedSettings;

private Q_SLOTS:
    void initTestCase();
    void translationIsComplete();
    void windowFitsItsTexts();
    void dialogsFitTheirTexts();

private:
    // A later run's window, shown; null when it could not be shown.
    std::unique_ptr<kesto> shownWindow();

    HttpTestServer feeds;
};

void tst_german::initTestCase()
{
    feeds.useAsProxy();
    QVERIFY(installTranslations(*QCoreApplication::instance(), QLocale(QStringLiteral("de_DE"))));
}

// What the sources ask for and what the German file holds are the same
// texts: nothing new left untranslated, nothing gone left behind.
void tst_german::translationIsComplete()
{
    QTemporaryDir folder;
    const QString copy = folder.filePath(QStringLiteral("nolu_de.ts"));
    QVERIFY(QFile::copy(QStringLiteral(NOLU_SOURCE_DIR "/translations/nolu_de.ts"), copy));
    QProcess lupdate;
    lupdate.setWorkingDirectory(QStringLiteral(NOLU_SOURCE_DIR));
    lupdate.start(QStringLiteral(NOLU_LUPDATE),
                  { QStringLiteral("-locations"), QStringLiteral("none"), QStringLiteral("app"), QStringLiteral("update"),
                    QStringLiteral("receiver"), QStringLiteral("rdp"), QStringLiteral("-ts"), copy });
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);
    QFile ts(copy);
    QVERIFY(ts.open(QIODevice::ReadOnly));
    const QByteArray content = ts.readAll();
    QVERIFY(content.contains("<translation>"));
    for (const char *state : { "type=\"unfinished\"", "type=\"vanished\"", "type=\"obsolete\"" })
        QVERIFY2(!content.contains(state), state);
}

void tst_german::windowFitsItsTexts()
{
    const std::unique_ptr<kesto> shown = shownWindow();
    QVERIFY(shown);
    kesto &window = *shown;
    QCOMPARE(window.windowTitle(), QStringLiteral("Nolu-Empfänger"));

    auto *tabs = window.findChild<QTabWidget *>(QStringLiteral("tabWidget"));
    for (int tab = tabs->count() - 1; tab >= 0; --tab) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        const QStringList cut = clipped(&window);
        QVERIFY2(cut.isEmpty(), qPrintable(tabs->tabText(tab) + QStringLiteral(": ") + cut.join(QStringLiteral("; "))));
    }
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Geräte"));

    QMenu *menu = window.createPopupMenu();
    menu->popup(QPoint(10, 10));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QStringList texts;
    for (QAction *action : menu->actions()) {
        if (!action->isSeparator())
            texts.append(action->text());
    }
    QCOMPARE(texts, (QStringList { QStringLiteral("Fenster anzeigen"), QStringLiteral("Beim Anmelden starten"),
                                   QStringLiteral("Nach Updates suchen"), QStringLiteral("Beenden") }));
    QVERIFY(menu->width() >= menu->sizeHint().width());
    menu->close();

    QVERIFY(QDir().mkpath(QStringLiteral(NOLU_SCREENSHOT_DIR)));
    QVERIFY(window.grab().save(QStringLiteral(NOLU_SCREENSHOT_DIR "/german.png")));
}

void tst_german::dialogsFitTheirTexts()
{
    const std::unique_ptr<kesto> shown = shownWindow();
    QVERIFY(shown);
    kesto &window = *shown;

    auto *why = window.findChild<QPushButton *>(QStringLiteral("reachabilityButton"));
    QCOMPARE(why->text(), QStringLiteral("Warum wird mein Telefon nicht angezeigt?"));
    why->click();
    auto *checklist = window.findChild<ReachabilityDialog *>();
    QVERIFY(checklist);
    QVERIFY(QTest::qWaitForWindowExposed(checklist));
    QTRY_VERIFY_WITH_TIMEOUT(!checklist->isChecking(), 10000);
    QCoreApplication::processEvents();
    QVERIFY2(clipped(checklist).isEmpty(), qPrintable(clipped(checklist).join(QStringLiteral("; "))));
    // Qt's own standard buttons speak German too.
    QStringList checklistButtons;
    for (QAbstractButton *button : checklist->findChildren<QAbstractButton *>())
        checklistButtons.append(button->text());
    checklistButtons.sort();
    QCOMPARE(checklistButtons, (QStringList { QStringLiteral("Erneut prüfen"), QStringLiteral("Schließen") }));
    checklist->close();

    UpdateDialog update(0x33, QStringLiteral("Fehlerbehebungen"), QPixmap());
    update.show();
    QVERIFY(QTest::qWaitForWindowExposed(&update));
    QVERIFY2(clipped(&update).isEmpty(), qPrintable(clipped(&update).join(QStringLiteral("; "))));
    QVERIFY(update.findChild<QAbstractButton *>() != nullptr);
    QStringList buttons;
    for (QAbstractButton *button : update.buttons())
        buttons.append(button->text());
    QVERIFY2(buttons.contains(QStringLiteral("Später erinnern")), qPrintable(buttons.join(QLatin1Char(','))));
    update.close();

    QMessageBox error(QMessageBox::Critical, QCoreApplication::translate("kesto", "Error"),
                      QCoreApplication::translate("Receiver", "Cannot listen for incoming network packets."),
                      QMessageBox::Ok);
    error.show();
    QVERIFY(QTest::qWaitForWindowExposed(&error));
    QCOMPARE(error.windowTitle(), QStringLiteral("Fehler"));
    QVERIFY2(clipped(&error).isEmpty(), qPrintable(clipped(&error).join(QStringLiteral("; "))));
}

std::unique_ptr<kesto> tst_german::shownWindow()
{
    QSettings().setValue(QStringLiteral("configured"), true);
    ReceiverSetup setup;
    setup.port = freeUdpPort();
    auto window = std::make_unique<kesto>(setup);
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

QTEST_MAIN(tst_german)
#include "tst_german.moc"
