/*
 * Tests the outbox's value types without a store: field rules, mutations and their canonical JSON,
 * server problems and results, and the records and batches made from them. Constructors refuse bad
 * values with ArgumentError, while readers of JSON and stored rows report a broken form with
 * SyncFormatError and leave other rules to the constructors, so the type in an expected text shows
 * which layer refused. Refusals are checked through outcome, which turns a call into the text of
 * its failure or "ok". Several tables start from one valid value and change a single part per row,
 * so that part alone explains the result.
 */
#include "core/json.h"
#include "features/sync/canonical_json.h"
#include "features/sync/outbox_models.h"
#include "features/sync/outbox_store.h"
#include "features/sync/sync_text.h"
#include "outbox_fixture.h"

#include <QCryptographicHash>
#include <QTimeZone>
#include <boost/json.hpp>
#include <functional>
#include <gtest/gtest.h>

namespace ovrel::test {
namespace {

// "ArgumentError(name: message)", "SyncFormatError(message)", ... or "ok".
QString outcome(const std::function<void()> &action)
{
    try {
        action();
        return QStringLiteral("ok");
    } catch (...) {
        // std::current_exception gives the failure only while it is being handled, so it has to be
        // read inside this block.
        return describeFailure(std::current_exception());
    }
}

// The lambda delays the expression until outcome runs it inside its try block; evaluated as a
// plain argument, it would throw before outcome was entered. The cast to void discards the value.
// The macro ends in EXPECT_EQ without a semicolon, so a caller can still append a row's name with
// <<.
#define EXPECT_OUTCOME(expression, expected)                                                                 \
    EXPECT_EQ(outcome([&] { (void)(expression); }).toStdString(), std::string(expected))

// Fills in fixed, valid values around the operation and patch the caller chooses. It doesn't check
// that those two fit together: tests also need an UPDATE without a patch and a DELETE with one,
// which the constructor must refuse.
SyncMutation::Fields mutationFields(const QString &operation, bool withPatch)
{
    SyncMutation::Fields fields{.mutationId = "m1",
                                .resourceType = "PERSONA",
                                .resourceId = "p1",
                                .operation = operation,
                                .baseVersion = 3};
    if (withPatch)
        fields.patch = boost::json::object{{"pinned", true}};
    return fields;
}

TEST(SyncFieldRules, IdentifiersAndWireTokens)
{
    // 200 characters is the longest identifier, so this text passes and the same text with one
    // more character fails.
    const QString maxIdentifier(200, QLatin1Char('x'));
    // Both rules run over the same texts. A wire token starts with an upper-case letter, goes on
    // with upper-case letters, digits or underscores, and has at most 80 characters. An identifier
    // is freer, but refuses a NUL, which is what keeps keys that join identifiers with NUL
    // characters unambiguous. The last row ends in a line break: it would slip through a pattern
    // whose end anchor also matches before a final line break.
    const struct
    {
        QString text;
        bool identifier;
        bool token;
    } cases[] = {
        {"a", true, false},
        {maxIdentifier, true, false},
        {maxIdentifier + "x", false, false},
        {"", false, false},
        {QStringLiteral("a") + QChar(u'\0'), false, false},
        {QString::fromUtf8("账号\xF0\x9F\x98\x80"), true, false},
        {"PERSONA", true, true},
        {"A1_B", true, true},
        {"A", true, true},
        {"persona", true, false},
        {"1A", true, false},
        {"_A", true, false},
        {"A-B", true, false},
        {QString(80, QLatin1Char('A')), true, true},
        {QString(81, QLatin1Char('A')), true, false},
        {"UPDATE\n", true, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(isSyncIdentifier(c.text), c.identifier) << c.text.toStdString();
        EXPECT_EQ(isWireToken(c.text), c.token) << c.text.toStdString();
    }
    // The check functions put the given field name into the failure. A batch correlation id is
    // refused at 201 characters too, but under its own field name and with "Invalid key" as the
    // message.
    EXPECT_OUTCOME(checkSyncIdentifier("", "accountId"), "ArgumentError(accountId: Invalid identifier)");
    EXPECT_OUTCOME(checkBatchCorrelationId(maxIdentifier + "x"),
                   "ArgumentError(batchCorrelationId: Invalid key)");
    EXPECT_OUTCOME(checkWireToken("code", "code"), "ArgumentError(code: Invalid wire token)");
}

TEST(SyncMutation, ConstructorChecksFieldsInOrder)
{
    // Starts from a valid UPDATE for every case, so nothing but the change itself can cause the
    // refusal.
    auto with = [](auto change) {
        SyncMutation::Fields fields = mutationFields("UPDATE", true);
        change(fields);
        return fields;
    };
    // Two fields are wrong here and only the mutation id is reported: it is checked before the
    // resource type, and the first failure ends the construction.
    EXPECT_OUTCOME(SyncMutation(with([](auto &f) {
                       f.mutationId = "";
                       f.resourceType = "bad";
                   })),
                   "ArgumentError(mutationId: Invalid identifier)");
    EXPECT_OUTCOME(SyncMutation(with([](auto &f) { f.resourceType = "persona"; })),
                   "ArgumentError(resourceType: Invalid wire token)");
    EXPECT_OUTCOME(SyncMutation(with([](auto &f) { f.resourceId = QString(201, 'r'); })),
                   "ArgumentError(resourceId: Invalid identifier)");
    EXPECT_OUTCOME(SyncMutation(with([](auto &f) { f.operation = "Update"; })),
                   "ArgumentError(operation: Invalid wire token)");
    EXPECT_OUTCOME(SyncMutation(with([](auto &f) { f.baseVersion = 0; })),
                   "ArgumentError(baseVersion: Must be positive)");
    // The patch rule depends on the operation: UPDATE must have one, DELETE must not, and another
    // valid token such as ARCHIVE is accepted either way.
    EXPECT_OUTCOME(SyncMutation(mutationFields("UPDATE", false)),
                   "ArgumentError(patch: UPDATE requires a patch)");
    EXPECT_OUTCOME(SyncMutation(mutationFields("DELETE", true)),
                   "ArgumentError(patch: DELETE cannot include a patch)");
    EXPECT_OUTCOME(SyncMutation(mutationFields("DELETE", false)), "ok");
    EXPECT_OUTCOME(SyncMutation(mutationFields("ARCHIVE", true)), "ok");
    EXPECT_OUTCOME(SyncMutation(mutationFields("ARCHIVE", false)), "ok");
}

TEST(SyncMutation, JsonFormKeepsTheDocumentedKeyOrderAndTheCanonicalFormSortsIt)
{
    // One mutation has two JSON forms. toJson keeps a fixed key order that starts with
    // mutation_id, while the canonical payload sorts the keys, so that the same content gives the
    // same text and therefore the same fingerprint.
    const SyncMutation mutation(mutationFields("UPDATE", true));
    EXPECT_EQ(
        json::write(mutation.toJson()).toStdString(),
        R"({"mutation_id":"m1","resource_type":"PERSONA","resource_id":"p1","operation":"UPDATE","base_version":3,"patch":{"pinned":true}})");
    const QString canonical =
        R"({"base_version":3,"mutation_id":"m1","operation":"UPDATE","patch":{"pinned":true},"resource_id":"p1","resource_type":"PERSONA"})";
    EXPECT_EQ(mutation.canonicalPayload(), canonical);
    // Recomputes the fingerprint independently: it is the SHA-256 of the canonical text, hence the
    // 32 bytes below. A change to the canonical form would change the fingerprint of the same
    // mutation.
    EXPECT_EQ(mutation.requestFingerprint(),
              QCryptographicHash::hash(canonical.toUtf8(), QCryptographicHash::Sha256));
    EXPECT_EQ(mutation.requestFingerprint().size(), 32);
    // A missing patch leaves the key out instead of writing null. The canonical reader relies on
    // this difference when it refuses a DELETE with a null patch.
    EXPECT_FALSE(SyncMutation(mutationFields("DELETE", false)).toJson().contains("patch"));
    EXPECT_EQ(SyncMutation::fromCanonicalPayload(canonical), mutation);
}

TEST(SyncMutation, FromJsonReadsStrictly)
{
    const boost::json::object valid = SyncMutation(mutationFields("UPDATE", true)).toJson();
    // Works on a copy, so the valid object stays as it was for the rows that follow.
    auto changed = [&](const char *key, boost::json::value value) {
        boost::json::object object = valid;
        object[key] = std::move(value);
        return object;
    };
    auto without = [&](const char *key) {
        boost::json::object object = valid;
        object.erase(key);
        return object;
    };
    // Reading has two stages. A missing member or one of the wrong kind gives a SyncFormatError;
    // members that read well but break a field rule reach the constructor and give its
    // ArgumentError, as the lower-case type does. A null patch reads as no patch, so an UPDATE
    // with one fails in the constructor. base_version must be a JSON integer: 1.0 is refused
    // although its value is whole.
    const struct
    {
        const char *name;
        boost::json::object object;
        const char *expected;
    } cases[] = {
        {"valid", valid, "ok"},
        {"patch is read first", changed("patch", 1), "SyncFormatError(Mutation patch must be an object)"},
        {"null patch of an UPDATE", changed("patch", nullptr),
         "ArgumentError(patch: UPDATE requires a patch)"},
        {"missing mutation_id", without("mutation_id"), "SyncFormatError(Missing or invalid mutation_id)"},
        {"empty resource_type", changed("resource_type", ""),
         "SyncFormatError(Missing or invalid resource_type)"},
        {"numeric resource_id", changed("resource_id", 7), "SyncFormatError(Missing or invalid resource_id)"},
        {"missing operation", without("operation"), "SyncFormatError(Missing or invalid operation)"},
        {"base_version 0", changed("base_version", 0), "SyncFormatError(Missing or invalid base_version)"},
        {"base_version 1.0", changed("base_version", 1.0),
         "SyncFormatError(Missing or invalid base_version)"},
        {"base_version text", changed("base_version", "1"),
         "SyncFormatError(Missing or invalid base_version)"},
        {"a lower-case type", changed("resource_type", "persona"),
         "ArgumentError(resourceType: Invalid wire token)"},
    };
    for (const auto &c : cases)
        EXPECT_OUTCOME(SyncMutation::fromJson(c.object), c.expected) << c.name;
}

// A payload is accepted only if it equals, character for character, the one its own mutation would
// write. Being canonical JSON is not enough, since a text that differs from what is pushed would
// also have another fingerprint.
TEST(SyncMutation, FromCanonicalPayloadRefusesEveryOtherText)
{
    const QString canonical = SyncMutation(mutationFields("UPDATE", true)).canonicalPayload();
    QString spaced = canonical;
    // If this pattern were not found, the text would stay canonical, the row would report "ok" and
    // the test would fail, so the edit can't silently stop working. The same holds for the
    // replacements below.
    spaced.replace(R"("base_version":3)", R"("base_version": 3)");
    QString reordered = canonical;
    reordered.replace(R"({"base_version":3,"mutation_id":"m1",)", R"({"mutation_id":"m1","base_version":3,)");
    // Canonical JSON, but not the mutation's own payload: what it would push differs from the text.
    QString deleteWithNullPatch = SyncMutation(mutationFields("DELETE", false)).canonicalPayload();
    // The null patch reads as no patch, so the DELETE itself is valid, and the key stands in its
    // sorted place. What gives the text away is that the mutation's own payload has no patch key.
    deleteWithNullPatch.replace(R"("operation":"DELETE",)", R"("operation":"DELETE","patch":null,)");
    QString unknownKey = canonical;
    // "remark" sorts between "patch" and "resource_id", so the text is still canonical JSON and
    // the unknown key is the only reason to refuse it.
    unknownKey.replace(R"("resource_id":)", R"("remark":1,"resource_id":)");
    // The incomplete payload lacks four members but only resource_type is named: members are read
    // in a fixed order and the first missing one ends the reading. The array is refused for its
    // kind, although "[1]" is well-formed JSON.
    const struct
    {
        const char *name;
        QString text;
        const char *expected;
    } cases[] = {
        {"canonical", canonical, "ok"},
        {"a space after a colon", spaced, "SyncFormatError(Mutation payload is not canonical JSON)"},
        {"keys out of order", reordered, "SyncFormatError(Mutation payload is not canonical JSON)"},
        {"an array", "[1]", "SyncFormatError(Mutation payload must be an object)"},
        {"canonical but incomplete", R"({"mutation_id":"m1"})",
         "SyncFormatError(Missing or invalid resource_type)"},
        {"a null patch", deleteWithNullPatch, "SyncFormatError(Mutation payload is not canonical JSON)"},
        {"an unknown key", unknownKey, "SyncFormatError(Mutation payload is not canonical JSON)"},
    };
    for (const auto &c : cases)
        EXPECT_OUTCOME(SyncMutation::fromCanonicalPayload(c.text), c.expected) << c.name;
    // The text is cut off inside the object. Only the failure type is fixed here; the rest of the
    // message is left open.
    EXPECT_TRUE(
        outcome([] { SyncMutation::fromCanonicalPayload("{\"a\":"); }).startsWith("SyncFormatError("));
}

// The canonical form writes 1.0 as 1, so reading it back yields an integer where the patch held a
// double. Equality therefore has to go by numeric value, nested arrays included, or a mutation
// would differ from its own stored copy.
TEST(SyncMutation, WholeDoublesSurviveTheCanonicalPayloadThatWritesThemAsIntegers)
{
    SyncMutation::Fields fields = mutationFields("UPDATE", false);
    fields.patch = boost::json::object{
        {"ratio", 1.0}, {"big", 720575940379279.0}, {"list", boost::json::array{2.0, 3}}, {"name", "Lin"}};
    const SyncMutation mutation(fields);
    // The double holds 720575940379279 exactly, so no digit is lost and no fraction or exponent
    // appears in the text.
    EXPECT_TRUE(mutation.canonicalPayload().contains(R"("big":720575940379279)"));
    EXPECT_EQ(SyncMutation::fromCanonicalPayload(mutation.canonicalPayload()), mutation);

    // Another value is another patch.
    fields.patch = boost::json::object{
        {"ratio", 1.5}, {"big", 720575940379279.0}, {"list", boost::json::array{2.0, 3}}, {"name", "Lin"}};
    // Only the ratio differs, 1.5 against 1.0: treating whole doubles and integers alike must not
    // make different numbers equal.
    EXPECT_FALSE(SyncMutation(fields) == mutation);
}

TEST(SyncMutation, TextsWithLoneSurrogatesSurviveTheCanonicalPayload)
{
    QString resourceId = QStringLiteral("p");
    resourceId.append(QChar(0xD83D));
    SyncMutation::Fields fields = mutationFields("UPDATE", false);
    fields.resourceId = resourceId;
    // The three bytes ED A0 BD are the same lone surrogate in WTF-8, the form JSON strings hold it
    // in here. The number is 2^60 as a double, which is accepted although it lies far above the
    // safe range that limits JSON integers.
    fields.patch = boost::json::object{{"title", "\xED\xA0\xBD"}, {"big", 1152921504606846976.0}};
    const SyncMutation mutation(fields);
    EXPECT_TRUE(mutation.canonicalPayload().contains(R"("resource_id":"p\ud83d")"));
    const SyncMutation decoded = SyncMutation::fromCanonicalPayload(mutation.canonicalPayload());
    EXPECT_EQ(decoded.resourceId(), resourceId);
    // Compares the payloads, not just the fields: if a second writing changed a character, the
    // fingerprint taken from the text would change with it.
    EXPECT_EQ(decoded.canonicalPayload(), mutation.canonicalPayload());
    // The bytes a record stores are exactly its text's.
    const OutboxRecord record =
        OutboxRecord::pending({.accountId = accountA,
                               .deviceId = deviceA,
                               .batchCorrelationId = "b1",
                               .mutation = mutation,
                               .createdAt = QDateTime::fromSecsSinceEpoch(1000, Qt::UTC)});
    // The record offers its payload as text and as bytes. Both must describe the same characters,
    // because restoring a record may start from either one.
    EXPECT_EQ(record.canonicalPayloadWtf8(), toWtf8(record.canonicalPayload()));
    EXPECT_EQ(record.mutation(), mutation);
}

TEST(PublicSyncProblem, ChecksAndReads)
{
    auto problem = [](int status, QString code, QString title) {
        return PublicSyncProblem({.status = status, .code = code, .title = title, .retryable = true});
    };
    // The status runs from 400 to 599: 399 and 600 lie one step outside, and both ends pass. A
    // title may have up to 200 characters, so 201 is refused.
    EXPECT_OUTCOME(problem(399, "X", "t"), "ArgumentError(status: Must be an HTTP error)");
    EXPECT_OUTCOME(problem(600, "X", "t"), "ArgumentError(status: Must be an HTTP error)");
    EXPECT_OUTCOME(problem(400, "X", "t"), "ok");
    EXPECT_OUTCOME(problem(599, "X", QString(200, 't')), "ok");
    EXPECT_OUTCOME(problem(409, "X", QString(201, 't')),
                   "ArgumentError(title: Must contain 1-200 characters)");
    EXPECT_OUTCOME(problem(409, "conflict", "t"), "ArgumentError(code: Invalid wire token)");

    const PublicSyncProblem valid = problem(409, "VERSION_CONFLICT", "版本冲突");
    EXPECT_EQ(json::write(valid.toJson()).toStdString(),
              R"({"status":409,"code":"VERSION_CONFLICT","title":"版本冲突","retryable":true})");
    EXPECT_EQ(PublicSyncProblem::fromJson(valid.toJson()), valid);
    auto changed = [&](const char *key, boost::json::value value) {
        boost::json::object object = valid.toJson();
        object[key] = std::move(value);
        return object;
    };
    // The reader checks the status range itself, so 600 is a SyncFormatError here while the
    // constructor called directly gives an ArgumentError. The form of a code and the length of a
    // title are left to the constructor, which is why the last two rows show its ArgumentError.
    const struct
    {
        const char *name;
        boost::json::object object;
        const char *expected;
    } cases[] = {
        {"status 600", changed("status", 600), "SyncFormatError(Missing or invalid status)"},
        {"status text", changed("status", "409"), "SyncFormatError(Missing or invalid status)"},
        {"empty code", changed("code", ""), "SyncFormatError(Missing or invalid code)"},
        {"numeric title", changed("title", 1), "SyncFormatError(Missing or invalid title)"},
        {"retryable text", changed("retryable", "yes"), "SyncFormatError(Missing or invalid retryable)"},
        {"lower-case code", changed("code", "conflict"), "ArgumentError(code: Invalid wire token)"},
        {"long title", changed("title", boost::json::string(std::string(201, 't'))),
         "ArgumentError(title: Must contain 1-200 characters)"},
    };
    for (const auto &c : cases)
        EXPECT_OUTCOME(PublicSyncProblem::fromJson(c.object), c.expected) << c.name;
}

// A conflict without a problem and a success with one are both refused, so code that handles a
// failed result can rely on its problem being there.
TEST(SyncMutationResult, AProblemExactlyForFailures)
{
    const PublicSyncProblem problem({.status = 422, .code = "INVALID", .title = "无效", .retryable = false});
    auto result = [&](SyncMutationResultStatus status, std::optional<PublicSyncProblem> error,
                      std::optional<qint64> version = std::nullopt) {
        return SyncMutationResult({.mutationId = "m1",
                                   .status = status,
                                   .resourceId = "p1",
                                   .resultVersion = version,
                                   .error = error});
    };
    EXPECT_OUTCOME(result(SyncMutationResultStatus::conflict, std::nullopt),
                   "ArgumentError(error: Failure requires a problem)");
    EXPECT_OUTCOME(result(SyncMutationResultStatus::applied, problem),
                   "ArgumentError(error: Success cannot have a problem)");
    EXPECT_OUTCOME(result(SyncMutationResultStatus::rejected, problem), "ok");
    // A result version may be absent, but when given it has to be at least 1.
    EXPECT_OUTCOME(result(SyncMutationResultStatus::replayed, std::nullopt, 0),
                   "ArgumentError(resultVersion: Must be positive)");
    // Both ids are empty and only the mutation id is reported, because it is checked first.
    EXPECT_OUTCOME(SyncMutationResult({.mutationId = "", .resourceId = ""}),
                   "ArgumentError(mutationId: Invalid identifier)");

    EXPECT_EQ(parseSyncMutationResultStatus("REPLAYED"), SyncMutationResultStatus::replayed);
    // Wire texts are matched with their case: "REPLAYED" is known, the lower-case "applied" is
    // not.
    EXPECT_OUTCOME(parseSyncMutationResultStatus("applied"),
                   "SyncFormatError(Unsupported mutation result: applied)");

    const SyncMutationResult one = result(SyncMutationResultStatus::applied, std::nullopt, 2);
    // A batch result holds 1 to 100 results, and its cursor 1 to 2048 characters; each bound is
    // tried on both sides or at its edge. The same result a hundred times over is accepted, so
    // this type doesn't look for duplicate mutation ids.
    EXPECT_OUTCOME(SyncMutationBatchResult({}, "c"), "ArgumentError(results: Invalid batch size)");
    EXPECT_OUTCOME(SyncMutationBatchResult(QList<SyncMutationResult>(101, one), "c"),
                   "ArgumentError(results: Invalid batch size)");
    EXPECT_OUTCOME(SyncMutationBatchResult(QList<SyncMutationResult>(100, one), QString(2048, 'c')), "ok");
    EXPECT_OUTCOME(SyncMutationBatchResult({one}, QString(2049, 'c')),
                   "ArgumentError(serverCursor: Must contain 1-2048 characters)");
    EXPECT_OUTCOME(SyncMutationBatchResult({one}, ""),
                   "ArgumentError(serverCursor: Must contain 1-2048 characters)");
}

TEST(OutboxSubmissionResult, DispositionFollowsTheResult)
{
    EXPECT_EQ(OutboxSubmissionResult::pending().disposition(), OutboxSubmissionDisposition::pending);
    // No server answer stands behind this outcome, so the result is empty and a caller has to test
    // it before reading it.
    EXPECT_FALSE(OutboxSubmissionResult::accountChanged().result());
    EXPECT_EQ(OutboxSubmissionResult::accountChanged().disposition(),
              OutboxSubmissionDisposition::accountChanged);
    const auto fromServer = OutboxSubmissionResult::fromServer(conflictResult("m1"));
    // For an answer from the server the disposition is taken from the result's status, and the
    // result itself is kept unchanged beside it.
    EXPECT_EQ(fromServer.disposition(), OutboxSubmissionDisposition::conflict);
    EXPECT_EQ(fromServer.result(), conflictResult("m1"));
    EXPECT_EQ(OutboxSubmissionResult::fromServer(appliedResult("m1", 2)).disposition(),
              OutboxSubmissionDisposition::applied);
}

TEST(OutboxState, WireTexts)
{
    EXPECT_EQ(parseOutboxState("ACKNOWLEDGED"), OutboxState::acknowledged);
    EXPECT_EQ(toWire(OutboxState::rejected), "REJECTED");
    // The state exists, but only in upper case: the reader doesn't fold case and names the refused
    // text in its message.
    EXPECT_OUTCOME(parseOutboxState("pending"), "SyncFormatError(Unsupported outbox state: pending)");
}

// Lays a record out as the row of a store in the middle of sending. Identity, payload and
// fingerprint are copied, while the sequence 5, the state and the attempt count 2 are fixed here,
// so a restored record differs from its source in these. The payload bytes are left unset, which
// makes restore work from the text.
OutboxRecord::StoredFields storedFields(const OutboxRecord &record)
{
    return {.localSequence = 5,
            .accountId = record.accountId(),
            .deviceId = record.deviceId(),
            .mutationId = record.mutationId(),
            .resourceType = record.resourceType(),
            .resourceId = record.resourceId(),
            .operation = record.operation(),
            .baseVersion = record.baseVersion(),
            .canonicalPayload = record.canonicalPayload(),
            .requestFingerprint = record.requestFingerprint(),
            .fingerprintVersion = 1,
            .batchCorrelationId = record.batchCorrelationId(),
            .state = OutboxState::sending,
            .attemptCount = 2,
            .createdAt = record.createdAt(),
            .updatedAt = record.updatedAt()};
}

TEST(OutboxRecord, PendingTakesEverythingFromTheMutation)
{
    // 08:00 at an offset of 3600 seconds is 07:00 UTC. The record has to convert it to UTC without
    // moving the instant, so the comparisons with this value below still hold.
    const QDateTime created = QDateTime(QDate(2026, 3, 1), QTime(8, 0), QTimeZone(3600));
    const SyncMutation mutation = updateMutation("m1", 4);
    const OutboxRecord record = OutboxRecord::pending({.accountId = accountA,
                                                       .deviceId = deviceA,
                                                       .batchCorrelationId = "b1",
                                                       .mutation = mutation,
                                                       .createdAt = created});
    // The local sequence is not known yet when a record is made, so it is empty and not 0, which
    // restore refuses as an invalid sequence.
    EXPECT_FALSE(record.localSequence());
    EXPECT_EQ(record.mutationId(), "m1");
    EXPECT_EQ(record.resourceId(), "r-m1");
    EXPECT_EQ(record.baseVersion(), 4);
    EXPECT_EQ(record.canonicalPayload(), mutation.canonicalPayload());
    EXPECT_EQ(record.requestFingerprint(), mutation.requestFingerprint());
    EXPECT_EQ(record.fingerprintVersion(), 1);
    EXPECT_EQ(record.state(), OutboxState::pending);
    EXPECT_EQ(record.attemptCount(), 0);
    EXPECT_FALSE(record.nextAttemptAt());
    EXPECT_EQ(record.createdAt().timeSpec(), Qt::UTC);
    EXPECT_EQ(record.createdAt(), created);
    EXPECT_EQ(record.updatedAt(), created);
    EXPECT_EQ(record.mutation(), mutation);

    EXPECT_OUTCOME(OutboxRecord::pending({.accountId = "",
                                          .deviceId = deviceA,
                                          .batchCorrelationId = "b1",
                                          .mutation = mutation,
                                          .createdAt = created}),
                   "ArgumentError(accountId: Invalid identifier)");
    EXPECT_OUTCOME(OutboxRecord::pending({.accountId = accountA,
                                          .deviceId = QString(201, 'd'),
                                          .batchCorrelationId = "b1",
                                          .mutation = mutation,
                                          .createdAt = created}),
                   "ArgumentError(deviceId: Invalid identifier)");
    EXPECT_OUTCOME(OutboxRecord::pending({.accountId = accountA,
                                          .deviceId = deviceA,
                                          .batchCorrelationId = "",
                                          .mutation = mutation,
                                          .createdAt = created}),
                   "ArgumentError(batchCorrelationId: Invalid key)");
    // 9007199254740992 is 2^53, one above the largest integer ECMAScript counts as safe. The
    // mutation can still be constructed, since the limit applies when the canonical payload is
    // written; pending needs that payload and is where the refusal appears.
    boost::json::object badPatch{{"n", std::int64_t{9007199254740992}}};
    const SyncMutation unwritable({.mutationId = "m2",
                                   .resourceType = "PERSONA",
                                   .resourceId = "r",
                                   .operation = "UPDATE",
                                   .baseVersion = 1,
                                   .patch = badPatch});
    EXPECT_OUTCOME(OutboxRecord::pending({.accountId = accountA,
                                          .deviceId = deviceA,
                                          .batchCorrelationId = "b1",
                                          .mutation = unwritable,
                                          .createdAt = created}),
                   "ArgumentError(value: JSON integers must be within the ECMAScript safe range)");
}

// A stored row is not taken at its word: the payload must be canonical, the columns must agree
// with it and the fingerprint must match it, or no record is made.
TEST(OutboxRecord, RestoreRechecksTheStoredRecord)
{
    const OutboxRecord record = pendingBatch("b1", {"m1"}).front();
    QByteArray flipped = record.requestFingerprint();
    // Flips the lowest bit of the last of the 32 bytes, so a comparison that stopped early would
    // miss it.
    flipped[31] = static_cast<char>(flipped[31] ^ 1);
    // The rows separate the checks from each other. A base version of 2 disagrees with the 1 in
    // the payload and is found by comparing the columns. Changing "Lin" to "Lim" leaves the
    // payload canonical and all columns matching, so only the fingerprint can find it. The added
    // space breaks the canonical form, and that is reported before the fingerprint.
    const struct
    {
        const char *name;
        std::function<void(OutboxRecord::StoredFields &)> change;
        const char *expected;
    } cases[] = {
        {"as stored", [](auto &) {}, "ok"},
        {"local sequence 0", [](auto &f) { f.localSequence = 0; },
         "SyncFormatError(Invalid local sequence: 0)"},
        {"an empty device id", [](auto &f) { f.deviceId = ""; },
         "ArgumentError(deviceId: Invalid identifier)"},
        {"a long batch id", [](auto &f) { f.batchCorrelationId = QString(201, 'b'); },
         "ArgumentError(batchCorrelationId: Invalid key)"},
        {"fingerprint version 2", [](auto &f) { f.fingerprintVersion = 2; },
         "SyncFormatError(Unsupported fingerprint version: 2)"},
        {"attempt count -1", [](auto &f) { f.attemptCount = -1; },
         "SyncFormatError(Invalid attempt count: -1)"},
        {"a payload with a space", [](auto &f) { f.canonicalPayload.replace(":1,", ": 1,"); },
         "SyncFormatError(Mutation payload is not canonical JSON)"},
        {"a column unlike the payload", [](auto &f) { f.baseVersion = 2; },
         "SyncFormatError(Outbox columns do not match payload)"},
        {"another resource type", [](auto &f) { f.resourceType = "CONVERSATION"; },
         "SyncFormatError(Outbox columns do not match payload)"},
        {"one byte of the fingerprint", [&](auto &f) { f.requestFingerprint = flipped; },
         "SyncFormatError(Outbox request fingerprint mismatch)"},
        {"a short fingerprint", [](auto &f) { f.requestFingerprint.chop(1); },
         "SyncFormatError(Outbox request fingerprint mismatch)"},
        {"the patch changed", [](auto &f) { f.canonicalPayload.replace("Lin", "Lim"); },
         "SyncFormatError(Outbox request fingerprint mismatch)"},
    };
    // Restored again after an earlier restore of the sound row, every change is still found: only
    // the very payload and fingerprint proven before are taken as proven.
    const OutboxRecord earlier = OutboxRecord::restore(storedFields(record));
    // Every row is restored four ways and expects the same text each time: passing an earlier
    // record must not change the outcome.
    for (const auto &c : cases) {
        OutboxRecord::StoredFields fields = storedFields(record);
        c.change(fields);
        EXPECT_OUTCOME(OutboxRecord::restore(fields), c.expected) << c.name;
        EXPECT_OUTCOME(OutboxRecord::restore(fields, earlier), c.expected) << c.name << ", restored before";
        // As the database reads a row: with the stored bytes the text was decoded from, which are
        // then what is checked and hashed.
        fields.canonicalPayloadWtf8 = toWtf8(fields.canonicalPayload);
        EXPECT_OUTCOME(OutboxRecord::restore(fields), c.expected) << c.name << ", from stored bytes";
        EXPECT_OUTCOME(OutboxRecord::restore(fields, earlier), c.expected)
            << c.name << ", from stored bytes, restored before";
    }
    // Both ways to restore must also give the same record, not merely succeed: state and sequence
    // from the row, mutation and bytes equal to the source.
    for (const OutboxRecord &restored : {earlier, OutboxRecord::restore(storedFields(record), earlier)}) {
        EXPECT_EQ(restored.localSequence(), 5);
        EXPECT_EQ(restored.state(), OutboxState::sending);
        EXPECT_EQ(restored.mutation(), record.mutation());
        EXPECT_EQ(restored.canonicalPayloadWtf8(), record.canonicalPayloadWtf8());
    }
    EXPECT_EQ(record.canonicalPayloadWtf8(), toWtf8(record.canonicalPayload()));
}

// Each transition returns a new record and leaves the old one alone, which is why pending and
// sending can be used again further down. A record is claimed, then either returned to pending or
// completed.
TEST(OutboxRecord, Transitions)
{
    const OutboxRecord pending = pendingBatch("b1", {"m1"}).front();
    const OutboxRecord sending = pending.markSending(at(2000));
    EXPECT_EQ(sending.state(), OutboxState::sending);
    // The attempt is counted on claiming, not on completion, so an attempt that ends without an
    // answer still counts.
    EXPECT_EQ(sending.attemptCount(), 1);
    EXPECT_EQ(sending.updatedAt(), at(2000));
    EXPECT_EQ(sending.createdAt(), pending.createdAt());

    // The first time is when the next attempt is due, the second is the time of the change.
    // Returning a record keeps its attempt count at 1.
    const OutboxRecord returned = sending.returnToPending(at(3000), at(2500));
    EXPECT_EQ(returned.state(), OutboxState::pending);
    EXPECT_EQ(returned.nextAttemptAt(), at(3000));
    EXPECT_EQ(returned.attemptCount(), 1);
    // Claiming keeps the old due time; only completion clears it, as the acknowledged record
    // shows.
    EXPECT_EQ(returned.markSending(at(3000)).nextAttemptAt(), at(3000));

    const OutboxRecord acknowledged =
        returned.markSending(at(3000)).complete(appliedResult("m1", 5), at(3100));
    EXPECT_EQ(acknowledged.state(), OutboxState::acknowledged);
    EXPECT_FALSE(acknowledged.nextAttemptAt());
    EXPECT_EQ(acknowledged.resultVersion(), 5);
    ASSERT_TRUE(acknowledged.currentResource());
    EXPECT_EQ(acknowledged.currentResource()->at("version"), 5);
    EXPECT_EQ(acknowledged.updatedAt(), at(3100));
    // at(1) lies before the time of the claim and is accepted: a transition checks the state, not
    // that time moves forward.
    EXPECT_EQ(sending.complete(conflictResult("m1"), at(1)).state(), OutboxState::conflict);
    EXPECT_EQ(sending.complete(conflictResult("m1"), at(1)).error()->code(), "VERSION_CONFLICT");

    EXPECT_OUTCOME(pending.complete(appliedResult("m1", 2), at(1)),
                   "SyncStateError(Illegal outbox transition PENDING -> ACKNOWLEDGED)");
    // Both the state and the identity are wrong here and the state is reported, so it is checked
    // first. The message names ACKNOWLEDGED as the target even for a conflict result.
    EXPECT_OUTCOME(pending.complete(conflictResult("other"), at(1)),
                   "SyncStateError(Illegal outbox transition PENDING -> ACKNOWLEDGED)");
    // An acknowledged record can't be claimed again, so a change the server has confirmed is not
    // sent twice.
    EXPECT_OUTCOME(acknowledged.markSending(at(1)),
                   "SyncStateError(Illegal outbox transition ACKNOWLEDGED -> SENDING)");
    // Only a SENDING record can be returned. One that is already pending is refused instead of
    // quietly getting a new due time.
    EXPECT_OUTCOME(pending.returnToPending(std::nullopt, at(1)),
                   "SyncStateError(Illegal outbox transition PENDING -> PENDING)");
    // The state fits this time, so the result's mutation id is compared and one meant for "m2"
    // can't complete "m1".
    EXPECT_OUTCOME(sending.complete(appliedResult("m2", 2), at(1)),
                   "SyncStateError(Mutation result identity does not match outbox record)");
}

TEST(OutboxBatch, OneSendingPartition)
{
    const QList<OutboxRecord> pending = pendingBatch("b1", {"m1", "m2"});
    const OutboxRecord first = pending[0].markSending(at(1));
    const OutboxRecord second = pending[1].markSending(at(1));
    const OutboxBatch batch({first, second});
    EXPECT_EQ(batch.accountId(), accountA);
    EXPECT_EQ(batch.deviceId(), deviceA);
    EXPECT_EQ(batch.batchCorrelationId(), "b1");
    ASSERT_EQ(batch.mutations().size(), 2);
    // The mutations come in the order of the records, so a position in one list matches the same
    // position in the other.
    EXPECT_EQ(batch.mutations()[1].mutationId(), "m2");

    const OutboxRecord otherBatch = pendingBatch("b2", {"m3"}).front().markSending(at(1));
    // Shares the batch id "b1" with the first record and differs only in the device, so comparing
    // batch ids alone would let it through.
    const OutboxRecord otherDevice = pendingBatch("b1", {"m3"}, accountA, deviceB).front().markSending(at(1));
    // The name before the colon is empty because the rule concerns the records together, not one
    // argument.
    const char *partition = "ArgumentError(: An outbox batch must share one sending partition)";
    EXPECT_OUTCOME(OutboxBatch({}), "ArgumentError(records: Invalid batch size)");
    // The same claimed record 101 times shares one partition, so only the size can be the reason
    // for the refusal.
    EXPECT_OUTCOME(OutboxBatch(QList<OutboxRecord>(101, first)),
                   "ArgumentError(records: Invalid batch size)");
    // Account, device and batch id all agree here; the record is refused because it is still
    // PENDING.
    EXPECT_OUTCOME(OutboxBatch({first, pending[1]}), partition);
    EXPECT_OUTCOME(OutboxBatch({first, otherBatch}), partition);
    EXPECT_OUTCOME(OutboxBatch({first, otherDevice}), partition);
}

TEST(OutboxStoreException, TextForm)
{
    // Without a detail the text ends after the kind, with no comma left over.
    EXPECT_EQ(OutboxStoreException(OutboxStoreFailureKind::closed).toString(),
              "OutboxStoreException(OutboxStoreFailureKind.closed)");
    const OutboxStoreException corrupt(OutboxStoreFailureKind::corruption,
                                       QStringLiteral("Invalid error_json"));
    EXPECT_EQ(corrupt.toString(),
              "OutboxStoreException(OutboxStoreFailureKind.corruption, Invalid error_json)");
    // what() returns a C string, so the characters have to be compared; EXPECT_EQ would compare
    // the two addresses.
    EXPECT_STREQ(corrupt.what(),
                 "OutboxStoreException(OutboxStoreFailureKind.corruption, Invalid error_json)");
}

} // namespace
} // namespace ovrel::test
