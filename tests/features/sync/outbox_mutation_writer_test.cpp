/*
 * Drives the outbox writer against a sync coordinator and a scripted transport, checking what a
 * conversation or persona edit pushes, what the caller gets back and what stays in the store. A
 * test usually starts and settles the coordinator, queues a reply in the transport's applyScript,
 * runs an update, then reads the recorded pushes. The fixture shares its clock, account and device
 * provider with the writer, so a test can change them while a write is under way. The checks on a
 * persona sent by the service call the static parser directly and need no coordinator.
 */
#include "core/json.h"
#include "features/sync/canonical_json.h"
#include "features/sync/outbox_mutation_writer.h"
#include "sync_coordinator_fixture.h"

namespace ovrel::test {
namespace {

using namespace std::chrono_literals;

// Must equal the current_version id in personaResource(). It has to be a UUID, since the parser
// turns down an id such as "v-1".
const QString kVersionId = QStringLiteral("6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab");

// This installation's identity, made to wait when a test says.
class Devices final : public DeviceDescriptorProvider
{
public:
    // The call is counted before the wait, so a test can see that a lookup began even while it is
    // held at the gate.
    QCoro::Task<DeviceDescriptor> resolve() override
    {
        ++calls;
        if (gate)
            co_await gate->wait();
        co_return DeviceDescriptor{kDevice, AuthClientPlatform::windows, QStringLiteral("Windows 电脑"),
                                   QStringLiteral("0.1.0")};
    }
    int calls = 0;
    // Not owned. A test that points this at a local Gate must replace or clear it before the next
    // resolve() once that Gate is gone.
    Gate *gate = nullptr;
};

// The starting point for each update. Its version 3 is the base version the mutation must carry,
// and the version expected back is 4.
Conversation conversation()
{
    Conversation c;
    c.id = QStringLiteral("conv-1");
    c.personaId = QStringLiteral("p-1");
    c.personaVersionId = QStringLiteral("pv-1");
    c.title = QStringLiteral("夜谈");
    c.status = ConversationStatus::active;
    c.pinned = false;
    c.activeBranchId = QStringLiteral("br-1");
    c.version = 3;
    c.createdAt = QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC);
    c.updatedAt = QDateTime(QDate(2026, 12, 2), QTime(8, 0), Qt::UTC);
    return c;
}

// Version 4 with version id "pv-1" differs on purpose from personaResource(), which has version 5
// and another version id, so a test can tell which of the two personas it got back.
Persona persona()
{
    PersonaContent content;
    content.name = QStringLiteral("星");
    return Persona{QStringLiteral("p-1"), PersonaVersion{QStringLiteral("pv-1"), content}, 4,
                   QDateTime(QDate(2026, 12, 1), QTime(8, 0), Qt::UTC)};
}

// A resource the parser accepts, with details that show how it reads: a name padded with spaces,
// an empty description beside null fields, and an update time with fractions and a +08:00 offset.
boost::json::object personaResource()
{
    return json::parseObject(
        R"({"id":"p-1","version":5,"status":"ACTIVE","avatar_attachment_id":null,)"
        R"("created_at":"2026-12-01T08:00:00Z","updated_at":"2026-12-15T04:00:00.250+08:00",)"
        R"("current_version":{"id":"6f1c2d3e-4b5a-4c6d-8e7f-0123456789ab","persona_id":"p-1","source_type":"MANUAL",)"
        R"("content_hash":"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef","revision":2,)"
        R"("created_at":"2026-12-15T04:00:00Z","content":{"name":" 星 ","description":"","personality":null,)"
        R"("speaking_style":"温柔","relationship":null,"worldview":null,"boundaries":null,"initial_scene":null,)"
        R"("visual_appearance":null}}})");
}

// The defaults agree with personaResource(), so a test that passes one different argument, or
// edits one field of the resource, breaks just that one thing.
SyncMutationResult appliedPersona(const QString &mutationId, std::optional<boost::json::object> resource,
                                  std::optional<qint64> version = 5,
                                  const QString &resourceId = QStringLiteral("p-1"))
{
    return SyncMutationResult(
        {mutationId, SyncMutationResultStatus::applied, resourceId, version, std::move(resource)});
}

// Turns the end of a finished write into text: "ok", the writer's own message, or "other: " plus
// the text of a different exception. The prefix keeps an error passed through from elsewhere from
// being taken for the writer's own. Callers wait for done first.
template <typename T> QString writeFailureOf(const Observed<T> &observed)
{
    try {
        observed.get();
    } catch (const OutboxMutationWriteException &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QStringLiteral("other: ") + QString::fromUtf8(error.what());
    }
    return QStringLiteral("ok");
}

class OutboxMutationWriterTest : public SyncCoordinatorTest
{
protected:
    // Builds the writer on first use and returns the same one afterwards. The account is read
    // through a lambda, not copied, so a later change to the account member reaches a writer that
    // already exists.
    OutboxMutationWriter &writer()
    {
        if (!m_writer) {
            OutboxMutationWriterOptions options;
            options.deviceDescriptors = devices;
            options.newId = [this] {
                // Pads the counter to twelve decimal digits, so the first id ends in 000000000001
                // and the ids are predictable yet still shaped like UUIDs.
                return QStringLiteral("00000000-0000-4000-8000-%1").arg(++ids, 12, 10, QChar('0'));
            };
            options.clock = clock;
            m_writer = std::make_unique<OutboxMutationWriter>(
                &sync(), [this] { return account; }, std::move(options));
        }
        return *m_writer;
    }

    // No value means signed out.
    std::optional<QString> account = kAccount;
    std::shared_ptr<Devices> devices = std::make_shared<Devices>();
    int ids = 0;

private:
    // Declared last so it is destroyed first: its callbacks capture this and read ids and account,
    // and it holds a pointer to the fixture's coordinator.
    std::unique_ptr<OutboxMutationWriter> m_writer;
};

TEST_F(OutboxMutationWriterTest, ConversationUpdates)
{
    startAndSettle();
    struct Case
    {
        const char *what;
        // An absent field means "leave alone", which is different from a field given with its
        // current value.
        ConversationUpdate update;
        const char *patch; // canonical; none: nothing is stored
        // From here to branch: what the returned conversation must hold, not what is sent.
        bool pinned;
        ConversationStatus status;
        const char *branch;
        bool rejected = false;
    };
    using S = ConversationStatus;
    // The empty update comes first, so no earlier case can have left something in the store it
    // expects to be empty. "pinned false" and "active and a branch" repeat values the conversation
    // already has, and these must still appear in the patch. Keys in the expected patches are in
    // sorted order, as canonicalJson writes them.
    const std::vector<Case> cases = {
        {"nothing given", {}, nullptr, false, S::active, "br-1"},
        {"pinned false", {false}, R"({"pinned":false})", false, S::active, "br-1"},
        {"pinned true", {true}, R"({"pinned":true})", true, S::active, "br-1"},
        {"archived", {std::nullopt, S::archived}, R"({"status":"ARCHIVED"})", false, S::archived, "br-1"},
        {"active and a branch",
         {std::nullopt, S::active, QStringLiteral("br-2")},
         R"({"active_branch_id":"br-2","status":"ACTIVE"})",
         false,
         S::active,
         "br-2"},
        {"all three, rejected",
         {true, S::archived, QStringLiteral("br-9")},
         R"({"active_branch_id":"br-9","pinned":true,"status":"ARCHIVED"})",
         true,
         S::archived,
         "br-9",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The transport keeps the pushes of earlier cases, so each case compares against the count
        // at its own start.
        const auto pushed = transport->pushes.size();
        if (c.rejected) {
            // The reply has to echo the mutation's own id and resource id. A rejection carries a
            // problem in place of a version and resource.
            transport->applyScript.push_back([](const ApplyMutationsRequest &request) {
                const SyncMutation &m = request.mutations[0];
                return SyncMutationBatchResult(
                    {SyncMutationResult(
                        {m.mutationId(), SyncMutationResultStatus::rejected, m.resourceId(), std::nullopt,
                         std::nullopt,
                         PublicSyncProblem({422, "PATCH_INVALID", QStringLiteral("无效"), false})})},
                    QStringLiteral("c"));
            });
        }
        // Gives each case its own time, so a stale updatedAt from the conversation handed in or
        // from an earlier case would show.
        clock->advance(1000);
        const Conversation changed = run(writer().updateConversation(conversation(), c.update));
        if (!c.patch) {
            EXPECT_EQ(changed, conversation());
            EXPECT_EQ(transport->pushes.size(), pushed);
            EXPECT_EQ(describeStored(), QString());
            continue;
        }
        // An assertion rather than an expectation, because the next line takes the last push and
        // must not run on an empty list.
        ASSERT_EQ(transport->pushes.size(), pushed + 1);
        const SyncMutation &sent = transport->pushes.last().mutations[0];
        EXPECT_EQ(sent.resourceType(), QStringLiteral("CONVERSATION"));
        EXPECT_EQ(sent.resourceId(), QStringLiteral("conv-1"));
        EXPECT_EQ(sent.operation(), QStringLiteral("UPDATE"));
        // The version the caller handed in, not the raised one that is returned.
        EXPECT_EQ(sent.baseVersion(), 3);
        ASSERT_TRUE(sent.patch());
        EXPECT_EQ(canonicalJson(*sent.patch()), QString::fromUtf8(c.patch));

        // The result is built from the conversation handed in plus the update: version 3 becomes 4
        // and the time comes from the writer's clock. The rejected case expects the same, so the
        // service's verdict does not alter what the caller receives.
        Conversation expected = conversation();
        expected.pinned = c.pinned;
        expected.status = c.status;
        expected.activeBranchId = QString::fromUtf8(c.branch);
        expected.version = 4;
        expected.updatedAt = clock->now();
        EXPECT_EQ(changed, expected);
        // Lets the coordinator finish with this case, so that a late push is not counted against
        // the next one.
        settle();
    }
}

// The same edit meets three outcomes: applied returns the service's persona, while conflict and
// pending return the one handed in. None of them throws.
TEST_F(OutboxMutationWriterTest, PersonaUpdatesGiveTheServicesPersonaOrTheOneHandedIn)
{
    startAndSettle();
    PersonaContent content;
    // The spaces around both texts are there to be trimmed before sending, as the patch check
    // below shows.
    content.name = QStringLiteral("  新名字 ");
    content.worldview = QStringLiteral(" 海边小镇 ");

    transport->applyScript.push_back([](const ApplyMutationsRequest &request) {
        return SyncMutationBatchResult({appliedPersona(request.mutations[0].mutationId(), personaResource())},
                                       QStringLiteral("c"));
    });
    const PersonaMutationWriteResult applied = run(writer().updatePersonaContent(persona(), content));
    EXPECT_EQ(applied.disposition, PersonaMutationWriteDisposition::applied);
    EXPECT_EQ(applied.problem, std::nullopt);
    // Version 5 and the new version id can only come from the reply, since the persona handed in
    // has 4 and "pv-1".
    EXPECT_EQ(applied.persona.version, 5);
    EXPECT_EQ(applied.persona.currentVersion.id, kVersionId);
    const SyncMutation &sent = transport->pushes.last().mutations[0];
    EXPECT_EQ(sent.resourceType(), QStringLiteral("PERSONA"));
    EXPECT_EQ(sent.baseVersion(), 4);
    // The whole content is sent, with unset fields as explicit nulls, rather than just the two
    // fields that were filled in.
    EXPECT_EQ(
        canonicalJson(*sent.patch()),
        QStringLiteral(R"({"content":{"boundaries":null,"description":null,"initial_scene":null,)"
                       R"("name":"新名字","personality":null,"relationship":null,"speaking_style":null,)"
                       R"("visual_appearance":null,"worldview":"海边小镇"}})"));

    const PublicSyncProblem problem({409, "VERSION_CONFLICT", QStringLiteral("版本冲突"), false});
    transport->applyScript.push_back([problem](const ApplyMutationsRequest &request) {
        const SyncMutation &m = request.mutations[0];
        return SyncMutationBatchResult(
            {SyncMutationResult({m.mutationId(), SyncMutationResultStatus::conflict, m.resourceId(),
                                 std::nullopt, std::nullopt, problem})},
            QStringLiteral("c"));
    });
    const PersonaMutationWriteResult conflict = run(writer().updatePersonaContent(persona(), content));
    EXPECT_EQ(conflict.disposition, PersonaMutationWriteDisposition::conflict);
    EXPECT_EQ(conflict.persona, persona());
    EXPECT_EQ(conflict.problem, problem);

    // The service out of reach: queued, the persona as handed in. The push fails rather than the
    // status read: a rerun of the conflict's run may still be reading the status.
    transport->applyScript.push_back([](const ApplyMutationsRequest &) -> SyncMutationBatchResult {
        // The lambda names its return type because a body that only throws would otherwise be
        // deduced as returning void.
        throw SyncTransportException(SyncFailureKind::connectivity);
    });
    const PersonaMutationWriteResult pending = run(writer().updatePersonaContent(persona(), content));
    EXPECT_EQ(pending.disposition, PersonaMutationWriteDisposition::pending);
    EXPECT_EQ(pending.persona, persona());
    EXPECT_EQ(pending.problem, std::nullopt);
    // Only the end of the text is compared, so whatever is listed before the pending entry does
    // not matter.
    EXPECT_TRUE(describeStored().endsWith(QStringLiteral("PENDING a1")));
}

// Each case spoils one thing in a valid resource and names the exact message expected, so a check
// that fires for the wrong reason fails the test too.
TEST_F(OutboxMutationWriterTest, AuthoritativePersonaChecks)
{
    // A well-formed UUID, so the case that reuses it as the version id fails because the two are
    // equal and not because of its form.
    const QString mutationId = QStringLiteral("00000000-0000-4000-8000-000000000001");
    using Edit = std::function<void(boost::json::object &)>;
    // The reference return type is needed: without it the lambda would return a copy and the edits
    // would be lost.
    const auto version = [](boost::json::object &r) -> boost::json::object & {
        return r["current_version"].as_object();
    };
    const auto content = [version](boost::json::object &r) -> boost::json::object & {
        return version(r)["content"].as_object();
    };
    struct Case
    {
        const char *what;
        Edit edit;
        const char *message;
    };
    // Numbers must be stored as integers: 5.0 is refused although it equals the expected 5.
    // Version 6 is valid in itself but disagrees with the 5 reported by the mutation result. The
    // avatar key may be null or a text, but it may not be left out.
    const std::vector<Case> cases = {
        {"valid", [](auto &) {}, "ok"},
        {"avatar id a text", [](auto &r) { r["avatar_attachment_id"] = "att-1"; }, "ok"},
        {"id missing", [](auto &r) { r.erase("id"); }, "Invalid Persona field: id"},
        {"version 0", [](auto &r) { r["version"] = 0; }, "Invalid Persona field: version"},
        {"version a double", [](auto &r) { r["version"] = 5.0; }, "Invalid Persona field: version"},
        {"another persona", [](auto &r) { r["id"] = "p-2"; },
         "Authoritative Persona identity or version does not match the mutation"},
        {"another version", [](auto &r) { r["version"] = 6; },
         "Authoritative Persona identity or version does not match the mutation"},
        {"avatar key missing", [](auto &r) { r.erase("avatar_attachment_id"); },
         "Authoritative Persona response is missing avatar metadata"},
        {"avatar a number", [](auto &r) { r["avatar_attachment_id"] = 3; },
         "Invalid Persona field: avatar_attachment_id"},
        {"current version not an object", [](auto &r) { r["current_version"] = "v"; },
         "Invalid Persona field: current_version"},
        {"version id not a UUID", [version](auto &r) { version(r)["id"] = "v-1"; },
         "Authoritative Persona version identity is invalid"},
        {"version id equals the mutation id",
         [version, mutationId](auto &r) { version(r)["id"] = json::fromQString(mutationId); },
         "Authoritative Persona version identity is invalid"},
        {"version of another persona", [version](auto &r) { version(r)["persona_id"] = "p-2"; },
         "Authoritative Persona version identity is invalid"},
        {"source type missing", [version](auto &r) { version(r).erase("source_type"); },
         "Invalid Persona field: source_type"},
        {"upper-case hash",
         [version](auto &r) {
             // Still 64 hexadecimal digits, so only the letter case is wrong.
             version(r)["content_hash"] = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
         },
         "Authoritative Persona content hash is invalid"},
        {"short hash", [version](auto &r) { version(r)["content_hash"] = "0123"; },
         "Authoritative Persona content hash is invalid"},
        {"content not an object", [version](auto &r) { version(r)["content"] = nullptr; },
         "Invalid Persona field: content"},
        {"unknown status", [](auto &r) { r["status"] = "DELETED"; },
         "Authoritative Persona status is invalid"},
        {"revision 0", [version](auto &r) { version(r)["revision"] = 0; }, "Invalid Persona field: revision"},
        {"empty name", [content](auto &r) { content(r)["name"] = ""; }, "Invalid Persona field: name"},
        {"description a number", [content](auto &r) { content(r)["description"] = 1; },
         "Invalid Persona field: description"},
        {"worldview missing", [content](auto &r) { content(r).erase("worldview"); },
         "Invalid Persona field: worldview"},
        {"version time unreadable", [version](auto &r) { version(r)["created_at"] = "yesterday"; },
         "Invalid Persona field: created_at"},
        {"update time missing", [](auto &r) { r.erase("updated_at"); }, "Invalid Persona field: updated_at"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh resource per case, so edits do not pile up.
        boost::json::object resource = personaResource();
        c.edit(resource);
        QString outcome = QStringLiteral("ok");
        try {
            OutboxMutationWriter::parseAuthoritativePersona(appliedPersona(mutationId, resource),
                                                            QStringLiteral("p-1"), mutationId);
        } catch (const OutboxMutationWriteException &error) {
            outcome = error.message();
        }
        EXPECT_EQ(outcome, QString::fromUtf8(c.message));
    }

    // What the result itself must carry.
    const auto failureOf = [&](const SyncMutationResult &result) {
        try {
            OutboxMutationWriter::parseAuthoritativePersona(result, QStringLiteral("p-1"), mutationId);
        } catch (const OutboxMutationWriteException &error) {
            return error.message();
        }
        return QStringLiteral("ok");
    };
    EXPECT_EQ(failureOf(appliedPersona(mutationId, std::nullopt)),
              QStringLiteral("Authoritative Persona response is missing resource data"));
    EXPECT_EQ(failureOf(appliedPersona(mutationId, personaResource(), std::nullopt)),
              QStringLiteral("Authoritative Persona response is missing resource data"));
    EXPECT_EQ(failureOf(appliedPersona(mutationId, personaResource(), 5, QStringLiteral("p-2"))),
              QStringLiteral("Authoritative Persona identity or version does not match the mutation"));

    const Persona read = OutboxMutationWriter::parseAuthoritativePersona(
        appliedPersona(mutationId, personaResource()), QStringLiteral("p-1"), mutationId);
    // Fields that are null in the resource stay unset here, unlike the description, which is
    // present but empty.
    PersonaContent expected;
    expected.name = QStringLiteral(" 星 "); // as sent, untrimmed
    expected.description = QString();       // an empty text stays empty
    expected.speakingStyle = QStringLiteral("温柔");
    // The time is the persona's updated_at in UTC: 04:00:00.250 on the 15th at +08:00 is
    // 20:00:00.250 on the 14th. The extra parentheses keep the macro from splitting its arguments
    // at the commas inside the braces.
    EXPECT_EQ(read, (Persona{QStringLiteral("p-1"), PersonaVersion{kVersionId, expected}, 5,
                             QDateTime(QDate(2026, 12, 14), QTime(20, 0, 0, 250), Qt::UTC)}));
}

// The account is checked when a write starts and again once the device descriptor has arrived,
// because it can change during that wait.
TEST_F(OutboxMutationWriterTest, NothingIsStoredWithoutTheSameAccountThroughout)
{
    startAndSettle();
    account.reset();
    auto signedOut = start(writer().updatePersonaContent(persona(), persona().currentVersion.content));
    ASSERT_TRUE(waitUntil([&] { return signedOut->done; }));
    EXPECT_EQ(writeFailureOf(*signedOut), QStringLiteral("登录状态已失效，无法安全保存修改。"));
    // A signed-out write fails before the device is even asked for.
    EXPECT_EQ(devices->calls, 0);

    // Switching to another account and signing out midway both end in the same message.
    for (const std::optional<QString> &switchedTo :
         {std::optional(kOtherAccount), std::optional<QString>()}) {
        account = kAccount;
        Gate resolving;
        devices->gate = &resolving;
        auto switched = start(writer().updateConversation(conversation(), {true}));
        // Once the write is held at the gate it has passed the first account check, so the change
        // below can only be caught by the later one.
        ASSERT_TRUE(waitUntil([&] { return resolving.waiting() == 1; }));
        account = switchedTo;
        resolving.open();
        ASSERT_TRUE(waitUntil([&] { return switched->done; }));
        EXPECT_EQ(writeFailureOf(*switched), QStringLiteral("登录账号已切换，请重新操作。"));
    }
    settle();
    // Covers the whole test so far: neither the signed-out write nor the two switched ones pushed
    // anything, and both accounts' stores are empty.
    EXPECT_TRUE(transport->pushes.isEmpty());
    EXPECT_EQ(describeStored(), QString());
    EXPECT_EQ(describeStored(kOtherAccount), QString());

    // A disposed coordinator refuses the batch.
    devices->gate = nullptr;
    account = kAccount;
    sync().dispose();
    auto disposed = start(writer().updateConversation(conversation(), {true}));
    ASSERT_TRUE(waitUntil([&] { return disposed->done; }));
    // The prefix shows that the coordinator's exception reaches the caller as it is, not wrapped
    // in the writer's own type.
    EXPECT_EQ(writeFailureOf(*disposed), QStringLiteral("other: SyncCoordinator is disposed"));
}

} // namespace
} // namespace ovrel::test
