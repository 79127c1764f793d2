#pragma once

#include <QDir>
#include <QJsonObject>
#include <QThread>

#include <functional>

class QFile;

// What an archive entry's attribute word asks of the file written for it: the Windows
// attributes to apply, and the POSIX permission bits (0777) that the archiver recorded, or
// -1 when the word carries none that fit a regular file.
struct EntryAttributes
{
    quint32 attributes;
    int permissions;
};
EntryAttributes entryAttributes(quint32 word);

// Whether an archive entry's stored path stays inside the folder it is extracted into: not
// absolute and without a ".." level.
bool staysInside(const QString &path);

// Called on the worker thread each time a run has passed its last stop check and is about
// to register the product; tests hold a run there. None by default.
void setRegistrationHook(std::function<void()> hook);

// The install worker: one run installs the embedded product into the install folder. It
// talks to its owner through its signals only; the object lives on the owner's thread and
// only run() executes on the worker thread. An owner that must go away during a run asks
// for a stop with requestInterruption() and then waits for the thread. A stop asked while
// entries are still being extracted (or before the registration begins) ends the run
// between two entries: it emits nothing more and registers nothing. A stop asked once the
// registration has begun is not taken: the registration, the shortcuts and the files
// beside the product are completed first.
class QInstlThread : public QThread
{
    Q_OBJECT

public:
    explicit QInstlThread(QObject *parent = nullptr);
    ~QInstlThread() override;

signals:
    // Integer percentage of archive entries done (1-100), only when it changes.
    void displayProgress(int percent);
    // One message for the user per failed run, just before instlFailed().
    void errorInstlNotify(const QString &message);
    void instlFinished();
    void instlFailed();

protected:
    void run() override;

private:
    bool loadFileMd5Map();
    // The archive decoder's state is process-wide: one archive is open at a time.
    bool openArchive(QFile *archive);
    void closeArchive();
    bool extractFile(quint32 index, quint64 *total);
    // "subchannelcode.txt" from the sub-channel string, which also rewrites the channel code.
    // False with errno set when the file could not be written.
    bool writeSubchannelCode();

    bool md5Loaded;
    QDir installDirectory;
    QJsonObject md5Map;
};
