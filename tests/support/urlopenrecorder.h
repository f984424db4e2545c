#ifndef NOLU_TEST_URLOPENRECORDER_H
#define NOLU_TEST_URLOPENRECORDER_H

#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

// Stands in for the desktop's browser and file handlers: every URL that
// the program hands to QDesktopServices for one of these schemes is
// recorded instead of opened. A test that includes this header lists it
// among its SOURCES, so that it gets its meta-object.
class UrlOpenRecorder : public QObject
{
    Q_OBJECT

public:
    UrlOpenRecorder()
    {
        for (const QString &scheme : schemes())
            QDesktopServices::setUrlHandler(scheme, this, "open");
    }

    ~UrlOpenRecorder() override
    {
        for (const QString &scheme : schemes())
            QDesktopServices::unsetUrlHandler(scheme);
    }

    // Covers whatever a test might try to open, so that nothing ever
    // reaches the real desktop.
    static QStringList schemes()
    {
        return {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                QStringLiteral("ftp"), QStringLiteral("javascript"), QStringLiteral("mailto"),
                QStringLiteral("smb"), QStringLiteral("data"), QStringLiteral("ms-settings"),
                QStringLiteral("")};
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

#endif
