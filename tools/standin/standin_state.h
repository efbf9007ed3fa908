#pragma once

#include "standin/standin_server.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <optional>

namespace ovrel::standin {

struct Account
{
    QString id;
    QString email;
    QString password;
    QString displayName;
};

// Faults that tests script through the control route.
struct Faults
{
    int dropStreamAfterEvents = -1; // the next generation-run stream breaks after this many events
    // The next generation-run stream sends this many events, then half of the next frame, and
    // closes without the closing chunk.
    int cutStreamInFrameAfterEvents = -1;
    // The next generation-run stream sends this many events, then ends cleanly.
    int endStreamAfterEvents = -1;
    int unauthorizedOnce = 0;  // this many authenticated requests answer 401 before any check
    int syncFailureStatus = 0; // every sync request answers this status while set
};

// One change of the change feed of an account.
struct Change
{
    qint64 sequence;
    QString operation;
    QString resourceType;
    QString resourceId;
    qint64 resourceVersion;
};

// What every route table shares: accounts and tokens, the data of each account, the change feed
// and the scripted faults. Everything lives in memory for the life of the process.
class State
{
public:
    State();

    static inline const QString demoEmail = QStringLiteral("demo@ovrelchat.example");
    static inline const QString demoPassword = QStringLiteral("ovrel-demo-password");
    static inline const QString demoName = QStringLiteral("演示账号");
    // Fixed, so what a run of the program keeps locally belongs to the same account next time.
    static inline const QString demoAccountId = QStringLiteral("5f0c2a4e-8d1b-4c7a-9e36-2b7d4a1c9f80");

    // ---- accounts and tokens
    QHash<QString, Account> accounts;       // by id
    QHash<QString, QString> accountByEmail; // lower-case e-mail -> id
    QHash<QString, QString> accessTokens;   // token -> account id
    QHash<QString, QString> refreshTokens;  // token -> account id
    // The account of the request's bearer token; otherwise answers 401 and gives none.
    const Account *authorize(const Request &request, Exchange &exchange);
    // A new token pair for the account: "access_token", "refresh_token".
    boost::json::object issueTokens(const QString &accountId);
    Account &addAccount(const QString &email, const QString &password, const QString &displayName,
                        QString id = QString());

    // ---- chat data, per account
    QHash<QString, QString> personaOwner; // persona id -> account id
    QHash<QString, boost::json::object> personas;
    QHash<QString, QString> conversationOwner;
    QHash<QString, boost::json::object> conversations;
    QHash<QString, QList<boost::json::object>> turns; // by conversation id, in ordinal order
    QHash<QString, QString> turnConversation;         // turn id -> conversation id

    // ---- AI connections, per account
    QHash<QString, QString> connectionOwner;
    QHash<QString, boost::json::object> connections; // in creation order through connectionOrder
    QList<QString> connectionOrder;
    QHash<QString, QList<boost::json::object>> models; // by connection id
    QHash<QString, boost::json::object> runs;          // verification and discovery runs
    QHash<QString, int> runReads;

    // ---- sync
    QHash<QString, QList<Change>> changes;               // by account id
    QHash<QString, boost::json::object> mutationReplies; // idempotency key -> whole answer
    // Appends a change and tells the account's open event streams.
    void recordChange(const QString &accountId, const QString &operation, const QString &resourceType,
                      const QString &resourceId, qint64 version);
    using ChangeListener = std::function<void(const Change &)>;
    int listenToChanges(const QString &accountId, ChangeListener listener);
    void stopListening(int id);

    Faults faults;
    QString controlToken; // required by the control route
    QList<QPair<QByteArray, QString>> requestLog;
    // Index into requestLog -> the request's "last-event-id", for the requests that carried one.
    QHash<qsizetype, QByteArray> requestLastEventIds;

    static QString now();
    static QString newId();
    static QString newToken();

    // JSON of the stored resources.
    boost::json::object makePersona(const QString &accountId, boost::json::object content);
    void setPersonaContent(boost::json::object &persona, boost::json::object content);
    boost::json::object makeConversation(const QString &accountId, const QString &personaId,
                                         const QString &title);
    static boost::json::object makeTurn(const QString &conversationId, const QString &branchId,
                                        std::optional<QString> runId, const char *role, qint64 ordinal,
                                        const char *status, const QString &markdown);

private:
    void seed();
    struct Listener
    {
        int id;
        QString accountId;
        ChangeListener listener;
    };
    QList<Listener> m_listeners;
    int m_nextListener = 1;
};

} // namespace ovrel::standin
