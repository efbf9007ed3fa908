/*
 * Turns the JSON answers of the AI-connection service into connections, models, previews and runs.
 * decodeAiServiceObject makes the raw bytes an object first, and the parse functions then pull
 * values through the shared `fields` reader, which calls refuse() on a fault. Reading order
 * matters: the first fault throws, so moving a read changes which message a doubly broken answer
 * gives.
 */
#include "features/ai_services/ai_service_readers.h"

#include "core/iso_time.h"
#include "core/json.h"
#include "features/ai_services/ai_service_failures.h"

#include <boost/json/string.hpp>
#include <optional>
#include <string_view>

namespace ovrel {
namespace {

// Marked noreturn so that callers may go on without a further check, as the "created_at" reading
// does when it dereferences its optional.
[[noreturn]] void badResponse()
{
    throw aiServiceProtocolFailure();
}

// The fault handler given to `fields`. A null message means the generic text; any other is taken
// as UTF-8 and becomes the user's text.
void refuse(const char *message)
{
    if (message)
        throw aiServiceProtocolFailure(QString::fromUtf8(message));
    throw aiServiceProtocolFailure();
}

constexpr json::StrictFields fields(&refuse);

// "error": absent, null, or an object whose "code" is absent, null or a string.
std::optional<QString> errorCode(const boost::json::object &object)
{
    const auto &error = json::StrictFields::valueAt(object, "error");
    if (error.is_null())
        return std::nullopt;
    if (!error.is_object())
        badResponse();
    return fields.optionalString(error.get_object(), "code");
}

// timeout_ms / 1000, rounded up.
qint64 secondsFromMilliseconds(qint64 milliseconds)
{
    // The remainder test rounds up: 1500 gives 1 + 1 = 2, 2000 gives 2 + 0 = 2, and 1 gives 0 + 1
    // = 1, so a short positive time-out does not turn into 0.
    return milliseconds / 1000 + (milliseconds % 1000 > 0 ? 1 : 0);
}

// Both sides must match a preset exactly. A pair that fits none falls back to square1024 instead
// of failing the whole answer.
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
    return fields.requiredList(body, "items");
}

const boost::json::object &aiServiceElement(const boost::json::value &element)
{
    return fields.elementObject(element);
}

QString aiServiceId(const boost::json::object &object)
{
    return fields.requiredString(object, "id");
}

AiServiceConnection parseAiServiceConnection(const boost::json::object &object, QList<AiServiceModel> models)
{
    AiServiceConnection c;
    c.kind = fields.enumeration(object, "service_kind", parseAiServiceKind, "服务返回了未知的 AI 服务类型。");
    c.id = fields.requiredString(object, "id");
    c.name = fields.requiredString(object, "name");
    c.baseUrl = fields.requiredString(object, "base_url");
    c.timeoutSeconds = secondsFromMilliseconds(fields.requiredInt(object, "timeout_ms"));
    c.apiKeyConfigured = fields.requiredBool(object, "api_key_configured");
    c.verificationStatus = fields.enumeration(object, "verification_status", parseAiServiceVerificationStatus,
                                              "服务返回了未知的验证状态。");
    const auto createdAt = parseIsoTime(fields.requiredString(object, "created_at"));
    if (!createdAt)
        badResponse();
    c.createdAt = *createdAt;
    c.version = fields.requiredInt(object, "version");
    c.enabled = fields.requiredBool(object, "enabled");
    // Only image connections need "priority" and the defaults object; for the other kinds both go
    // unread and imageSettings stays unset.
    if (c.kind == AiServiceKind::imageGeneration) {
        const auto &defaults = fields.requiredObject(object, "image_generation_defaults");
        ImageGenerationSettings settings;
        // The priority sits on the connection itself, unlike the size and format, which come from
        // the defaults object.
        settings.priority = fields.requiredInt(object, "priority");
        const qint64 w = fields.requiredInt(defaults, "width");
        const qint64 h = fields.requiredInt(defaults, "height");
        settings.sizePreset = sizePreset(w, h);
        // The key must hold a text, but an unknown format becomes png, while an unknown kind or
        // verification status throws.
        settings.outputFormat = parseImageOutputFormat(fields.requiredString(defaults, "output_format"))
                                    .value_or(ImageOutputFormat::png);
        settings.transparentBackground = fields.requiredBool(defaults, "transparent_background");
        settings.enabled = c.enabled;
        c.imageSettings = settings;
    }
    c.models = std::move(models);
    return c;
}

AiServiceModel parseAiServiceModel(const boost::json::object &object)
{
    AiServiceModel m;
    m.id = fields.requiredString(object, "id");
    m.providerModelKey = fields.requiredString(object, "provider_model_key");
    m.displayName = fields.requiredString(object, "display_name");
    m.enabled = fields.requiredBool(object, "enabled");
    m.capability = fields.enumeration(object, "capability_state", parseAiServiceModelCapability,
                                      "服务返回了未知的模型状态。");
    m.version = fields.requiredInt(object, "version");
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
    for (const auto &element : fields.requiredList(object, "models")) {
        const auto &model = aiServiceElement(element);
        AiServicePreviewModel entry;
        entry.providerModelKey = fields.requiredString(model, "provider_model_key");
        entry.displayName = fields.requiredString(model, "display_name");
        preview.models.append(std::move(entry));
    }
    preview.result = fields.requiredString(object, "result");
    preview.errorCode = errorCode(object);
    return preview;
}

AiServiceRun parseAiServiceRun(const boost::json::object &object, AiServiceRunKind kind)
{
    AiServiceRun run;
    // Read before the id, so a malformed "error" is the first fault reported.
    run.errorCode = errorCode(object);
    run.id = fields.requiredString(object, "id");
    // The result is dropped; the call is there to make the answer fail when the connection id is
    // missing or not a string.
    fields.requiredString(object, "connection_id");
    run.status = fields.enumeration(object, "status", parseAiServiceRunStatus, "服务返回了未知的运行状态。");
    // Also a check alone: the value may be absent but must not have the wrong type.
    fields.optionalString(object, "result");
    // Read for discovery only, so a verification run keeps its count unset.
    if (kind == AiServiceRunKind::modelDiscovery)
        run.discoveredModelCount = fields.requiredInt(object, "discovered_model_count");
    return run;
}

} // namespace ovrel
