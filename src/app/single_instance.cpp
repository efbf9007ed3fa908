#include "app/single_instance.h"

#include "core/json.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <QtEndian>
#include <boost/json/array.hpp>
#include <cstdio>
#include <optional>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ovrel {
namespace {

constexpr char acknowledgement = '\x01';
// How long a first copy waits for a hand-over to arrive whole once a later copy connected.
constexpr int handOverReadMilliseconds = 5000;

QByteArray encodeArguments(const QStringList &arguments)
{
    boost::json::array list;
    for (const QString &argument : arguments)
        list.emplace_back(json::fromQString(argument));
    const QByteArray text = json::write(list);
    QByteArray message(4, '\0');
    qToBigEndian<quint32>(static_cast<quint32>(text.size()), message.data());
    return message + text;
}

std::optional<QStringList> decodeArguments(QByteArrayView text)
{
    try {
        const boost::json::value value = json::parse(text);
        QStringList arguments;
        for (const boost::json::value &item : json::asArray(value)) {
            if (!item.is_string())
                return std::nullopt;
            arguments.append(json::toQString(item.get_string()));
        }
        return arguments;
    } catch (const json::JsonFormatError &) {
        return std::nullopt;
    }
}

} // namespace

// An exclusive lock on a file that the operating system drops with the process.
class SingleInstance::Lock
{
public:
    enum class Outcome
    {
        acquired,
        heldElsewhere,
        unavailable // the file cannot be made or locked at all
    };

    Outcome acquire(const QString &path)
    {
#ifdef Q_OS_WIN
        // No sharing: a second open fails for as long as this handle lives.
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                               GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (m_handle != INVALID_HANDLE_VALUE)
            return Outcome::acquired;
        return GetLastError() == ERROR_SHARING_VIOLATION ? Outcome::heldElsewhere : Outcome::unavailable;
#else
        const QByteArray name = QFile::encodeName(path);
        m_fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (m_fd < 0)
            return Outcome::unavailable;
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return Outcome::acquired;
        const bool held = errno == EWOULDBLOCK;
        ::close(m_fd);
        m_fd = -1;
        return held ? Outcome::heldElsewhere : Outcome::unavailable;
#endif
    }

    ~Lock()
    {
#ifdef Q_OS_WIN
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
#else
        if (m_fd >= 0)
            ::close(m_fd);
#endif
    }

private:
#ifdef Q_OS_WIN
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    int m_fd = -1;
#endif
};

SingleInstance::Options SingleInstance::forProfile(const QString &databasePath)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QDir::homePath().toUtf8());
    hash.addData(QByteArrayView("\n"));
    hash.addData(QFileInfo(databasePath).absoluteFilePath().toUtf8());
    Options options;
#ifdef Q_OS_WIN
    // The runtime location there is the home folder itself.
    options.directory = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
#else
    options.directory = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
    options.key = QString::fromLatin1(hash.result().toHex().left(16));
    return options;
}

SingleInstance::SingleInstance(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

SingleInstance::~SingleInstance()
{
    stopListening();
}

QString SingleInstance::socketName() const
{
#ifdef Q_OS_WIN
    // A pipe name; the server admits only this user.
    return QStringLiteral("ovrelchat-") + m_options.key;
#else
    return QDir(m_options.directory)
        .filePath(QStringLiteral("ovrelchat-") + m_options.key + QStringLiteral(".socket"));
#endif
}

QString SingleInstance::lockPath() const
{
    return QDir(m_options.directory)
        .filePath(QStringLiteral("ovrelchat-") + m_options.key + QStringLiteral(".lock"));
}

SingleInstance::Claim SingleInstance::claim(const QStringList &arguments)
{
    if (m_lock)
        return Claim::first;
    QDir().mkpath(m_options.directory);
    const QDeadlineTimer deadline(m_options.handOverLimit);
    for (;;) {
        auto lock = std::make_unique<Lock>();
        const Lock::Outcome outcome = lock->acquire(lockPath());
        if (outcome != Lock::Outcome::heldElsewhere) {
            // Without a usable lock file the program still runs: the outbox takes its own lock at
            // its first use.
            if (outcome == Lock::Outcome::acquired) {
                m_lock = std::move(lock);
                listen();
            }
            return Claim::first;
        }
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (handOver(arguments, std::min<std::chrono::milliseconds>(remaining, std::chrono::seconds(2))))
            return Claim::handedOver;
        if (deadline.hasExpired())
            return Claim::noAnswer;
        QThread::msleep(50);
    }
}

bool SingleInstance::listen()
{
    // Holding the lock, this copy is the only one that may listen: a socket file left by a copy
    // that crashed is removed first.
    QLocalServer::removeServer(socketName());
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::accept);
    if (m_server->listen(socketName()))
        return true;
    std::fprintf(stderr, "OvrelChat cannot take hand-overs from later copies: %s\n",
                 qPrintable(m_server->errorString()));
    delete m_server;
    m_server = nullptr;
    return false;
}

void SingleInstance::stopListening()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

void SingleInstance::accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that connects and sends nothing whole is dropped.
        QTimer::singleShot(handOverReadMilliseconds, socket, [socket] { socket->abort(); });
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QIODevice::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->read(4 + maxMessageBytes + 1 - buffer->size()));
            if (buffer->size() < 4)
                return;
            const quint32 length = qFromBigEndian<quint32>(buffer->constData());
            if (length > maxMessageBytes || buffer->size() > 4 + qint64(length)) {
                socket->abort();
                return;
            }
            if (buffer->size() < 4 + qint64(length))
                return;
            const std::optional<QStringList> arguments = decodeArguments(QByteArrayView(*buffer).sliced(4));
            if (!arguments) {
                socket->abort();
                return;
            }
            socket->write(&acknowledgement, 1);
            socket->disconnectFromServer(); // once the acknowledgement is written
            Q_EMIT activated(*arguments);
        });
    }
}

bool SingleInstance::handOver(const QStringList &arguments, std::chrono::milliseconds limit) const
{
    const QDeadlineTimer deadline(limit);
    QLocalSocket socket;
    socket.connectToServer(socketName());
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(encodeArguments(arguments));
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
            return false;
    }
    while (socket.bytesAvailable() < 1) {
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    char answer = 0;
    return socket.read(&answer, 1) == 1 && answer == acknowledgement;
}

void bringWindowForward(QWidget *window)
{
    if (!window)
        return;
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace ovrel

#include "moc_single_instance.cpp"
