#include "features/ai_services/ai_service_readers.h"

#include "core/iso_time.h"
#include "core/json.h"
#include "features/ai_services/ai_service_failures.h"

#include <boost/json/string.hpp>
#include <optional>
#include <string_view>

namespace ovrel {
namespace {

[[noreturn]] void badResponse()
{
    throw aiServiceProtocolFailure();
}

// An absent key reads as null.
const boost::json::value &valueAt(const boost::json::object &object, std::string_view key)
{
    static const boost::json::value null;
    const auto *value = object.if_contains(boost::json::string_view(key.data(), key.size()));
    return value ? *value : null;
}

QString textOf(const boost::json::string &s)
{
    return json::toQString(std::string_view(s.data(), s.size()));
}

// A string of at least one character; blanks count, nothing is trimmed.
QString text(const boost::json::object &object, std::string_view key)
{
    const auto &value = valueAt(object, key);
    if (!value.is_string() || value.get_string().empty())
        badResponse();
    return textOf(value.get_string());
}

// Absent, null, or any string.
std::optional<QString> optionalString(const boost::json::object &object, std::string_view key)
{
    const auto &value = valueAt(object, key);
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        badResponse();
    return textOf(value.get_string());
}

// An integer literal within the signed 64-bit range: never 60000.0 or 6e4, which Boost keeps
// as doubles.
qint64 integer(const boost::json::object &object, std::string_view key)
{
    const auto &value = valueAt(object, key);
    if (!value.is_int64())
        badResponse();
    return value.get_int64();
}

bool boolean(const boost::json::object &object, std::string_view key)
{
    const auto &value = valueAt(object, key);
    if (!value.is_bool())
        badResponse();
    return value.get_bool();
}

const boost::json::object &objectAt(const boost::json::object &object, std::string_view key)
{
    return aiServiceElement(valueAt(object, key));
}

const boost::json::array &list(const boost::json::object &object, std::string_view key)
{
    const auto &value = valueAt(object, key);
    if (!value.is_array())
        badResponse();
    return value.get_array();
}

template <typename Parse>
auto enumeration(const boost::json::object &object, std::string_view key, Parse parse, const char *message)
{
    const auto parsed = parse(text(object, key));
    if (!parsed)
        throw aiServiceProtocolFailure(message);
    return *parsed;
}

// "error": absent, null, or an object whose "code" is absent, null or a string.
std::optional<QString> errorCode(const boost::json::object &object)
{
    const auto &error = valueAt(object, "error");
    if (error.is_null())
        return std::nullopt;
    if (!error.is_object())
        badResponse();
    return optionalString(error.get_object(), "code");
}

// timeout_ms / 1000, rounded up.
qint64 secondsFromMilliseconds(qint64 milliseconds)
{
    return milliseconds / 1000 + (milliseconds % 1000 > 0 ? 1 : 0);
}

ImageSizePreset sizePreset(qint64 w, qint64 h)
{
    for (const ImageSizePreset preset : imageSizePresets) {
        if (width(preset) == w && height(preset) == h)
            return preset;
    }
    return ImageSizePreset::square1024;
}

} // namespace

boost::json::object decodeAiServiceObject(QByteArrayView body)
{
    try {
        // Boost refuses malformed UTF-8 itself.
        return json::parseObject(body);
    } catch (const json::JsonFormatError &) {
        badResponse();
    }
}

const boost::json::array &aiServiceItems(const boost::json::object &body)
{
    return list(body, "items");
}

const boost::json::object &aiServiceElement(const boost::json::value &element)
{
    if (!element.is_object())
        badResponse();
    return element.get_object();
}

QString aiServiceId(const boost::json::object &object)
{
    return text(object, "id");
}

AiServiceConnection parseAiServiceConnection(const boost::json::object &object, QList<AiServiceModel> models)
{
    AiServiceConnection c;
    c.kind = enumeration(object, "service_kind", parseAiServiceKind, "服务返回了未知的 AI 服务类型。");
    c.id = text(object, "id");
    c.name = text(object, "name");
    c.baseUrl = text(object, "base_url");
    c.timeoutSeconds = secondsFromMilliseconds(integer(object, "timeout_ms"));
    c.apiKeyConfigured = boolean(object, "api_key_configured");
    c.verificationStatus = enumeration(object, "verification_status", parseAiServiceVerificationStatus,
                                       "服务返回了未知的验证状态。");
    const auto createdAt = parseIsoTime(text(object, "created_at"));
    if (!createdAt)
        badResponse();
    c.createdAt = *createdAt;
    c.version = integer(object, "version");
    c.enabled = boolean(object, "enabled");
    if (c.kind == AiServiceKind::imageGeneration) {
        const auto &defaults = objectAt(object, "image_generation_defaults");
        ImageGenerationSettings settings;
        settings.priority = integer(object, "priority");
        const qint64 w = integer(defaults, "width");
        const qint64 h = integer(defaults, "height");
        settings.sizePreset = sizePreset(w, h);
        settings.outputFormat =
            parseImageOutputFormat(text(defaults, "output_format")).value_or(ImageOutputFormat::png);
        settings.transparentBackground = boolean(defaults, "transparent_background");
        settings.enabled = c.enabled;
        c.imageSettings = settings;
    }
    c.models = std::move(models);
    return c;
}

AiServiceModel parseAiServiceModel(const boost::json::object &object)
{
    AiServiceModel m;
    m.id = text(object, "id");
    m.providerModelKey = text(object, "provider_model_key");
    m.displayName = text(object, "display_name");
    m.enabled = boolean(object, "enabled");
    m.capability =
        enumeration(object, "capability_state", parseAiServiceModelCapability, "服务返回了未知的模型状态。");
    m.version = integer(object, "version");
    return m;
}

QList<AiServiceModel> parseAiServiceModelItems(const boost::json::object &body)
{
    const auto &elements = aiServiceItems(body);
    QList<AiServiceModel> models;
    models.reserve(static_cast<qsizetype>(elements.size()));
    for (const auto &element : elements)
        models.append(parseAiServiceModel(aiServiceElement(element)));
    return models;
}

AiServiceModelPreview parseAiServiceModelPreview(const boost::json::object &object)
{
    AiServiceModelPreview preview;
    for (const auto &element : list(object, "models")) {
        const auto &model = aiServiceElement(element);
        AiServicePreviewModel entry;
        entry.providerModelKey = text(model, "provider_model_key");
        entry.displayName = text(model, "display_name");
        preview.models.append(std::move(entry));
    }
    preview.result = text(object, "result");
    preview.errorCode = errorCode(object);
    return preview;
}

AiServiceRun parseAiServiceRun(const boost::json::object &object, AiServiceRunKind kind)
{
    AiServiceRun run;
    run.errorCode = errorCode(object);
    run.id = text(object, "id");
    text(object, "connection_id");
    run.status = enumeration(object, "status", parseAiServiceRunStatus, "服务返回了未知的运行状态。");
    optionalString(object, "result");
    if (kind == AiServiceRunKind::modelDiscovery)
        run.discoveredModelCount = integer(object, "discovered_model_count");
    return run;
}

} // namespace ovrel
