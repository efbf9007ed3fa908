#pragma once

#include <QList>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QtGlobal>

namespace ovrel::test {

// Turns every "ovrel.*" category fully on and keeps every message logged while it lives, instead of
// printing them. One at a time; lines from other threads are kept too, under a lock.
class LogCapture
{
public:
    struct Line
    {
        QtMsgType type;
        QString category;
        QString text;
    };

    LogCapture()
    {
        {
            QMutexLocker locker(&s_mutex);
            s_current = this;
        }
        QLoggingCategory::setFilterRules(QStringLiteral("ovrel.*=true"));
        m_previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::setFilterRules(QString());
        QMutexLocker locker(&s_mutex);
        s_current = nullptr;
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QList<Line> lines() const
    {
        QMutexLocker locker(&s_mutex);
        return m_lines;
    }
    QList<Line> linesOf(const QString &category) const
    {
        QList<Line> found;
        for (const auto &line : lines()) {
            if (line.category == category)
                found.append(line);
        }
        return found;
    }
    // Every line, one per line of text, "<category>: <text>".
    QString text() const
    {
        QString all;
        for (const auto &line : lines())
            all += line.category + QStringLiteral(": ") + line.text + QLatin1Char('\n');
        return all;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        QMutexLocker locker(&s_mutex);
        if (s_current)
            s_current->m_lines.append(
                {type, QString::fromLatin1(context.category ? context.category : "default"), text});
    }

    inline static QMutex s_mutex;
    inline static LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    QList<Line> m_lines;
};

} // namespace ovrel::test
