#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>

namespace ovrel::test {

// Sets an environment variable for one test; the earlier value comes back afterwards.
class ScopedEnvironment
{
public:
    ScopedEnvironment(const char *name, std::optional<QByteArray> value) : m_name(name)
    {
        if (const char *previous = std::getenv(name))
            m_previous = QByteArray(previous);
        set(value);
    }
    ~ScopedEnvironment() { set(m_previous); }
    ScopedEnvironment(const ScopedEnvironment &) = delete;
    ScopedEnvironment &operator=(const ScopedEnvironment &) = delete;

private:
    void set(const std::optional<QByteArray> &value)
    {
        if (value)
            qputenv(m_name, *value);
        else
            qunsetenv(m_name);
    }

    const char *m_name;
    std::optional<QByteArray> m_previous;
};

// A home folder of its own for one test (HOME and XDG_CONFIG_HOME), so the platform's Downloads
// location is a folder the test made, or one it did not make. `downloadsName` other than
// "Downloads" is named as the download folder in the user's folder settings, as a system in
// another language does.
class TemporaryHome
{
public:
    explicit TemporaryHome(bool withDownloads, const QString &downloadsName = QStringLiteral("Downloads"))
        : m_downloadsName(downloadsName), m_home("HOME", QFile::encodeName(folder.path())),
          m_config("XDG_CONFIG_HOME",
                   QFile::encodeName(QDir(folder.path()).filePath(QStringLiteral(".config"))))
    {
        QDir home(folder.path());
        home.mkdir(QStringLiteral(".config"));
        if (downloadsName != QStringLiteral("Downloads")) {
            QFile dirs(home.filePath(QStringLiteral(".config/user-dirs.dirs")));
            if (dirs.open(QIODevice::WriteOnly))
                dirs.write("XDG_DOWNLOAD_DIR=\"$HOME/" + downloadsName.toUtf8() + "\"\n");
        }
        if (withDownloads)
            home.mkdir(downloadsName);
    }

    QString downloads() const { return QDir(folder.path()).filePath(m_downloadsName); }

    QTemporaryDir folder;

private:
    QString m_downloadsName;
    ScopedEnvironment m_home;
    ScopedEnvironment m_config;
};

} // namespace ovrel::test
