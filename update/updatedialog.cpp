#include "updatedialog.h"

#include "feedtext.h"
#include "versioncode.h"
#include "weblink.h"

#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

UpdateDialog::UpdateDialog(uint version, const QString &description, const QPixmap &icon,
                           QWidget *parent)
    : QMessageBox(parent)
{
    // The dialog speaks for the main window, so its texts are translated in
    // the window's context.
    setWindowTitle(QCoreApplication::translate("kesto", "New version available"));
    setText(QStringLiteral("<span style='font-size: 12px; font-weight: bold'>")
            + QCoreApplication::translate("kesto", "An update to version")
            + QLatin1Char(' ') + VersionCode::toText(version) + QLatin1Char(' ')
            + QCoreApplication::translate("kesto", "of the Nolu receiver is available.")
            + QStringLiteral("</span><br>")
            + QCoreApplication::translate("kesto", "Please choose an option."));
    // The changelog comes from the feed: only harmless markup of it stays.
    setInformativeText(QStringLiteral("<b>Changelog:</b><hr/>") + FeedText::toSafeHtml(description));
    setIconPixmap(icon);
    setWindowIcon(QIcon(icon));

    visit = addButton(QCoreApplication::translate("kesto", "Visit Website"),
                      QMessageBox::ActionRole);
    ignore = addButton(QCoreApplication::translate("kesto", "Ignore this version"),
                       QMessageBox::ActionRole);
    remind = addButton(QCoreApplication::translate("kesto", "Remind me later"),
                       QMessageBox::ActionRole);
    setDefaultButton(visit);
    setEscapeButton(remind);

    // The message box opens any link of its labels by itself.
    for (QLabel *label : findChildren<QLabel *>())
        openOnlyWebLinks(label);
}

UpdateDialog::Choice UpdateDialog::choice() const
{
    const QAbstractButton *clicked = clickedButton();
    if (clicked == visit)
        return VisitWebsite;
    if (clicked == ignore)
        return IgnoreVersion;
    return RemindLater;
}
