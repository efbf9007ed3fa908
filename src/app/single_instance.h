#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>

class QLocalServer;
class QWidget;

namespace ovrel {

// One running copy of the program per user profile. The first copy holds a lock in a folder of
// the user's own and listens on a local socket beside it; a later copy hands its arguments to the
// first through that socket and ends. The lock is the operating system's: it goes with the
// process however the process ends, and a socket that a crashed copy left behind is replaced by
// the next first copy.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    struct Options
    {
        // A folder that only this user can use.
        QString directory;
        // What tells profiles apart; the lock and the socket are named after it.
        QString key;
        // How long a later copy keeps trying to reach the first one, which may still be starting
        // (it holds the lock but does not listen yet) or already ending.
        std::chrono::milliseconds handOverLimit = std::chrono::seconds(10);
    };

    enum class Claim
    {
        first,      // this copy runs; later ones hand over to it
        handedOver, // another copy runs and took the arguments: end this one
        noAnswer,   // another copy holds the lock but took nothing within the limit
    };

    // The profile whose outbox is the database at `databasePath`: the user's runtime folder (on
    // Linux XDG_RUNTIME_DIR; on Windows the program's local data folder), and a key from the home
    // folder and that path.
    static Options forProfile(const QString &databasePath);

    explicit SingleInstance(Options options, QObject *parent = nullptr);
    ~SingleInstance() override;
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Becomes the first copy, or hands `arguments` to the copy that is. Blocks for at most the
    // hand-over limit: it runs before the program has a window or anything else to do.
    Claim claim(const QStringList &arguments);
    // Takes no more hand-overs (the program is closing); the lock stays until this object goes.
    void stopListening();

    QString socketName() const;
    QString lockPath() const;

    // The largest hand-over a first copy reads.
    static constexpr qint64 maxMessageBytes = 64 * 1024;

Q_SIGNALS:
    // A later copy was started with these arguments.
    void activated(QStringList arguments);

private:
    class Lock;
    bool listen();
    bool handOver(const QStringList &arguments, std::chrono::milliseconds limit) const;
    void accept();

    Options m_options;
    std::unique_ptr<Lock> m_lock;
    QLocalServer *m_server = nullptr;
};

// Shows a window and brings it forward: out of the minimized state, raised and activated.
void bringWindowForward(QWidget *window);

} // namespace ovrel
