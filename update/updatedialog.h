#ifndef NOLU_UPDATEDIALOG_H
#define NOLU_UPDATEDIALOG_H

#include <QMessageBox>

class QPixmap;
class QPushButton;

// Offers a newer release: visit the download page, ignore this release for
// good, or be reminded at the next check. Links in the changelog open only
// when they lead to a web page.
class UpdateDialog : public QMessageBox
{
    Q_OBJECT

public:
    enum Choice { RemindLater, VisitWebsite, IgnoreVersion };

    UpdateDialog(uint version, const QString &description, const QPixmap &icon,
                 QWidget *parent = nullptr);

    // What the user chose once the dialog has closed; the escape key and
    // closing the window count as "Remind me later".
    Choice choice() const;

    QPushButton *visitButton() const { return visit; }
    QPushButton *ignoreButton() const { return ignore; }
    QPushButton *remindButton() const { return remind; }

private:
    QPushButton *visit;
    QPushButton *ignore;
    QPushButton *remind;
};

#endif
