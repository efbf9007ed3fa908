#include "standin/home_seed.h"

#include "standin/standin_json.h"

#include <QDateTime>

namespace ovrel::standin {
namespace {

boost::json::value timeAgo(qint64 seconds)
{
    return json::fromQString(QDateTime::currentDateTimeUtc().addSecs(-seconds).toString(Qt::ISODateWithMs));
}

boost::json::object content(const char *name, const char *description)
{
    boost::json::object c;
    c["name"] = name;
    c["description"] = description ? boost::json::value(description) : boost::json::value(nullptr);
    for (const char *key : {"personality", "speaking_style", "relationship", "worldview", "boundaries",
                            "initial_scene", "visual_appearance"})
        c[key] = nullptr;
    return c;
}

void addConnection(State &state, const QString &accountId, const char *kind, const char *name,
                   const char *status, bool enabled)
{
    const QString id = State::newId();
    boost::json::object connection;
    connection["service_kind"] = kind;
    connection["id"] = json::fromQString(id);
    connection["name"] = name;
    connection["base_url"] = "https://provider.example.com/v1";
    connection["timeout_ms"] = 60000;
    connection["api_key_configured"] = true;
    connection["verification_status"] = status;
    connection["created_at"] = json::fromQString(State::now());
    connection["version"] = 1;
    connection["enabled"] = enabled;
    if (QByteArray(kind) == "IMAGE_GENERATION") {
        connection["image_generation_defaults"] = boost::json::object{
            {"output_format", "PNG"}, {"width", 1024}, {"height", 1024}, {"transparent_background", false}};
        connection["priority"] = 100;
    }
    state.connections.insert(id, connection);
    state.connectionOrder.append(id);
    state.connectionOwner.insert(id, accountId);
    boost::json::object model;
    model["id"] = json::fromQString(State::newId());
    model["provider_model_key"] = "example-model";
    model["display_name"] = "Example Model";
    model["enabled"] = true;
    model["capability_state"] = "VERIFIED";
    model["version"] = 1;
    state.models.insert(id, {model});
}

} // namespace

void seedHomeData(State &state)
{
    const QString account = State::demoAccountId;
    const boost::json::object tide =
        state.makePersona(account, content("潮汐记录员", "记录每一次涨落的海边学者。"));
    state.makePersona(account, content("夜班书店店主", nullptr));
    const QString personaId = json::toQString(tide.at("id").as_string());

    struct Seeded
    {
        const char *title;
        qint64 ageSeconds; // of the last message; negative: none, the update time is that old
        bool pinned;
    };
    const Seeded seeded[] = {
        {"潮汐表的秘密", 3 * 86400, true},   {"灯塔值班日志", 2 * 3600, false},
        {"旧码头的来信", 30 * 86400, false}, {"夜航前的准备", -26 * 3600, false},
        {"贝壳的分类", 6 * 86400, false},
    };
    for (const Seeded &item : seeded) {
        boost::json::object conversation =
            state.makeConversation(account, personaId, QString::fromUtf8(item.title));
        const QString id = json::toQString(conversation.at("id").as_string());
        conversation["pinned"] = item.pinned;
        if (item.ageSeconds >= 0) {
            conversation["last_message_at"] = timeAgo(item.ageSeconds);
            conversation["updated_at"] = timeAgo(item.ageSeconds);
        } else {
            conversation["updated_at"] = timeAgo(-item.ageSeconds);
        }
        state.conversations[id] = conversation;
    }

    addConnection(state, account, "CHAT", "备用聊天服务", "NOT_CHECKED", true);
    addConnection(state, account, "IMAGE_GENERATION", "表情生成", "VALID", true);
    addConnection(state, account, "IMAGE_GENERATION", "备用图片服务", "INVALID", true);
    addConnection(state, account, "IMAGE_GENERATION", "停用的图片服务", "NOT_CHECKED", false);
}

} // namespace ovrel::standin
