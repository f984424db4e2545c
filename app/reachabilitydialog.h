#ifndef NOLU_REACHABILITYDIALOG_H
#define NOLU_REACHABILITYDIALOG_H

#include "reachabilitychecklist.h"

#include <QDialog>
#include <QFutureWatcher>

#include <memory>

class FirewallProbe;
class PortOwnerLookup;
class QLabel;
class Receiver;

// "Why is my phone not listed?": the checklist, worked out when the dialog
// opens or the user asks again. The firewall, the network interfaces and,
// when the port could not be bound, its holder are asked off the GUI
// thread, each question bounded in time; the receiver's own lines are read
// from it directly. Nothing runs while it is closed.
class ReachabilityDialog : public QDialog
{
    Q_OBJECT

public:
    ReachabilityDialog(Receiver &receiver, std::shared_ptr<FirewallProbe> firewall,
                       std::shared_ptr<PortOwnerLookup> portOwners, QWidget *parent = nullptr);
    ~ReachabilityDialog() override;

    // Asks everything again; a question still under way is not asked twice.
    void checkAgain();
    // Listening and Heard only: cheap, for the window's once-a-second update.
    void showReceiverLines();

    enum LineIndex { Listening, Networks, Firewall, Heard, LineCount };
    // The text shown on a line, for tests.
    QString lineText(LineIndex line) const;
    ReachabilityChecklist::Line::Verdict lineVerdict(LineIndex line) const;
    bool isChecking() const;

Q_SIGNALS:
    // The firewall and network answers are shown.
    void checked();

private:
    struct SystemAnswers
    {
        QList<ReachabilityChecklist::InterfaceAddress> addresses;
        FirewallState firewall;
        std::optional<PortOwner> portOwner;
    };
    void showLine(LineIndex line, const ReachabilityChecklist::Line &content);
    void onSystemAnswered();
    // Grows the dialog when a longer answer needs more lines.
    void fitContent();

    Receiver &receiver;
    const std::shared_ptr<FirewallProbe> firewall;
    const std::shared_ptr<PortOwnerLookup> portOwners;
    // Who held the port at the last check, when listening had failed.
    std::optional<PortOwner> portOwner;
    QLabel *marks[LineCount] = {};
    QLabel *texts[LineCount] = {};
    ReachabilityChecklist::Line::Verdict verdicts[LineCount] = {};
    QFutureWatcher<SystemAnswers> systemQuestion;
};

#endif // NOLU_REACHABILITYDIALOG_H
