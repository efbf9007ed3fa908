/*
 * Checks how the AI service readers turn JSON into connections, models, runs and previews, and
 * which failure comes out when a value is wrong. Tests start from fixture text or literal JSON,
 * alter members through apply where needed, and hand the object to a parse function; failureOf
 * gives the resulting error as an AiFailure that can be compared. A generic protocolFailure()
 * looks alike for many faults, so reading order is made visible by breaking several keys at once
 * and seeing whose message comes out. Cases parse their own object, so a change made in one does
 * not reach the next.
 */
#include "ai_service_fixture.h"
#include "core/json.h"
#include "features/ai_services/ai_service_readers.h"

#include <boost/json/value.hpp>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

namespace ovrel::test {
namespace {

// Unknown enumeration values fail with a text of their own, unlike the generic protocolFailure().
// The texts are compared as written, so new wording in the readers has to be repeated here.
const char *const kUnknownKind = "服务返回了未知的 AI 服务类型。";
const char *const kUnknownVerification = "服务返回了未知的验证状态。";
const char *const kUnknownCapability = "服务返回了未知的模型状态。";
const char *const kUnknownRun = "服务返回了未知的运行状态。";

// The length comes from strlen, so text must not be null and ends at its first zero byte. apply
// tests for null before it calls this.
boost::json::value jsonValue(const char *text)
{
    return json::parse(QByteArrayView(text, static_cast<qsizetype>(std::strlen(text))));
}

// Parses the text anew on each call, so a test may edit the object it gets without touching
// another case.
boost::json::object imageConnection()
{
    return json::parseObject(connectionJson("conn-1", "IMAGE_GENERATION"));
}

// "key" or "image_generation_defaults/key".
boost::json::object &holderOf(boost::json::object &connection, std::string &key)
{
    // Only the first slash counts, so a path reaches one level down. as_object() throws if the
    // outer member is not an object, which is why apply checks that before it calls here.
    const auto slash = key.find('/');
    if (slash == std::string::npos)
        return connection;
    boost::json::object &inner = connection[key.substr(0, slash)].as_object();
    // Shortened only after the outer name has been used. The change is made in the caller's
    // string: "image_generation_defaults/width" leaves here as "width", ready to index the
    // returned object.
    key = key.substr(slash + 1);
    return inner;
}

// One edit to a JSON object. The value is raw JSON text, so "1" is a number while R"("1")" is a
// string, and "null" stores a JSON null where nullptr takes the key away.
struct Break
{
    std::string key;
    const char *value; // JSON text; nullptr removes the key
};

// Takes the change by value because holderOf shortens the key in place, and the shared tables have
// to keep their full paths.
void apply(boost::json::object &object, Break change)
{
    // A nested edit is skipped once the outer member is no longer an object, for instance after an
    // earlier entry has set it to []. operator[] on a non-const object inserts null for an absent
    // key, so asking about a removed member leaves it behind as null.
    if (change.key.find('/') != std::string::npos && !object["image_generation_defaults"].is_object())
        return;
    boost::json::object &holder = holderOf(object, change.key);
    if (change.value)
        holder[change.key] = jsonValue(change.value);
    else
        holder.erase(change.key);
}

// In the order the reader takes them, each key's worst value: later keys are broken as well, so
// the message shows which key was read first.
const std::vector<Break> kAllBroken = {
    {"service_kind", R"("chat")"},
    {"id", "null"},
    {"name", "1"},
    {"base_url", "false"},
    {"timeout_ms", "60000.0"},
    {"api_key_configured", R"("true")"},
    {"verification_status", R"("valid")"},
    {"created_at", R"("2026-12-01T08:00:00")"},
    {"version", "7.0"},
    {"enabled", "1"},
    {"image_generation_defaults", "[]"},
    {"priority", R"("100")"},
    {"image_generation_defaults/width", "1024.0"},
    {"image_generation_defaults/height", "null"},
    {"image_generation_defaults/output_format", "5"},
    {"image_generation_defaults/transparent_background", R"("no")"},
};

// The parser takes the models as a separate argument, not from the connection's JSON; a test that
// leaves them out passes an empty list.
AiServiceConnection read(const boost::json::object &object, QList<AiServiceModel> models = {})
{
    return parseAiServiceConnection(object, std::move(models));
}

TEST(AiServiceReaders, ConnectionKeysFailInReadingOrder)
{
    struct Case
    {
        std::string key;
        const char *value;
        AiFailure failure;
    };
    // For the timeout the spelling decides, not the amount: 60000.0 and 6e4 both equal 60000 but
    // are refused, since a fraction or an exponent makes Boost.JSON store a double.
    // 18446744073709551615 is 2^64-1 and does not fit a signed 64-bit integer.
    const std::vector<Case> cases = {
        {"service_kind", nullptr, protocolFailure()},
        {"service_kind", "3", protocolFailure()},
        {"service_kind", R"("")", protocolFailure()},
        {"service_kind", R"("chat")", protocolFailure(kUnknownKind)},
        {"service_kind", R"("IMAGE")", protocolFailure(kUnknownKind)},
        {"id", nullptr, protocolFailure()},
        {"id", R"("")", protocolFailure()},
        {"name", "1", protocolFailure()},
        {"base_url", "false", protocolFailure()},
        {"timeout_ms", nullptr, protocolFailure()},
        {"timeout_ms", "60000.0", protocolFailure()},
        {"timeout_ms", "6e4", protocolFailure()},
        {"timeout_ms", R"("60000")", protocolFailure()},
        {"timeout_ms", "18446744073709551615", protocolFailure()},
        {"api_key_configured", R"("true")", protocolFailure()},
        {"verification_status", nullptr, protocolFailure()},
        {"verification_status", "0", protocolFailure()},
        {"verification_status", R"("valid")", protocolFailure(kUnknownVerification)},
        {"created_at", R"("2026-12-01T08:00:00")", protocolFailure()},
        {"created_at", R"("yesterday")", protocolFailure()},
        {"version", "7.0", protocolFailure()},
        {"enabled", "1", protocolFailure()},
        {"image_generation_defaults", nullptr, protocolFailure()},
        {"image_generation_defaults", "null", protocolFailure()},
        {"image_generation_defaults", "[]", protocolFailure()},
        {"priority", nullptr, protocolFailure()},
        {"priority", "100.5", protocolFailure()},
        {"image_generation_defaults/width", "1024.0", protocolFailure()},
        {"image_generation_defaults/height", nullptr, protocolFailure()},
        {"image_generation_defaults/output_format", R"("")", protocolFailure()},
        {"image_generation_defaults/output_format", "5", protocolFailure()},
        {"image_generation_defaults/transparent_background", R"("no")", protocolFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key + " = " + (c.value ? c.value : "(missing)"));
        // With a single fault in the object, this half shows which failure that fault gives by
        // itself.
        boost::json::object alone = imageConnection();
        apply(alone, {c.key, c.value});
        EXPECT_EQ(failureOf([&] { read(alone); }), c.failure);

        // Later keys broken too: the first fault still decides. Only the enumerations have messages
        // of their own, so behind a generic fault the later enumerations are broken, behind an
        // enumeration's fault everything later.
        const bool generic = c.failure == protocolFailure();
        // A removed service_kind is a generic fault, so only verification_status is broken behind
        // it; if that were read first, its own message would come out. The unknown kind "chat" has
        // its own message, so the other later entries are applied too, and a generic failure would
        // reveal a wrong order.
        boost::json::object all = imageConnection();
        apply(all, {c.key, c.value});
        bool after = false;
        // For a generic fault at verification_status or behind it, no enumeration is left to
        // break, so the second check repeats the first.
        for (const auto &later : kAllBroken) {
            const bool enumeration = later.key == "service_kind" || later.key == "verification_status";
            if (after && (enumeration || !generic))
                apply(all, later);
            // Set after the edit, so the entry for the case's own key is passed over and the value
            // under test stays in place.
            after = after || later.key == c.key;
        }
        EXPECT_EQ(failureOf([&] { read(all); }), c.failure);
    }
}

TEST(AiServiceReaders, ConnectionValues)
{
    const AiServiceModel model{"model-1", "gpt-x", "gpt-x", true, AiServiceModelCapability::verified, 2};
    boost::json::object object = imageConnection();
    // enabled and priority sit at the top level of the JSON, yet false and 640 are expected inside
    // imageSettings as well, next to the values of the nested object.
    object["enabled"] = false;
    object["priority"] = 640;
    object["image_generation_defaults"].as_object()["transparent_background"] = true;
    const AiServiceConnection c = read(object, {model});
    EXPECT_EQ(c.id, QStringLiteral("conn-1"));
    EXPECT_EQ(c.kind, AiServiceKind::imageGeneration);
    EXPECT_EQ(c.name, QStringLiteral("主力"));
    EXPECT_EQ(c.baseUrl, QStringLiteral("https://llm.example/v1"));
    EXPECT_EQ(c.models, QList<AiServiceModel>{model});
    EXPECT_EQ(c.timeoutSeconds, 60);
    EXPECT_TRUE(c.apiKeyConfigured);
    EXPECT_EQ(c.verificationStatus, AiServiceVerificationStatus::valid);
    EXPECT_EQ(c.createdAt, QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC));
    EXPECT_EQ(c.version, 7);
    EXPECT_FALSE(c.enabled);
    // Ends the test here if there are no settings, since the next check dereferences them.
    ASSERT_TRUE(c.imageSettings);
    EXPECT_EQ(*c.imageSettings, (ImageGenerationSettings{ImageSizePreset::portrait1024,
                                                         ImageOutputFormat::webp, true, 640, false}));
}

TEST(AiServiceReaders, TimeoutRoundsUpToWholeSeconds)
{
    // A started second counts as a whole one: 1500 ms gives 2 and 120001 ms gives 121. 1 ms gives
    // 1, so a small positive limit does not turn into zero, while 0 stays 0.
    for (const auto &[ms, seconds] : std::vector<std::pair<qint64, qint64>>{
             {60000, 60}, {1500, 2}, {1000, 1}, {999, 1}, {1, 1}, {0, 0}, {120001, 121}}) {
        boost::json::object object = json::parseObject(connectionJson());
        object["timeout_ms"] = ms;
        EXPECT_EQ(read(object).timeoutSeconds, seconds) << ms;
    }
}

TEST(AiServiceReaders, SizePresetAndFormatFallBack)
{
    struct Case
    {
        qint64 width;
        qint64 height;
        const char *format;
        ImageSizePreset preset;
        ImageOutputFormat outputFormat;
    };
    // Width and height have to match a preset as a pair, so 1024x1000 and 1536x1536 fall back to
    // the square one. "png" proves little, as PNG is also the fallback; "webp" shows that case
    // matters and " JPEG" that blanks are not trimmed. The last row keeps landscape1024 although
    // its format falls back, so the two are decided separately.
    const std::vector<Case> cases = {
        {1024, 1024, "PNG", ImageSizePreset::square1024, ImageOutputFormat::png},
        {1024, 1536, "WEBP", ImageSizePreset::portrait1024, ImageOutputFormat::webp},
        {1536, 1024, "JPEG", ImageSizePreset::landscape1024, ImageOutputFormat::jpeg},
        {1024, 1000, "png", ImageSizePreset::square1024, ImageOutputFormat::png},
        {1536, 1536, "webp", ImageSizePreset::square1024, ImageOutputFormat::png},
        {0, -1, "GIF", ImageSizePreset::square1024, ImageOutputFormat::png},
        {1536, 1024, " JPEG", ImageSizePreset::landscape1024, ImageOutputFormat::png},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.format);
        boost::json::object object = imageConnection();
        auto &defaults = object["image_generation_defaults"].as_object();
        defaults["width"] = c.width;
        defaults["height"] = c.height;
        defaults["output_format"] = c.format;
        // An unknown format such as "GIF" is no failure, in contrast to the empty or numeric
        // output_format that ConnectionKeysFailInReadingOrder expects to be refused.
        const auto settings = read(object).imageSettings;
        ASSERT_TRUE(settings);
        EXPECT_EQ(settings->sizePreset, c.preset);
        EXPECT_EQ(settings->outputFormat, c.outputFormat);
    }
}

TEST(AiServiceReaders, OtherKindsIgnoreImageDefaults)
{
    for (const char *kind : {"CHAT", "VISION"}) {
        SCOPED_TRACE(kind);
        // An image connection would fail without its priority, or with defaults that are null, an
        // array or absent. The other kinds must parse all the same, so these keys may not even be
        // checked for them.
        for (const char *defaults :
             std::initializer_list<const char *>{"\"nonsense\"", "null", "[]", nullptr}) {
            boost::json::object object = json::parseObject(connectionJson("conn-1", kind));
            object.erase("priority");
            apply(object, {"image_generation_defaults", defaults});
            const AiServiceConnection c = read(object);
            EXPECT_FALSE(c.imageSettings);
            // Comparing with a std::string compares characters; two const char pointers would
            // compare addresses.
            EXPECT_EQ(c.kind, kind == std::string("CHAT") ? AiServiceKind::chat : AiServiceKind::vision);
        }
    }
}

TEST(AiServiceReaders, ModelKeysInOrder)
{
    const AiServiceModel model = parseAiServiceModel(json::parseObject(modelJson()));
    EXPECT_EQ(model,
              (AiServiceModel{"model-1", "gpt-x", "gpt-x", true, AiServiceModelCapability::verified, 2}));

    struct Case
    {
        const char *object;
        AiFailure failure;
    };
    // The unknown capability "X" behind an earlier fault shows that id, provider_model_key and
    // display_name are read first, since its own message would appear otherwise. The fifth row
    // turns this round: version is absent too, yet the capability message wins, so version is read
    // later. "DISABLED" in the last row is a known state, which leaves the decision to the version
    // given as a string.
    const std::vector<Case> cases = {
        {R"({"provider_model_key":"k","display_name":"d","enabled":true,"capability_state":"X","version":1})",
         protocolFailure()},
        {R"({"id":"m","provider_model_key":"","display_name":"d","enabled":true,"capability_state":"X"})",
         protocolFailure()},
        {R"({"id":"m","provider_model_key":"k","enabled":true,"capability_state":"X"})", protocolFailure()},
        {R"({"id":"m","provider_model_key":"k","display_name":" ","enabled":"yes","capability_state":"X"})",
         protocolFailure()},
        {R"({"id":"m","provider_model_key":"k","display_name":"d","enabled":false,"capability_state":"verified"})",
         protocolFailure(kUnknownCapability)},
        {R"({"id":"m","provider_model_key":"k","display_name":"d","enabled":false,"capability_state":null})",
         protocolFailure()},
        {R"({"id":"m","provider_model_key":"k","display_name":"d","enabled":false,"capability_state":"DISABLED",)"
         R"("version":"2"})",
         protocolFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(failureOf([&] { parseAiServiceModel(json::parseObject(QByteArray(c.object))); }),
                  c.failure);
    }
}

TEST(AiServiceReaders, ListsNeedItemsOfObjects)
{
    // An empty items array is a valid empty list. An absent or wrongly typed items, or one element
    // that is not an object, fails the list as a whole.
    EXPECT_EQ(parseAiServiceModelItems(json::parseObject(itemsJson({modelJson("a"), modelJson("b")}))).size(),
              2);
    EXPECT_TRUE(parseAiServiceModelItems(json::parseObject(QByteArray(R"({"items":[]})"))).isEmpty());
    for (const char *body : {R"({})", R"({"items":null})", R"({"items":{}})", R"({"items":[1]})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(failureOf([&] { parseAiServiceModelItems(json::parseObject(QByteArray(body))); }),
                  protocolFailure());
    }
}

TEST(AiServiceReaders, BodiesMustBeUtf8JsonObjects)
{
    EXPECT_EQ(decodeAiServiceObject(QByteArray(R"({"a":"中"})")).size(), 1u);
    // The rows are an empty body, an array at the top level, plain text, a byte that is not valid
    // UTF-8, text after the object and a repeated key. The \xff row cannot be a raw string,
    // because escapes are not processed there.
    for (const QByteArray &body :
         {QByteArray(""), QByteArray("[]"), QByteArray("not json"), QByteArray("{\"a\":\"\xff\"}"),
          QByteArray("{\"a\":1} x"), QByteArray(R"({"a":1,"a":2})")}) {
        SCOPED_TRACE(body.toStdString());
        EXPECT_EQ(failureOf([&] { decodeAiServiceObject(body); }), protocolFailure());
    }
}

TEST(AiServiceReaders, RunsAndTheirErrors)
{
    // The kind decides whether the discovered count is read, so the same text can parse as a
    // verification run and fail as a discovery run.
    const auto run = [](const char *text, AiServiceRunKind kind) {
        return parseAiServiceRun(json::parseObject(QByteArray(text)), kind);
    };
    using RunKind = AiServiceRunKind;

    EXPECT_EQ(run(R"({"id":"r-1","connection_id":"c","status":"RUNNING"})", RunKind::verification),
              (AiServiceRun{"r-1", AiServiceRunStatus::running, std::nullopt, std::nullopt}));
    // The code inside error becomes errorCode. An error object without a code, as in the next
    // call, leaves it empty instead of failing.
    EXPECT_EQ(run(R"({"error":{"code":"AUTH"},"id":"r","connection_id":"c","status":"FAILED","result":"X",)"
                  R"("discovered_model_count":4})",
                  RunKind::modelDiscovery),
              (AiServiceRun{"r", AiServiceRunStatus::failed, 4, QStringLiteral("AUTH")}));
    EXPECT_EQ(run(R"({"error":{},"id":"r","connection_id":"c","status":"SUCCEEDED","result":null,)"
                  R"("discovered_model_count":0})",
                  RunKind::modelDiscovery)
                  .errorCode,
              std::nullopt);
    // A verification run does not read the count, whatever it holds.
    EXPECT_EQ(run(R"({"id":"r","connection_id":"c","status":"QUEUED","discovered_model_count":"x"})",
                  RunKind::verification)
                  .discoveredModelCount,
              std::nullopt);

    struct Case
    {
        const char *object;
        RunKind kind;
        AiFailure failure;
    };
    // The unknown status "running" wins over the numeric result, so status is read before result;
    // with the valid "RUNNING" the same result gives the generic failure. "NOPE" does not get its
    // message where connection_id is absent, so an earlier key decides there. A discovery run
    // needs its count as an integer, so leaving it out and writing 2.0 both fail.
    const std::vector<Case> cases = {
        {R"({"error":"AUTH","id":"r","connection_id":"c","status":"FAILED"})", RunKind::verification,
         protocolFailure()},
        {R"({"error":{"code":5},"id":"r","connection_id":"c","status":"FAILED"})", RunKind::verification,
         protocolFailure()},
        {R"({"error":"AUTH","status":"NOPE"})", RunKind::verification, protocolFailure()},
        {R"({"id":"r","status":"NOPE"})", RunKind::verification, protocolFailure()},
        {R"({"id":"r","connection_id":"c","status":"running","result":5})", RunKind::verification,
         protocolFailure(kUnknownRun)},
        {R"({"id":"r","connection_id":"c","status":"RUNNING","result":5})", RunKind::verification,
         protocolFailure()},
        {R"({"id":"r","connection_id":"c","status":"SUCCEEDED"})", RunKind::modelDiscovery,
         protocolFailure()},
        {R"({"id":"r","connection_id":"c","status":"SUCCEEDED","discovered_model_count":2.0})",
         RunKind::modelDiscovery, protocolFailure()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(failureOf([&] { run(c.object, c.kind); }), c.failure);
    }
}

TEST(AiServiceReaders, Preview)
{
    const auto preview = [](const char *text) {
        return parseAiServiceModelPreview(json::parseObject(QByteArray(text)));
    };
    const AiServiceModelPreview ok =
        preview(R"({"models":[{"provider_model_key":"gpt-x","display_name":"GPT X"}],)"
                R"("result":"SUCCEEDED","error":null})");
    EXPECT_TRUE(ok.succeeded());
    EXPECT_EQ(ok.models, (QList<AiServicePreviewModel>{{"gpt-x", "GPT X"}}));
    EXPECT_EQ(ok.errorCode, std::nullopt);
    // A FAILED result is a normal return value, not an exception: succeeded() is false and the
    // service's code is in errorCode.
    const AiServiceModelPreview failed =
        preview(R"({"models":[],"result":"FAILED","error":{"code":"AUTH_FAILED"}})");
    EXPECT_FALSE(failed.succeeded());
    EXPECT_EQ(failed.errorCode, QStringLiteral("AUTH_FAILED"));

    // One model without a display_name fails the whole preview rather than being left out. An
    // error may be null, but a string in its place or a code that is not a string is refused.
    for (const char *body :
         {R"({"result":"SUCCEEDED"})", R"({"models":[1],"result":"SUCCEEDED"})",
          R"({"models":[{"provider_model_key":"k"}],"result":"SUCCEEDED"})", R"({"models":[],"result":""})",
          R"({"models":[],"result":"FAILED","error":"AUTH"})",
          R"({"models":[],"result":"FAILED","error":{"code":false}})"}) {
        SCOPED_TRACE(body);
        EXPECT_EQ(failureOf([&] { preview(body); }), protocolFailure());
    }
}

} // namespace
} // namespace ovrel::test
