#include "standin/standin_state.h"

#include "core/json.h"
#include "core/uuid.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <boost/json/serialize.hpp>

namespace ovrel::standin {

using json::fromQString;

State::State()
{
    controlToken = newToken();
    seed();
}

QString State::now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

QString State::newId()
{
    return randomUuidV4();
}

QString State::newToken()
{
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

Account &State::addAccount(const QString &email, const QString &password, const QString &displayName,
                           QString id)
{
    Account account{id.isEmpty() ? newId() : id, email.toLower(), password, displayName};
    accountByEmail.insert(account.email, account.id);
    return accounts[account.id] = account;
}

const Account *State::authorize(const Request &request, Exchange &exchange)
{
    if (faults.unauthorizedOnce > 0) {
        --faults.unauthorizedOnce;
        exchange.problem(401, "AUTHENTICATION_REQUIRED", QStringLiteral("Authentication required"));
        return nullptr;
    }
    const QByteArray header = request.header("authorization").value_or(QByteArray());
    const QString token = header.startsWith("Bearer ") ? QString::fromUtf8(header.mid(7)) : QString();
    const auto found = accessTokens.constFind(token);
    if (token.isEmpty() || found == accessTokens.constEnd() || !accounts.contains(*found)) {
        exchange.problem(401, "AUTHENTICATION_REQUIRED", QStringLiteral("Authentication required"));
        return nullptr;
    }
    return &accounts[*found];
}

boost::json::object State::issueTokens(const QString &accountId)
{
    const QString access = newToken();
    const QString refresh = newToken();
    accessTokens.insert(access, accountId);
    refreshTokens.insert(refresh, accountId);
    boost::json::object tokens;
    tokens["access_token"] = fromQString(access);
    tokens["refresh_token"] = fromQString(refresh);
    tokens["token_type"] = "Bearer";
    tokens["expires_in"] = 900;
    return tokens;
}

void State::recordChange(const QString &accountId, const QString &operation, const QString &resourceType,
                         const QString &resourceId, qint64 version)
{
    QList<Change> &feed = changes[accountId];
    const Change change{feed.isEmpty() ? 1 : feed.last().sequence + 1, operation, resourceType, resourceId,
                        version};
    feed.append(change);
    const QList<Listener> listeners = m_listeners;
    for (const Listener &listener : listeners)
        if (listener.accountId == accountId)
            listener.listener(change);
}

int State::listenToChanges(const QString &accountId, ChangeListener listener)
{
    const int id = m_nextListener++;
    m_listeners.append(Listener{id, accountId, std::move(listener)});
    return id;
}

void State::stopListening(int id)
{
    m_listeners.removeIf([id](const Listener &listener) { return listener.id == id; });
}

void State::setPersonaContent(boost::json::object &persona, boost::json::object content)
{
    const std::string serialized = boost::json::serialize(content);
    const QByteArray hash =
        QCryptographicHash::hash(QByteArray(serialized.data(), qsizetype(serialized.size())),
                                 QCryptographicHash::Sha256)
            .toHex();
    const qint64 revision = persona.contains("current_version")
                                ? persona["current_version"].as_object()["revision"].as_int64() + 1
                                : 1;
    boost::json::object version;
    version["id"] = fromQString(newId());
    version["persona_id"] = persona["id"];
    version["revision"] = revision;
    version["source_type"] = "MANUAL";
    version["content_hash"] = fromQString(QString::fromLatin1(hash));
    version["content"] = std::move(content);
    version["created_at"] = fromQString(now());
    persona["current_version"] = std::move(version);
}

boost::json::object State::makePersona(const QString &accountId, boost::json::object content)
{
    boost::json::object persona;
    const QString id = newId();
    persona["id"] = fromQString(id);
    persona["status"] = "ACTIVE";
    persona["avatar_attachment_id"] = nullptr;
    setPersonaContent(persona, std::move(content));
    persona["version"] = 1;
    persona["created_at"] = fromQString(now());
    persona["updated_at"] = fromQString(now());
    personaOwner.insert(id, accountId);
    personas.insert(id, persona);
    return persona;
}

boost::json::object State::makeConversation(const QString &accountId, const QString &personaId,
                                            const QString &title)
{
    boost::json::object conversation;
    const QString id = newId();
    const boost::json::object &persona = personas[personaId];
    conversation["id"] = fromQString(id);
    conversation["persona_id"] = fromQString(personaId);
    conversation["persona_version_id"] = persona.at("current_version").as_object().at("id");
    conversation["title"] = fromQString(title);
    conversation["status"] = "ACTIVE";
    conversation["pinned"] = false;
    conversation["active_branch_id"] = fromQString(newId());
    conversation["last_message_at"] = nullptr;
    conversation["version"] = 1;
    conversation["created_at"] = fromQString(now());
    conversation["updated_at"] = fromQString(now());
    conversationOwner.insert(id, accountId);
    conversations.insert(id, conversation);
    turns.insert(id, {});
    return conversation;
}

boost::json::object State::makeTurn(const QString &conversationId, const QString &branchId,
                                    std::optional<QString> runId, const char *role, qint64 ordinal,
                                    const char *status, const QString &markdown)
{
    boost::json::object part;
    part["kind"] = "MARKDOWN";
    part["id"] = fromQString(newId());
    part["markdown"] = fromQString(markdown);
    part["language"] = nullptr;
    part["attachment_id"] = nullptr;
    part["quoted_turn_id"] = nullptr;
    part["quoted_revision_id"] = nullptr;
    boost::json::object bubble;
    bubble["index"] = 0;
    bubble["parts"] = boost::json::array{part};
    boost::json::object revision;
    revision["id"] = fromQString(newId());
    revision["revision"] = 1;
    revision["bubbles"] = markdown.isEmpty() ? boost::json::array() : boost::json::array{bubble};
    boost::json::object turn;
    turn["id"] = fromQString(newId());
    turn["conversation_id"] = fromQString(conversationId);
    turn["branch_id"] = fromQString(branchId);
    turn["generation_run_id"] = runId ? boost::json::value(fromQString(*runId)) : boost::json::value(nullptr);
    turn["role"] = role;
    turn["ordinal"] = ordinal;
    turn["status"] = status;
    turn["current_revision"] = std::move(revision);
    turn["version"] = 1;
    turn["created_at"] = fromQString(now());
    return turn;
}

void State::seed()
{
    const Account &demo = addAccount(demoEmail, demoPassword, demoName, demoAccountId);
    auto content = [](const char *name, const char *description, const char *scene) {
        boost::json::object c;
        c["name"] = name;
        c["description"] = description;
        c["personality"] = nullptr;
        c["speaking_style"] = nullptr;
        c["relationship"] = nullptr;
        c["worldview"] = nullptr;
        c["boundaries"] = nullptr;
        c["initial_scene"] = scene ? boost::json::value(scene) : boost::json::value(nullptr);
        c["visual_appearance"] = nullptr;
        return c;
    };
    const boost::json::object guide =
        makePersona(demo.id, content("林间向导", "熟悉山路的向导，说话温和。", "清晨的山口，雾气还没有散。"));
    makePersona(demo.id, content("星港领航员", "在星港工作多年的领航员。", nullptr));
    const QString guideId = json::toQString(guide.at("id").as_string());
    boost::json::object conversation = makeConversation(demo.id, guideId, QStringLiteral("山口的早晨"));
    const QString conversationId = json::toQString(conversation.at("id").as_string());
    const QString branch = json::toQString(conversation.at("active_branch_id").as_string());
    QList<boost::json::object> &list = turns[conversationId];
    list.append(makeTurn(conversationId, branch, std::nullopt, "USER", 1, "COMPLETED",
                         QStringLiteral("早上好，今天走哪条路？")));
    list.append(makeTurn(conversationId, branch, newId(), "ASSISTANT", 2, "COMPLETED",
                         QStringLiteral("早上好。雾还没散，我们先走**东侧的石阶**，那里视野最好。")));
    for (const boost::json::object &turn : std::as_const(list))
        turnConversation.insert(json::toQString(turn.at("id").as_string()), conversationId);
    conversation["last_message_at"] = fromQString(now());
    conversations[conversationId] = conversation;

    // One chat connection with one model, so a conversation can be started at once.
    const QString connectionId = newId();
    boost::json::object connection;
    connection["service_kind"] = "CHAT";
    connection["id"] = fromQString(connectionId);
    connection["name"] = "演示聊天服务";
    connection["base_url"] = "https://provider.example.com/v1";
    connection["timeout_ms"] = 60000;
    connection["api_key_configured"] = true;
    connection["verification_status"] = "VALID";
    connection["created_at"] = fromQString(now());
    connection["version"] = 1;
    connection["enabled"] = true;
    connections.insert(connectionId, connection);
    connectionOrder.append(connectionId);
    connectionOwner.insert(connectionId, demo.id);
    boost::json::object model;
    model["id"] = fromQString(newId());
    model["provider_model_key"] = "example-chat";
    model["display_name"] = "Example Chat";
    model["enabled"] = true;
    model["capability_state"] = "VERIFIED";
    model["version"] = 1;
    models.insert(connectionId, {model});
}

} // namespace ovrel::standin
