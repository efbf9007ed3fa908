#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace ovrel {

// SQLITE_MISUSE, for work handed to a connection that is already closed.
inline constexpr int sqliteMisuseCode = 21;

// A failure reported by SQLite: its (extended) result code and message.
class SqliteError : public std::runtime_error
{
public:
    SqliteError(int code, const QString &message)
        : std::runtime_error(message.toStdString()), m_code(code), m_message(message)
    {
    }
    int code() const { return m_code; }
    const QString &message() const { return m_message; }

private:
    int m_code;
    QString m_message;
};

// One prepared statement. Values are always bound as parameters (1-based), never spliced into SQL.
class SqliteStatement
{
public:
    SqliteStatement(sqlite3 *db, sqlite3_stmt *statement) : m_db(db), m_statement(statement) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    void bindInt64(int index, qint64 value);
    void bindNull(int index);
    // UTF-8 (or WTF-8) bytes, copied by SQLite.
    void bindText(int index, QByteArrayView text);
    void bindBlob(int index, QByteArrayView bytes);

    // True while a row is available, false once the statement is done.
    bool step();
    // Ready for the next use, bindings cleared.
    void reset();

    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int columnType(int column) const;
    qint64 columnInt64(int column) const;
    // Valid until the next step or reset.
    QByteArrayView columnText(int column) const;
    QByteArrayView columnBlob(int column) const;

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement;
};

// A cached statement handed out for one use; reset when the use ends, so no half-read query keeps
// a read transaction open.
class SqliteStatementUse
{
public:
    explicit SqliteStatementUse(SqliteStatement &statement) : m_statement(&statement) {}
    ~SqliteStatementUse() { m_statement->reset(); }
    SqliteStatementUse(const SqliteStatementUse &) = delete;
    SqliteStatementUse &operator=(const SqliteStatementUse &) = delete;
    SqliteStatement *operator->() const { return m_statement; }
    SqliteStatement &operator*() const { return *m_statement; }

private:
    SqliteStatement *m_statement;
};

// One SQLite connection, used from one thread only.
class SqliteConnection
{
public:
    // Opens (and creates) the file read-write. Throws SqliteError.
    explicit SqliteConnection(const QString &path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection &) = delete;
    SqliteConnection &operator=(const SqliteConnection &) = delete;

    // Runs statements without parameters (transaction control, schema, pragmas).
    void exec(const char *sql);
    // A statement prepared once per connection and reused.
    SqliteStatementUse statement(const char *sql);
    // The single integer a pragma query answers with.
    qint64 queryInteger(const char *sql);
    QByteArray queryText(const char *sql);
    // The rows changed by the last INSERT, UPDATE or DELETE.
    qint64 changes() const;
    void setBusyTimeout(int milliseconds);
    // Called with the text of every statement as it starts to run.
    void setStatementObserver(std::function<void(const QByteArray &)> observer);
    bool inTransaction() const;
    sqlite3 *handle() const { return m_db; }

    [[noreturn]] void fail() const;

private:
    sqlite3 *m_db = nullptr;
    // Looked up by the text as given, without copying it into a key first.
    std::map<std::string, std::unique_ptr<SqliteStatement>, std::less<>> m_statements;
    std::function<void(const QByteArray &)> m_observer;
};

// Where the platform has file modes: creates the database file empty and readable by its owner
// only when it does not exist yet, and takes the rights of others from an existing one and from
// its journal and log files. SQLite gives the files it creates later the database file's mode.
// Best effort: what cannot be done is left to SQLite's own open to report.
void makeDatabaseFileOwnerOnly(const QString &path);

// Sets SQLite's folder for temporary files once per process, before the first connection.
void setSqliteTemporaryDirectoryOnce(const QString &path);

} // namespace ovrel
