#include "reachabilitydialog.h"

#include "firewallprobe.h"
#include "portowner.h"
#include "receiver.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QtConcurrent/QtConcurrentRun>

using Line = ReachabilityChecklist::Line;

ReachabilityDialog::ReachabilityDialog(Receiver &watched, std::shared_ptr<FirewallProbe> probe,
                                       std::shared_ptr<PortOwnerLookup> owners, QWidget *parent)
    : QDialog(parent), receiver(watched), firewall(std::move(probe)), portOwners(std::move(owners))
{
    setObjectName(QStringLiteral("reachabilityDialog"));
    setWindowTitle(tr("Why is my phone not listed?"));
    auto *grid = new QGridLayout(this);
    const QString titles[LineCount] = { tr("Listening"), tr("Networks"), tr("Firewall"), tr("Heard") };
    for (int line = 0; line < LineCount; ++line) {
        marks[line] = new QLabel(this);
        marks[line]->setTextFormat(Qt::PlainText);
        auto *title = new QLabel(titles[line], this);
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
        // Addresses and interface names are the system's and the
        // network's words: never markup. Selectable, so that a command can
        // be copied.
        texts[line] = new QLabel(this);
        texts[line]->setTextFormat(Qt::PlainText);
        texts[line]->setWordWrap(true);
        texts[line]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts[line]->setMinimumWidth(420);
        texts[line]->setObjectName(QStringLiteral("reachabilityLine%1").arg(line));
        grid->addWidget(marks[line], line, 0, Qt::AlignTop);
        grid->addWidget(title, line, 1, Qt::AlignTop);
        grid->addWidget(texts[line], line, 2);
    }
    grid->setColumnStretch(2, 1);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *again = buttons->addButton(tr("Check Again"), QDialogButtonBox::ActionRole);
    connect(again, &QPushButton::clicked, this, &ReachabilityDialog::checkAgain);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    grid->addWidget(buttons, LineCount, 0, 1, 3);
    connect(&systemQuestion, &QFutureWatcher<SystemAnswers>::finished, this, &ReachabilityDialog::onSystemAnswered);
}

// A question under way runs to its bounded end on its own; its answer goes
// unheard.
ReachabilityDialog::~ReachabilityDialog() = default;

void ReachabilityDialog::checkAgain()
{
    showReceiverLines();
    if (systemQuestion.isRunning())
        return;
    showLine(Networks, { Line::Unknown, tr("Checking…") });
    showLine(Firewall, { Line::Unknown, tr("Checking…") });
    std::shared_ptr<FirewallProbe> probe = firewall;
    // The port's holder matters only while the receiver could not bind it.
    std::shared_ptr<PortOwnerLookup> owners;
    if (receiver.listening().state == Receiver::Listening::Failed)
        owners = portOwners;
    const quint16 port = receiver.listenPort();
    systemQuestion.setFuture(QtConcurrent::run([probe, owners, port] {
        return SystemAnswers { ReachabilityChecklist::systemAddresses(), probe->probe(),
                               owners ? owners->udpPortOwner(port) : std::nullopt };
    }));
}

void ReachabilityDialog::showReceiverLines()
{
    showLine(Listening, ReachabilityChecklist::listeningLine(receiver.listening(), receiver.listenPort(), portOwner));
    showLine(Heard, ReachabilityChecklist::heardLine(receiver.heard(), receiver.elapsedMs()));
    fitContent();
}

void ReachabilityDialog::fitContent()
{
    layout()->activate();
    const int needed = hasHeightForWidth() ? heightForWidth(width()) : sizeHint().height();
    if (needed > height())
        resize(width(), needed);
}

void ReachabilityDialog::onSystemAnswered()
{
    const SystemAnswers answers = systemQuestion.result();
    portOwner = answers.portOwner;
    showLine(Listening, ReachabilityChecklist::listeningLine(receiver.listening(), receiver.listenPort(), portOwner));
    showLine(Networks, ReachabilityChecklist::networksLine(answers.addresses));
    showLine(Firewall, ReachabilityChecklist::firewallLine(answers.firewall, receiver.listenPort(),
                                                       QCoreApplication::applicationFilePath()));
    fitContent();
    Q_EMIT checked();
}

void ReachabilityDialog::showLine(LineIndex line, const Line &content)
{
    static const char *const Marks[] = { "\u2714", "\u2716", "?" };
    static const char *const Colours[] = { "color: green;", "color: #c00000;", "color: #a06000;" };
    verdicts[line] = content.verdict;
    marks[line]->setText(QString::fromUtf8(Marks[content.verdict]));
    marks[line]->setStyleSheet(QLatin1String(Colours[content.verdict]));
    texts[line]->setText(content.text);
}

QString ReachabilityDialog::lineText(LineIndex line) const
{
    return texts[line]->text();
}

Line::Verdict ReachabilityDialog::lineVerdict(LineIndex line) const
{
    return verdicts[line];
}

bool ReachabilityDialog::isChecking() const
{
    return systemQuestion.isRunning();
}
