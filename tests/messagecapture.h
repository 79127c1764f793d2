#pragma once

// Collects the texts of the debug channel while a test runs, and still passes them on to
// the test framework's own output. Start it in initTestCase(): the framework installs its
// own handler when it begins running the test object.
#include <QStringList>
#include <QtGlobal>

class MessageCapture
{
public:
    static void start() { previous() = qInstallMessageHandler(&MessageCapture::handle); }
    static void stop() { qInstallMessageHandler(previous()); }

    static QStringList &messages()
    {
        static QStringList captured;
        return captured;
    }

    static bool anyStartsWith(const QString &prefix)
    {
        for (const QString &message : qAsConst(messages())) {
            if (message.startsWith(prefix))
                return true;
        }
        return false;
    }

private:
    static QtMessageHandler &previous()
    {
        static QtMessageHandler handler = nullptr;
        return handler;
    }

    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        messages() << text;
        if (previous())
            previous()(type, context, text);
    }
};
