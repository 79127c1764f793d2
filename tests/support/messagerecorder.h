#pragma once

// The one recorder of the messages that code under test gives through Qt's message handler.
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

namespace tarvixtest {

// Records every message given on the thread that made the recorder, while it lives, and still
// passes all messages on to the handler it replaced (the test framework's own output).
// Messages from other threads (the tests' own servers and clients) are passed on only.
// Make it inside a test function or initTestCase(): the framework installs its own handler
// when it starts running the test object, which would replace one made earlier.
class MessageRecorder
{
public:
    struct Message
    {
        QtMsgType type;
        QString text;
    };

    MessageRecorder();
    ~MessageRecorder();
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    QList<Message> messages() const;
    QStringList texts() const;
    bool isEmpty() const;
    bool anyStartsWith(const QString &prefix) const;
    void clear();

private:
    static void record(QtMsgType type, const QMessageLogContext &context, const QString &text);

    mutable std::mutex guard;
    QList<Message> recorded;
    Qt::HANDLE owner;
    QtMessageHandler previous;
    MessageRecorder *outer;
};

} // namespace tarvixtest
