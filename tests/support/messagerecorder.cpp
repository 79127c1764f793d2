/*
 * Records log messages while a MessageRecorder is alive and passes each on to the handler
 * installed before it. Recorders nest: each remembers the one active when it was built and, on
 * destruction, restores both it and the earlier handler, so they must be destroyed in reverse
 * order of construction.
 */
#include "messagerecorder.h"

#include <QThread>

#include <atomic>

namespace tarvixtest {
namespace {

std::atomic<MessageRecorder *> active{nullptr};

} // namespace

MessageRecorder::MessageRecorder()
    : owner(QThread::currentThreadId())
    , outer(active.load())
{
    active = this;
    previous = qInstallMessageHandler(&MessageRecorder::record);
}

MessageRecorder::~MessageRecorder()
{
    qInstallMessageHandler(previous);
    active = outer;
}

void MessageRecorder::record(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    MessageRecorder *self = active.load();
    if (!self)
        return;
    // Messages from other threads are not recorded, yet they are still forwarded to the previous
    // handler.
    if (QThread::currentThreadId() == self->owner) {
        std::lock_guard<std::mutex> lock(self->guard);
        self->recorded.append({type, text});
    }
    if (self->previous)
        self->previous(type, context, text);
}

QList<MessageRecorder::Message> MessageRecorder::messages() const
{
    std::lock_guard<std::mutex> lock(guard);
    // Returns a copy taken under the lock, so callers can iterate while other messages arrive.
    return recorded;
}

QStringList MessageRecorder::texts() const
{
    QStringList result;
    for (const Message &message : messages())
        result << message.text;
    return result;
}

bool MessageRecorder::isEmpty() const
{
    std::lock_guard<std::mutex> lock(guard);
    return recorded.isEmpty();
}

bool MessageRecorder::anyStartsWith(const QString &prefix) const
{
    const QStringList all = texts();
    for (const QString &text : all) {
        if (text.startsWith(prefix))
            return true;
    }
    return false;
}

void MessageRecorder::clear()
{
    std::lock_guard<std::mutex> lock(guard);
    recorded.clear();
}

} // namespace tarvixtest
