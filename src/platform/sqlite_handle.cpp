/*
 * Wraps SQLite's C interface so that failures in opening, preparing, binding and stepping become a
 * SqliteError and handles are released by destructors. A connection prepares a statement on first
 * use and keeps it by its SQL text; callers bind values, step through the rows and read columns,
 * and the use they were handed resets the statement when it ends. Error code and text belong to
 * the connection, so they are read straight after the call that failed.
 */
#include "platform/sqlite_handle.h"

#include <QDir>
#include <QFile>
#include <sqlite3.h>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ovrel {

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

void SqliteStatement::bindInt64(int index, qint64 value)
{
    if (const int rc = sqlite3_bind_int64(m_statement, index, value); rc != SQLITE_OK)
        throw SqliteError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatement::bindNull(int index)
{
    if (const int rc = sqlite3_bind_null(m_statement, index); rc != SQLITE_OK)
        throw SqliteError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatement::bindText(int index, QByteArrayView text)
{
    // A null pointer would bind NULL; an empty text stays an empty text.
    const char *data = text.data() ? text.data() : "";
    if (const int rc = sqlite3_bind_text64(m_statement, index, data, static_cast<sqlite3_uint64>(text.size()),
                                           SQLITE_TRANSIENT, SQLITE_UTF8);
        rc != SQLITE_OK)
        throw SqliteError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatement::bindBlob(int index, QByteArrayView bytes)
{
    const char *data = bytes.data() ? bytes.data() : "";
    if (const int rc = sqlite3_bind_blob64(m_statement, index, data,
                                           static_cast<sqlite3_uint64>(bytes.size()), SQLITE_TRANSIENT);
        rc != SQLITE_OK)
        throw SqliteError(rc, QString::fromUtf8(sqlite3_errmsg(m_db)));
}

bool SqliteStatement::step()
{
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throw SqliteError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteStatement::reset()
{
    // The result is ignored because sqlite3_reset repeats the error of the last step, which step()
    // has already thrown. Resetting alone would keep the bound values for the next use.
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

int SqliteStatement::columnType(int column) const
{
    return sqlite3_column_type(m_statement, column);
}

qint64 SqliteStatement::columnInt64(int column) const
{
    return sqlite3_column_int64(m_statement, column);
}

QByteArrayView SqliteStatement::columnText(int column) const
{
    // The text is fetched before its size, since fetching may convert the value to UTF-8 and the
    // size must be that of the converted form. A NULL column gives a null pointer and so an empty
    // view.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return QByteArrayView(text, text ? size : 0);
}

QByteArrayView SqliteStatement::columnBlob(int column) const
{
    // SQLite returns a null pointer for a zero-length blob as well as for NULL; columnType() tells
    // the two apart.
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    return QByteArrayView(bytes, bytes ? size : 0);
}

void makeDatabaseFileOwnerOnly(const QString &path)
{
#ifdef Q_OS_UNIX
    const QByteArray file = QFile::encodeName(path);
    // O_EXCL: only a file made here is made with these rights; an existing one is changed below.
    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        ::close(fd);
        return;
    }
    if (errno != EEXIST)
        return; // SQLite's own open reports why the file cannot be made
    // Links and other non-regular files are skipped, as are files already closed to others. With
    // mode 0644, 0644 & 077 is 044, so the file is changed to 0644 & 0700 = 0600.
    for (const char *suffix : {"", "-wal", "-shm", "-journal"}) {
        const QByteArray name = file + suffix;
        struct stat info;
        if (::lstat(name.constData(), &info) != 0 || !S_ISREG(info.st_mode) || (info.st_mode & 077) == 0)
            continue;
        // A file system without modes refuses; the database is still usable there.
        ::chmod(name.constData(), info.st_mode & 0700);
    }
#else
    Q_UNUSED(path);
#endif
}

SqliteConnection::SqliteConnection(const QString &path)
{
    const QByteArray file = QDir::toNativeSeparators(path).toUtf8();
    const int rc = sqlite3_open_v2(file.constData(), &m_db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // The message is copied before the close, since its memory belongs to the connection.
        // SQLite can hand back a handle even when opening fails, and no destructor runs after a
        // throwing constructor, so it is closed here.
        const QString message =
            m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QString::fromUtf8(sqlite3_errstr(rc));
        const int code = m_db ? sqlite3_extended_errcode(m_db) : rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        throw SqliteError(code, message);
    }
    // From here on results carry the extended code, whose low byte is the basic one: 517 & 0xFF =
    // 5, SQLITE_BUSY.
    sqlite3_extended_result_codes(m_db, 1);
}

SqliteConnection::~SqliteConnection()
{
    m_statements.clear(); // finalized before the connection goes
    sqlite3_close(m_db);
}

void SqliteConnection::fail() const
{
    throw SqliteError(sqlite3_extended_errcode(m_db), QString::fromUtf8(sqlite3_errmsg(m_db)));
}

void SqliteConnection::exec(const char *sql)
{
    if (const int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK)
        fail();
}

// Two uses of the same text at one time share one statement, and the first to end resets it under
// the other. Entries stay until the connection goes, so the text should be fixed SQL with values
// bound as parameters.
SqliteStatementUse SqliteConnection::statement(const char *sql)
{
    auto it = m_statements.find(std::string_view(sql));
    if (it == m_statements.end()) {
        sqlite3_stmt *prepared = nullptr;
        if (const int rc = sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr);
            rc != SQLITE_OK)
            fail();
        it = m_statements.emplace(sql, std::make_unique<SqliteStatement>(m_db, prepared)).first;
    }
    return SqliteStatementUse(*it->second);
}

qint64 SqliteConnection::queryInteger(const char *sql)
{
    // Prepared afresh: pragmas are rare, and a cached one would hold on to an old schema.
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &prepared, nullptr) != SQLITE_OK)
        fail();
    SqliteStatement query(m_db, prepared);
    if (!query.step())
        throw SqliteError(SQLITE_ERROR, QStringLiteral("No answer to ") + QString::fromUtf8(sql));
    return query.columnInt64(0);
}

QByteArray SqliteConnection::queryText(const char *sql)
{
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v2(m_db, sql, -1, &prepared, nullptr) != SQLITE_OK)
        fail();
    SqliteStatement query(m_db, prepared);
    if (!query.step())
        throw SqliteError(SQLITE_ERROR, QStringLiteral("No answer to ") + QString::fromUtf8(sql));
    // Copied before `query` is destroyed, which would invalidate the view.
    return query.columnText(0).toByteArray();
}

qint64 SqliteConnection::changes() const
{
    return sqlite3_changes64(m_db);
}

void SqliteConnection::setBusyTimeout(int milliseconds)
{
    sqlite3_busy_timeout(m_db, milliseconds);
}

namespace {
int traceStatement(unsigned type, void *context, void *statement, void *)
{
    if (type == SQLITE_TRACE_STMT) {
        // sqlite3_sql gives the text with its parameter markers, so the observer does not see
        // bound values.
        auto *observer = static_cast<std::function<void(const QByteArray &)> *>(context);
        (*observer)(QByteArray(sqlite3_sql(static_cast<sqlite3_stmt *>(statement))));
    }
    return 0;
}
} // namespace

void SqliteConnection::setStatementObserver(std::function<void(const QByteArray &)> observer)
{
    // SQLite is given the address of the member, not of the argument, so the function is stored
    // before tracing starts; an empty one turns tracing off.
    m_observer = std::move(observer);
    if (m_observer)
        sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, traceStatement, &m_observer);
    else
        sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
}

bool SqliteConnection::inTransaction() const
{
    // Autocommit is off inside a transaction. SQLite rolls back by itself on some errors, so this
    // can turn false after a failed statement.
    return sqlite3_get_autocommit(m_db) == 0;
}

void setSqliteTemporaryDirectoryOnce(const QString &path)
{
    static bool done = false;
    if (done || path.isEmpty())
        return;
    done = true;
    // SQLite keeps this pointer; it must come from sqlite3_mprintf and is never freed.
    sqlite3_temp_directory = sqlite3_mprintf("%s", QDir::toNativeSeparators(path).toUtf8().constData());
}

} // namespace ovrel
