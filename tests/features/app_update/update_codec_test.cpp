/*
 * Checks the byte format of updater calls and answers against hand-written hex, then runs the
 * binding against a small library living in the test process. That library records a call, asks
 * the test's `answer` function what to send, and posts it from a new thread, so replies reach the
 * binding as they would from foreign code. Its entry points find their data through one global
 * pointer, which SetUp fills before a test attaches the binding. Attaching has to come first,
 * since calls on an unloaded binding throw.
 */
#include "features/app_update/native_update_library_client.h"
#include "features/app_update/update_codec.h"
#include "features/app_update/update_library_binding.h"
#include "support/task_runner.h"

#include <QByteArray>
#include <gtest/gtest.h>
#include <limits>
#include <mutex>
#include <thread>

namespace ovrel::test {
namespace {

QByteArray hex(const char *text)
{
    // fromHex skips characters that are not hex digits, so the spaces in the literals only group
    // fields: "01 02" is two bytes.
    return QByteArray::fromHex(QByteArray(text));
}

// Short fields, so the golden bytes stay readable.
ReleaseAsset tinyAsset()
{
    // The eight bytes of the size all differ, so a wrong byte order or width cannot pass
    // unnoticed.
    return ReleaseAsset{QStringLiteral("p"),   QStringLiteral("v"), QStringLiteral("t"),
                        QStringLiteral("f"),   QStringLiteral("1"), QStringLiteral("2"),
                        0x0102030405060708ull, QStringLiteral("m"), QStringLiteral("h")};
}

// A text is a four-byte little-endian length and then its UTF-8 bytes, so "p" is 01000000 70. The
// size is eight bytes, lowest first: 0x0102030405060708 is written as 08 07 and so on down to 01.
const char *const tinyAssetHex = "0100000070"
                                 "0100000076"
                                 "0100000074"
                                 "0100000066"
                                 "0100000031"
                                 "0100000032"
                                 "0807060504030201"
                                 "010000006d"
                                 "0100000068";

TEST(UpdateCodec, GoldenArguments)
{
    // Both arguments are optional, so each has a presence byte: 01, length 4, "beta", then 01 and
    // the false flag as 00.
    EXPECT_EQ(encodeGetLatestArguments(QStringLiteral("beta"), false).toHex(),
              hex("01040000006265746101 00").toHex());
    // The length counts UTF-8 bytes, not characters: the address has 11 characters, but "é" takes
    // two bytes (c3 a9), which makes 12, or 0c. The last flag here is a bare byte with no presence
    // byte before it, unlike the flag in the other calls.
    EXPECT_EQ(
        encodeInitUpdaterArguments(QStringLiteral("https://h/é"), QStringLiteral("stable"), false).toHex(),
        hex("0c00000068747470733a2f2f682fc3a9"
            "0106000000737461626c65"
            "00")
            .toHex());
    // The first argument is the number of the event channel sent as decimal text, so 42 travels as
    // the characters "4" and "2" after a length of 2.
    EXPECT_EQ(
        encodeCheckAndDownloadArguments(QStringLiteral("42"), tinyAsset(), QStringLiteral("beta"), false)
            .toHex(),
        (hex("020000003432") + hex(tinyAssetHex) + hex("010400000062657461") + hex("0100")).toHex());
    EXPECT_EQ(
        encodeUpdateAndRestartArguments(QStringLiteral("tok"), tinyAsset(), QStringLiteral("beta"), false)
            .toHex(),
        (hex("03000000746f6b") + hex(tinyAssetHex) + hex("010400000062657461") + hex("0100")).toHex());
    // Absent optional values, though the program always sends them present.
    EXPECT_EQ(encodeGetLatestArguments(std::nullopt, std::nullopt).toHex(), QByteArray("0000"));
}

struct DecodeCase
{
    const char *name;
    QByteArray reply;
    std::optional<UpdateLibraryException::Kind> failure; // none: decodes
    // Null means that the text of the error is not compared, only its kind.
    const char *message = nullptr;
};

// Decodes a text answer after its tag.
void decodeText(const QByteArray &reply)
{
    // The decoded text is dropped, because the table asks only whether a reply decodes and, if
    // not, which kind of error it raises.
    UpdateCodecReader reader(successPayload(reply));
    reader.text();
}

TEST(UpdateCodec, DecodeTable)
{
    using Kind = UpdateLibraryException::Kind;
    // The first byte is the tag and the rest is its payload. Lengths are signed and little-endian,
    // so ffffffff is -1 and ffffff7f is 2^31-1, far more than the three bytes that follow. A
    // library failure whose own message is cut short (9 bytes promised, 2 sent) counts as
    // malformed, not as a library error. The bad UTF-8 rows are c0 80, a two-byte form of NUL, ed
    // a0 80, which is the surrogate U+D800, and e4, a lead byte without its two followers.
    const DecodeCase cases[] = {
        {"text", hex("00 03000000616263"), std::nullopt},
        {"empty reply", QByteArray(), Kind::malformed},
        {"failure tag", hex("01 04000000626f6f6d"), Kind::library, "boom"},
        {"end tag on a call", hex("02"), Kind::unsupported},
        {"crash tag", hex("03 0500000070616e6963"), Kind::crash, "panic"},
        {"tag 5", hex("05"), Kind::unsupported, "Unsupported message (action=5)"},
        {"tag 255", hex("ff"), Kind::unsupported, "Unsupported message (action=255)"},
        {"failure with a short message", hex("01 09000000626f"), Kind::malformed},
        {"short length", hex("00 0300"), Kind::malformed},
        {"short text", hex("00 05000000616263"), Kind::malformed},
        {"negative length", hex("00 ffffffff616263"), Kind::malformed},
        {"huge length", hex("00 ffffff7f616263"), Kind::malformed},
        {"overlong UTF-8", hex("00 02000000c080"), Kind::malformed},
        {"surrogate", hex("00 03000000eda080"), Kind::malformed},
        {"cut sequence", hex("00 01000000e4"), Kind::malformed},
    };
    for (const DecodeCase &c : cases) {
        try {
            decodeText(c.reply);
            EXPECT_FALSE(c.failure.has_value()) << c.name << " decoded";
        } catch (const UpdateLibraryException &error) {
            // This must be an ASSERT: the next line dereferences `failure`, which is empty for a
            // row that should decode.
            ASSERT_TRUE(c.failure.has_value()) << c.name << ": " << error.what();
            EXPECT_EQ(error.kind(), *c.failure) << c.name;
            if (c.message) {
                EXPECT_EQ(error.message(), QString::fromLatin1(c.message)) << c.name;
            }
        }
    }
}

QByteArray assetBytes(const ReleaseAsset &asset)
{
    UpdateCodecWriter writer;
    writer.asset(asset);
    return writer.bytes();
}

TEST(UpdateCodec, UpdateInfoAndEvents)
{
    ReleaseAsset target = tinyAsset();
    target.size = std::numeric_limits<quint64>::max();
    // In order: presence byte, target asset, presence byte of the base asset, base asset, a
    // four-byte count of 1, the one listed asset, and the flag. The 07 and 02 stand where 01 would
    // be usual, to show that any value other than 0 is taken as set.
    const QByteArray info = hex("01") + assetBytes(target) + hex("07") + assetBytes(tinyAsset()) +
                            hex("01000000") + assetBytes(tinyAsset()) + hex("02");
    UpdateCodecReader reader(info);
    const std::optional<UpdateInfo> decoded =
        reader.optional<UpdateInfo>([&] { return reader.updateInfo(); });
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->targetAsset, target);
    EXPECT_EQ(decoded->baseAsset, tinyAsset()); // presence byte 7 reads as present
    EXPECT_EQ(decoded->assets.size(), 1);
    EXPECT_TRUE(decoded->flag); // any byte but 0 is true
    EXPECT_EQ(qHash(decoded->targetAsset), qHash(target));
    // Nothing may be left over: a field read too short would still give plausible values but leave
    // bytes behind.
    EXPECT_EQ(reader.remaining(), 0);

    // The size above 2^63-1 is held clamped, and sent back as the library gave it.
    const ReleaseDescriptor descriptor = NativeUpdateLibraryClient::descriptorOf(decoded->targetAsset);
    EXPECT_EQ(descriptor.size, std::numeric_limits<qint64>::max());
    EXPECT_EQ(NativeUpdateLibraryClient::identityOf(descriptor), target);

    const QByteArray absentBytes = hex("00");
    UpdateCodecReader absent(absentBytes);
    EXPECT_FALSE(absent.optional<UpdateInfo>([&] { return absent.updateInfo(); }).has_value());

    // The counts are -1, 2^31-1 and 2, yet only one asset and one further byte follow. With a
    // count of 2 the first asset reads well and the second runs out of bytes, so the reader has to
    // fail inside the list.
    for (const char *count : {"ffffffff", "ffffff7f", "02000000"}) {
        const QByteArray bad = assetBytes(target) + hex("00") + hex(count) + assetBytes(target) + hex("00");
        UpdateCodecReader badReader(bad);
        EXPECT_THROW(badReader.updateInfo(), UpdateLibraryException) << count;
    }

    // Progress is a signed 16-bit number, lowest byte first: ffff is -1 and 6400 is 100. The token
    // is "a", and the final 62 lies beyond it; the event reader leaves such trailing bytes alone
    // and does not fail.
    const QByteArray eventBytes = hex("ffff 01 0100000061 62");
    UpdateCodecReader event(eventBytes);
    const UpdateDownloadEvent read = event.downloadEvent();
    EXPECT_EQ(read.progress, -1);
    EXPECT_EQ(read.token, QStringLiteral("a"));
    const QByteArray noTokenBytes = hex("6400 00");
    UpdateCodecReader noToken(noTokenBytes);
    EXPECT_EQ(noToken.downloadEvent(), (UpdateDownloadEvent{100, std::nullopt}));
}

// --- an in-process library that answers from a thread of its own ---

struct FakeLibrary
{
    // Guards `calls` and `threads` while fakeDispatch adds to them; a test that reads `calls`
    // takes it too.
    std::mutex mutex;
    OvrelUpdatePost post = nullptr;
    uint32_t hash = OVREL_UPDATE_CONTENT_HASH;
    std::vector<std::pair<int, QByteArray>> calls;
    // Posts for one call: (channel, bytes); channel 0 means the call's reply channel.
    std::function<std::vector<std::pair<int64_t, QByteArray>>(int, int64_t, QByteArray)> answer;
    std::vector<std::thread> threads;

    ~FakeLibrary()
    {
        // Destroying a std::thread that is still joinable ends the process, so every one is joined
        // here.
        for (std::thread &thread : threads)
            thread.join();
    }
};

// The entry points are plain function pointers with no context argument, so they can reach the
// current test's fake only through a global.
FakeLibrary *fakeLibrary = nullptr;

uint32_t fakeHash()
{
    return fakeLibrary->hash;
}

void fakeSetPost(OvrelUpdatePost post)
{
    fakeLibrary->post = post;
}

void fakeDispatch(int32_t id, int64_t reply, const uint8_t *arguments, size_t length)
{
    // The argument bytes belong to the caller, so they are copied before they are recorded and
    // handed to `answer`.
    QByteArray copy(reinterpret_cast<const char *>(arguments), static_cast<qsizetype>(length));
    std::lock_guard lock(fakeLibrary->mutex);
    fakeLibrary->calls.push_back({id, copy});
    // `answer` runs with the mutex held. The mutex is not recursive, so an answer that locked it
    // again would hang.
    auto posts = fakeLibrary->answer(id, reply, copy);
    OvrelUpdatePost post = fakeLibrary->post;
    // The thread captures copies and touches nothing in the fake, so it needs no lock. Posts of
    // one call go out in list order; posts of different calls come from different threads and have
    // no fixed order between them.
    fakeLibrary->threads.emplace_back([posts, post, reply] {
        for (const auto &[channel, bytes] : posts)
            post(channel ? channel : reply, reinterpret_cast<const uint8_t *>(bytes.constData()),
                 static_cast<size_t>(bytes.size()));
    });
}

QByteArray textAnswer(const QString &text)
{
    UpdateCodecWriter writer;
    writer.text(text);
    return hex("00") + writer.bytes();
}

class FakeDispatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        fakeLibrary = &library;
        // Calls other than the version query get a bare success tag with no payload, which is all
        // that attach() needs to succeed.
        library.answer = [](int id, int64_t, QByteArray) -> std::vector<std::pair<int64_t, QByteArray>> {
            if (id == OVREL_UPDATE_FN_CURRENT_VERSION)
                return {{0, textAnswer(QStringLiteral("1.2.3+4"))}};
            return {{0, hex("00")}};
        };
    }
    void TearDown() override
    {
        // Gives posts still under way a chance to be handled while the binding exists. `binding`
        // is declared after `library` and so is destroyed before it.
        settle();
        // The fake's threads end before the fake.
    }

    UpdateLibraryApi api() const { return UpdateLibraryApi{&fakeHash, &fakeSetPost, &fakeDispatch}; }

    FakeLibrary library;
    UpdateLibraryBinding binding;
};

TEST_F(FakeDispatcherTest, CallsRoundTripThroughTheQueue)
{
    EXPECT_THROW(run(binding.currentVersion()), UpdateLibraryException); // not loaded
    run(binding.attach(api()));
    EXPECT_TRUE(binding.isLoaded());
    EXPECT_EQ(run(binding.currentVersion()), QStringLiteral("1.2.3+4"));
    run(binding.initUpdater(QStringLiteral("https://h/u"), QStringLiteral("beta"), false));
    std::lock_guard lock(library.mutex);
    // The three calls are the initialiser sent by attach(), the version query and the updater
    // setup. The version query made before attach() threw without reaching the library, or there
    // would be four.
    ASSERT_EQ(library.calls.size(), 3u);
    EXPECT_EQ(library.calls[0].first, OVREL_UPDATE_FN_INIT_APP);
    EXPECT_EQ(library.calls[2].second,
              encodeInitUpdaterArguments(QStringLiteral("https://h/u"), QStringLiteral("beta"), false));
}

TEST_F(FakeDispatcherTest, SecondLoadAndFailedInitialiserAreRefused)
{
    run(binding.attach(api()));
    try {
        run(binding.attach(api()));
        ADD_FAILURE() << "loaded twice";
    } catch (const UpdateLibraryException &error) {
        EXPECT_EQ(error.kind(), UpdateLibraryException::Kind::state);
    }
    // A fresh binding is needed, since the loaded one would refuse with a state error before its
    // initialiser was ever sent.
    UpdateLibraryBinding other;
    library.answer = [](int, int64_t, QByteArray) -> std::vector<std::pair<int64_t, QByteArray>> {
        return {{0, hex("01 02000000 6e6f")}};
    };
    try {
        run(other.attach(api()));
        ADD_FAILURE() << "initialiser failure accepted";
    } catch (const UpdateLibraryException &error) {
        EXPECT_EQ(error.kind(), UpdateLibraryException::Kind::initFailed);
        // The message ends with the raw reply in hex: tag 01, length 2 and the bytes of "no".
        EXPECT_TRUE(error.message().endsWith(QStringLiteral("01 02 00 00 00 6e 6f"))) << error.what();
    }
    EXPECT_FALSE(other.isLoaded());
}

TEST_F(FakeDispatcherTest, ContentHashMismatchNamesBothValues)
{
    library.hash = 0x12345678;
    try {
        run(binding.attach(api()));
        ADD_FAILURE() << "hash accepted";
    } catch (const UpdateLibraryException &error) {
        EXPECT_EQ(error.kind(), UpdateLibraryException::Kind::state);
        EXPECT_TRUE(error.message().contains(QStringLiteral("12345678")));
        EXPECT_TRUE(error.message().contains(QString::number(OVREL_UPDATE_CONTENT_HASH, 16)));
    }
    EXPECT_FALSE(binding.isLoaded());
    // The post function is still null, so the hash is compared before the library is handed
    // anything to call back.
    EXPECT_EQ(library.post, nullptr); // nothing else happened
}

TEST_F(FakeDispatcherTest, EventsWaitForTheListenerAndLatePostsAreDropped)
{
    run(binding.attach(api()));
    library.answer = [](int id, int64_t,
                        QByteArray arguments) -> std::vector<std::pair<int64_t, QByteArray>> {
        if (id != OVREL_UPDATE_FN_CHECK_AND_DOWNLOAD)
            return {{0, hex("00")}};
        // The event channel is the first argument, as decimal text, so the answer reads it from
        // the call and posts to the channel the binding chose.
        UpdateCodecReader reader(arguments);
        const int64_t events = reader.text().toLongLong();
        // The first two posts are progress 0 without a token and progress 100 with "tok"; tag 02
        // then ends the stream. Only these may reach the listener.
        return {{events, hex("00 0000 00")},
                {events, hex("00 6400 01 0300000074 6f6b")},
                {events, hex("02")},
                {events, hex("00 6400 00")}, // after the end: dropped
                {0, hex("00")},
                {0, hex("01 0100000078")}, // a second answer: dropped
                {987654321, hex("00")}};   // a channel never opened
    };
    auto stream = binding.checkAndDownloadUpdatesWithProgress(tinyAsset(), QStringLiteral("stable"), false);
    settle(std::chrono::milliseconds(100)); // everything has been posted before anyone listens
    std::vector<UpdateDownloadEvent> events;
    bool done = false;
    bool failed = false;
    stream->listen({[&](UpdateDownloadEvent event) { events.push_back(event); },
                    [&](std::exception_ptr) { failed = true; }, [&] { done = true; }});
    EXPECT_TRUE(events.empty()); // never inside listen()
    ASSERT_TRUE(waitUntil([&] { return done; }));
    // Waits again after the end, so that a late event wrongly let through would be counted below.
    settle();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_FALSE(events[0].token.has_value());
    EXPECT_EQ(events[1].token, QStringLiteral("tok"));
    EXPECT_FALSE(failed);
}

TEST_F(FakeDispatcherTest, FailedDownloadCallFailsItsStream)
{
    run(binding.attach(api()));
    library.answer = [](int, int64_t, QByteArray) -> std::vector<std::pair<int64_t, QByteArray>> {
        // The failure comes as the reply to the call itself, with nothing posted on the event
        // channel. The binding has to carry it over to the stream, or the listener would wait for
        // ever.
        return {{0, hex("03 0400000064656164")}};
    };
    auto stream = binding.checkAndDownloadUpdatesWithProgress(tinyAsset(), QStringLiteral("stable"), false);
    std::optional<QString> error;
    stream->listen({[](UpdateDownloadEvent) {},
                    [&](std::exception_ptr failure) {
                        try {
                            std::rethrow_exception(failure);
                        } catch (const UpdateLibraryException &e) {
                            error = e.message();
                        }
                    },
                    [] {}});
    ASSERT_TRUE(waitUntil([&] { return error.has_value(); }));
    EXPECT_EQ(*error, QStringLiteral("dead"));
}

} // namespace
} // namespace ovrel::test
