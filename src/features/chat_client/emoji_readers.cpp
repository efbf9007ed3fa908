/*
 * Converts the service's smart-emoji JSON into the models and builds the JSON bodies for
 * preference and job requests. Parsers share the `fields` helper and either return a complete
 * model or throw, so a caller never gets a half-read one. Larger answers reuse the smaller
 * parsers: a page reads sends, a review result reads an asset and perhaps a send. Several fields
 * are read with their result dropped, purely to hold the answer to its expected shape. Where an
 * answer names its conversation, it is compared with the one the caller asked about.
 */
#include "features/chat_client/emoji_readers.h"

#include "core/json.h"
#include "features/chat_client/chat_readers.h"

#include <boost/json/array.hpp>

namespace ovrel {
namespace {

using namespace chat_json;

// Used for the daily and the monthly window alike. An absent cost limit stays empty instead of
// becoming 0, which would read as a limit of nothing.
EmojiBudgetWindow parseWindow(const boost::json::object &window)
{
    EmojiBudgetWindow read;
    read.maxJobs = fields.requiredInt(window, "max_jobs");
    read.maxCostMinor = fields.optionalInt(window, "max_cost_minor");
    return read;
}

boost::json::object windowJson(const EmojiBudgetWindow &window)
{
    boost::json::object out;
    out["max_jobs"] = window.maxJobs;
    // The key is written either way, with an explicit null for no cost limit, so a window always
    // carries both keys.
    if (window.maxCostMinor)
        out["max_cost_minor"] = *window.maxCostMinor;
    else
        out["max_cost_minor"] = nullptr;
    return out;
}

// Every element a non-empty string.
QList<QString> parseStringList(const boost::json::array &array)
{
    QList<QString> out;
    for (const auto &element : array) {
        // One bad element fails the whole list; skipping it would hide a malformed answer. An
        // empty array is fine and gives an empty list.
        if (!element.is_string() || element.get_string().empty())
            throw chatProtocolFailure();
        out.append(json::toQString(std::string_view(element.get_string())));
    }
    return out;
}

} // namespace

EmojiPreferences parseEmojiPreferences(const boost::json::object &object)
{
    const auto &budget = fields.requiredObject(object, "generation_budget");
    const auto &daily = fields.requiredObject(budget, "daily");
    const auto &monthly = fields.requiredObject(budget, "monthly");
    // Read as a raw value because the number may arrive as an integer or a fraction: both 1 and
    // 0.75 are accepted and converted to double below.
    const auto &confidence = json::StrictFields::valueAt(object, "minimum_match_confidence");
    if (!confidence.is_number())
        fields.fail("智能表情设置响应格式异常。");
    const double minimum = confidence.to_number<double>();
    // Both ends are included: 0 and 1 pass, 1.01 fails. Testing for "not in range" also turns away
    // a NaN, which would slip past separate below-0 and above-1 tests.
    if (!(minimum >= 0 && minimum <= 1))
        fields.fail("智能表情设置响应格式异常。");
    // The model has no field for currency or policy, so any other value would be lost silently.
    // emojiPreferencesBody writes these same two constants back.
    if (fields.requiredString(budget, "currency") != QLatin1String("CNY") ||
        fields.requiredString(budget, "unknown_cost_automatic_policy") !=
            QLatin1String("DENY_AUTOMATIC_GENERATION"))
        fields.fail("智能表情预算策略无效。");

    EmojiPreferences preferences;
    preferences.autoSendReviewedAssets = fields.requiredBool(object, "auto_send_reviewed_assets");
    preferences.automaticGenerationEnabled = fields.requiredBool(object, "automatic_generation_enabled");
    preferences.generationAuthorizationMode =
        fields.enumeration(object, "generation_authorization_mode", parseEmojiGenerationAuthorizationMode,
                           "服务返回了未知的图片生成授权模式。");
    preferences.generationBudget.daily = parseWindow(daily);
    preferences.generationBudget.monthly = parseWindow(monthly);
    preferences.minimumMatchConfidence = minimum;
    // This field, the next one and "updated_at" are checked for presence and type only; their
    // values are not kept.
    fields.requiredInt(object, "max_auto_sends_per_turn");
    fields.requiredBool(object, "safety_suppression_locked");
    preferences.version = fields.requiredInt(object, "version");
    requiredDateTime(object, "updated_at");
    return preferences;
}

EmojiSend parseEmojiSend(const boost::json::object &object, const QString &conversationId)
{
    EmojiSend send;
    send.conversationId = fields.requiredString(object, "conversation_id");
    // Compared before the other fields are read, so a send from another conversation is reported
    // as such even if the rest is malformed too.
    if (send.conversationId != conversationId)
        fields.fail("表情发送记录不属于当前会话。");
    send.id = fields.requiredString(object, "id");
    send.emojiAssetId = fields.requiredString(object, "emoji_asset_id");
    send.assistantTurnId = fields.optionalString(object, "assistant_turn_id");
    send.replyToTurnId = fields.optionalString(object, "reply_to_turn_id");
    // Must be one of the two known modes, but the mode is not stored in the result.
    const QString mode = fields.requiredString(object, "delivery_mode");
    if (mode != QLatin1String("MANUAL") && mode != QLatin1String("AUTOMATIC_REVIEWED_ASSET"))
        fields.fail("服务返回了未知的表情发送方式。");
    send.sentAt = requiredDateTime(object, "sent_at");
    return send;
}

EmojiSendsPage parseEmojiSendsPage(const boost::json::object &object, const QString &conversationId)
{
    EmojiSendsPage page;
    // Each send is held to the same conversation, so a single foreign or malformed one rejects the
    // page.
    for (const auto &element : fields.requiredList(object, "items"))
        page.items.append(parseEmojiSend(fields.elementObject(element), conversationId));
    page.hasMore = fields.requiredBool(object, "has_more");
    page.nextCursor = fields.optionalString(object, "next_cursor");
    return page;
}

QList<EmojiCandidate> parseEmojiCandidates(const boost::json::object &object)
{
    QList<EmojiCandidate> out;
    for (const auto &element : fields.requiredList(object, "candidates")) {
        const auto &candidate = fields.elementObject(element);
        // The score and the automatic-send flag are required but dropped; only the asset id
        // reaches the caller. A fault found after the append still loses nothing, as the exception
        // discards the local list.
        if (!json::StrictFields::valueAt(candidate, "score").is_number())
            fields.fail("表情匹配响应格式异常。");
        out.append({fields.requiredString(candidate, "emoji_asset_id")});
        fields.requiredBool(candidate, "allowed_for_automatic_send");
    }
    return out;
}

EmojiAsset parseEmojiAsset(const boost::json::object &object)
{
    // Only account-private assets are accepted, and this is tested before anything else is read.
    if (fields.requiredString(object, "privacy") != QLatin1String("ACCOUNT_PRIVATE"))
        fields.fail("表情素材隐私范围无效。");
    const auto &metadata = fields.requiredObject(object, "metadata");
    EmojiAsset asset;
    asset.id = fields.requiredString(object, "id");
    asset.attachmentId = fields.requiredString(object, "attachment_id");
    asset.lifecycle = fields.enumeration(object, "lifecycle_state", parseEmojiAssetLifecycle,
                                         "服务返回了未知的表情素材状态。");
    asset.reviewState = fields.enumeration(object, "review_state", parseEmojiAssetReviewState,
                                           "服务返回了未知的表情审核状态。");
    asset.altText = fields.requiredString(metadata, "alt_text");
    asset.enabled = fields.requiredBool(object, "enabled");
    asset.suppressed = fields.requiredBool(object, "suppressed");
    asset.version = fields.requiredInt(object, "version");
    return asset;
}

EmojiReviewResult parseEmojiReviewResult(const boost::json::object &object, EmojiReviewAction action,
                                         const std::optional<QString> &conversationId)
{
    const EmojiReviewAction answered =
        fields.enumeration(object, "action", parseEmojiReviewAction, "服务返回了未知的表情审核操作。");
    // The service must echo the decision that was sent; an answer to a different action is refused
    // before its asset or send is looked at.
    if (answered != action)
        fields.fail("表情审核响应不匹配。");
    // Parsed only to validate it: the result has no place for the asset, but a malformed one fails
    // the review answer.
    parseEmojiAsset(fields.requiredObject(object, "asset"));
    EmojiReviewResult result;
    const auto &send = json::StrictFields::valueAt(object, "emoji_send");
    if (!send.is_null()) {
        // The shape is checked even without a conversation id, so a send that is not an object
        // fails a discard as well. Only the comparison and the storing need the id.
        const auto &sendObject = fields.elementObject(send);
        if (conversationId)
            result.emojiSend = parseEmojiSend(sendObject, *conversationId);
    }
    return result;
}

EmojiImageGenerationGrant parseImageGenerationGrant(const boost::json::object &object,
                                                    const QString &conversationId)
{
    // A grant for another conversation or in another currency is refused, as its amounts are in
    // minor units of CNY.
    if (fields.requiredString(object, "conversation_id") != conversationId ||
        fields.requiredString(object, "currency") != QLatin1String("CNY"))
        fields.fail("会话图片生成授权响应不匹配。");
    // The id, and below it the cost amounts, expiry and version, are validated and dropped. The
    // caller gets the status and the two job counters.
    fields.requiredString(object, "id");
    EmojiImageGenerationGrant grant;
    grant.status = fields.enumeration(object, "status", parseEmojiImageGenerationGrantStatus,
                                      "服务返回了未知的会话授权状态。");
    grant.maxJobs = fields.requiredInt(object, "max_jobs");
    grant.jobsReservedOrUsed = fields.requiredInt(object, "jobs_reserved_or_used");
    fields.optionalInt(object, "max_cost_minor");
    fields.optionalInt(object, "cost_reserved_or_used_minor");
    requiredDateTime(object, "expires_at");
    fields.requiredInt(object, "version");
    return grant;
}

EmojiImageGenerationJob parseImageGenerationJob(const boost::json::object &object,
                                                const std::optional<QString> &expectedConversationId,
                                                const std::optional<QString> &expectedSourceTurnId)
{
    EmojiImageGenerationJob job;
    job.conversationId = fields.requiredString(object, "conversation_id");
    job.sourceTurnId = fields.requiredString(object, "source_turn_id");
    // An expectation left empty is not checked, so a caller that knows only the job id can pass
    // neither. When both are given, both must match.
    if ((expectedConversationId && job.conversationId != *expectedConversationId) ||
        (expectedSourceTurnId && job.sourceTurnId != *expectedSourceTurnId))
        fields.fail("图片生成任务响应不匹配。");
    job.id = fields.requiredString(object, "id");
    const auto status = parseEmojiImageGenerationJobStatus(fields.requiredString(object, "status"));
    // A text outside the status table fails with the generic protocol text, whereas the literal
    // UNKNOWN is in the table and passes.
    if (!status)
        throw chatProtocolFailure();
    job.status = *status;
    job.outputAssetIds = parseStringList(fields.requiredList(object, "output_asset_ids"));
    fields.requiredBool(object, "unknown_auto_retry_allowed");
    // Either null or an object; what the object contains is not examined or passed on.
    const auto &error = json::StrictFields::valueAt(object, "error");
    if (!error.is_null())
        fields.elementObject(error);
    return job;
}

// Builds the complete settings, not a difference, so every field of `change` must be filled with
// the value wanted. The version being replaced is not part of the body.
boost::json::object emojiPreferencesBody(const EmojiPreferencesChange &change)
{
    boost::json::object budget;
    budget["currency"] = "CNY";
    budget["daily"] = windowJson(change.generationBudget.daily);
    budget["monthly"] = windowJson(change.generationBudget.monthly);
    budget["unknown_cost_automatic_policy"] = "DENY_AUTOMATIC_GENERATION";
    boost::json::object body;
    body["auto_send_reviewed_assets"] = change.autoSendReviewedAssets;
    body["automatic_generation_enabled"] = change.automaticGenerationEnabled;
    body["generation_authorization_mode"] = json::fromQString(toWire(change.generationAuthorizationMode));
    body["generation_budget"] = std::move(budget);
    body["minimum_match_confidence"] = change.minimumMatchConfidence;
    return body;
}

boost::json::object imageGenerationJobBody(const CreateEmojiImageGenerationJobRequest &request)
{
    boost::json::object authorization;
    // Each job is sent as individually confirmed by the user, whatever mode the stored preferences
    // hold. Call this only after such a confirmation; only the preference version comes from the
    // request.
    authorization["mode"] = json::fromQString(toWire(EmojiGenerationAuthorizationMode::askEveryTime));
    authorization["preference_version"] = request.preferenceVersion;
    authorization["explicit_user_confirmation"] = true;
    const EmojiImageOutputSpec &spec = request.outputSpec;
    boost::json::object output;
    output["output_format"] = json::fromQString(toWire(spec.format));
    output["width"] = spec.width;
    output["height"] = spec.height;
    // Derived from the same width and height written above, so the three agree: 512 by 512 gives
    // "1:1".
    output["aspect_ratio"] = json::fromQString(spec.aspectRatio());
    output["quality"] = "STANDARD";
    output["transparent_background"] = spec.transparentBackground;
    output["fixed_seed"] = nullptr;
    output["fixed_parameters"] = boost::json::object();
    boost::json::object body;
    // Conversation and persona ids both come from the one Conversation in the request, which keeps
    // them a matching pair.
    body["conversation_id"] = json::fromQString(request.conversation.id);
    body["source_turn_id"] = json::fromQString(request.sourceTurnId);
    body["persona_id"] = json::fromQString(request.conversation.personaId);
    body["connection_id"] = json::fromQString(request.connectionId);
    body["model_id"] = json::fromQString(request.modelId);
    body["authorization"] = std::move(authorization);
    body["output_spec"] = std::move(output);
    // One image per job is requested, though the job's answer carries its output ids as a list.
    body["output_count"] = 1;
    return body;
}

} // namespace ovrel
