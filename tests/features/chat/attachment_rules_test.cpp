/*
 * Checks the rules an attachment must meet on its way through the chat client: preparing a picked
 * file, parsing the server's attachment and upload records, and accepting a download address or
 * image bytes. Tables pair inputs with the expected verdict and run in a loop under SCOPED_TRACE,
 * which names the row that failed. Refused files surface as a validation exception that outcome()
 * turns into text, while bad server data is caught through failureOf(). The sample images and JSON
 * records at namespace scope are shared, so tests vary copies of them.
 */
#include "chat_models_fixture.h"
#include "features/chat/prepare_chat_attachment.h"
#include "features/chat_client/attachment_readers.h"
#include "network/http_client_core.h"

#include <QBuffer>
#include <QDateTime>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace ovrel;
using ovrel::test::failureOf;
using ovrel::test::jsonObject;
using ovrel::test::with;

namespace {

const std::string badName = "文件名无效，请重命名后再试。";
const std::string mismatch = "文件扩展名与内容不匹配，或格式不受支持。";
const std::string tooLarge = "附件不能超过 25 MiB。";
const std::string emptyFile = "不能发送空文件。";
const std::string badHeaders = "附件上传请求头无效。";
const std::string badTicket = "表情下载地址无效。";

// The lengths 8 and 12 are spelled out because the last part begins with zero bytes, at which a
// plain literal would end. The sample is 8 + 5 + 12 = 25 bytes long, and the signature test cuts
// it up by these same part sizes.
const QByteArray png =
    QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("chunk") + QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
const QByteArray jpeg("\xff\xd8\xff\xe0jfif\xff\xd9");

// Builds a RIFF/WEBP sample of size bytes in total. The header takes 12 of them, so size must be
// at least 12, and 12 gives a sample without payload. A lengthOffset other than 0 makes the length
// field disagree with the real size.
QByteArray webp(qsizetype size, int lengthOffset = 0)
{
    QByteArray bytes = "RIFF" + QByteArray(4, '\0') + "WEBP" + QByteArray(size - 12, 'x');
    // The length field leaves out the 8 bytes of "RIFF" and of the field itself. For webp(40) it
    // holds 32, for webp(40, 1) it holds 33.
    const quint32 length = static_cast<quint32>(size - 8 + lengthOffset);
    // Writes the length lowest byte first whatever the machine's own byte order: 32 becomes 20 00
    // 00 00 in hex, at offsets 4 to 7.
    for (int i = 0; i < 4; ++i)
        bytes[4 + i] = static_cast<char>((length >> (8 * i)) & 0xff);
    return bytes;
}

// The validation message, or the media type when the file passed.
std::string outcome(const std::function<PickedChatAttachment()> &prepare)
{
    // The "ok " prefix keeps a media type apart from a validation message. An exception of another
    // type is not caught here and so fails the test instead of passing for a verdict.
    try {
        return "ok " + prepare().mediaType.toStdString();
    } catch (const ChatAttachmentValidationException &error) {
        return error.message().toStdString();
    }
}

} // namespace

TEST(PrepareChatAttachment, NamesExtensionsAndContent)
{
    // A high surrogate with no low one after it is not valid UTF-16, so the name is refused. The
    // four UTF-8 bytes of the next name decode to a proper pair and pass.
    const QString surrogateAlone = QString(QChar(0xd800)) + QStringLiteral("x.txt");
    const QString surrogatePair = QString::fromUtf8("\xf0\x9f\x98\x80.txt");
    const struct
    {
        // A name may have 255 characters, counted after trimming: 251 + 4 passes and 252 + 4
        // fails, while 251 + 4 with three spaces around it passes again. Control characters,
        // U+007F included, are refused in a name, though 0x7f is allowed in the text of a file. A
        // name with nothing before or after its dot gets the mismatch message, not the bad name
        // one.
        QString name;
        // Contents with a zero byte are given a length, since a plain literal would stop at the
        // zero. In the 0x7f row the literal is split because "b" is a hex digit and would be read
        // as part of the escape. JSON may be a bare value and may repeat a key, but a second
        // document after the first is refused. The size limit is inclusive: 25 * 1024 * 1024 =
        // 26,214,400 bytes pass, one more does not.
        QByteArray bytes;
        std::string expected;
    } cases[] = {
        {QString(251, QLatin1Char('a')) + QStringLiteral(".txt"), "hi", "ok text/plain"},
        {QString(252, QLatin1Char('a')) + QStringLiteral(".txt"), "hi", badName},
        {QStringLiteral("  ") + QString(251, QLatin1Char('a')) + QStringLiteral(".txt "), "hi",
         "ok text/plain"},
        {QStringLiteral("   "), "hi", badName},
        {QStringLiteral("a\u0001b.txt"), "hi", badName},
        {QStringLiteral("a\u001fb.txt"), "hi", badName},
        {QStringLiteral("a\u007fb.txt"), "hi", badName},
        {surrogateAlone, "hi", badName},
        {surrogatePair, "hi", "ok text/plain"},
        {QStringLiteral("photo.PNG"), png, "ok image/png"},
        {QStringLiteral("photo.png"), jpeg, mismatch},
        {QStringLiteral("photo.JPEG"), jpeg, "ok image/jpeg"},
        {QStringLiteral("photo.jpg"), QByteArray("\xff\xd8\xff"), "ok image/jpeg"},
        {QStringLiteral(".png"), png, mismatch},
        {QStringLiteral("photo."), png, mismatch},
        {QStringLiteral("photo"), png, mismatch},
        {QStringLiteral("photo.gif"), png, mismatch},
        {QStringLiteral("a.webp"), webp(12), "ok image/webp"},
        {QStringLiteral("a.webp"), webp(12).left(11), mismatch},
        {QStringLiteral("a.pdf"), "%PDF-1.7\n", "ok application/pdf"},
        {QStringLiteral("a.pdf"), "%PDF1.7", mismatch},
        {QStringLiteral("a.json"), "42", "ok application/json"},
        {QStringLiteral("a.json"), " [1, \"二\", null] ", "ok application/json"},
        {QStringLiteral("a.json"), "\"text\"", "ok application/json"},
        {QStringLiteral("a.json"), "{\"a\":1,\"a\":2}", "ok application/json"},
        {QStringLiteral("a.json"), "{\"a\":1", mismatch},
        {QStringLiteral("a.json"), "{} {}", mismatch},
        {QStringLiteral("a.json"), QByteArray("\"a\0b\"", 5), mismatch},
        {QStringLiteral("a.txt"), QByteArray("a\0b", 3), mismatch},
        {QStringLiteral("a.txt"),
         "a\x7f"
         "b",
         "ok text/plain"},
        {QStringLiteral("a.md"), "# 标题\r\n\tline\n", "ok text/plain"},
        {QStringLiteral("a.md"), QByteArray("标题\tline\r\n").repeated(20), "ok text/plain"},
        {QStringLiteral("a.txt"), "\xc2\x85 is U+0085", "ok text/plain"},
        {QStringLiteral("a.txt"), "a\x1b[0m", mismatch},
        {QStringLiteral("a.txt"), QByteArray(64, 'a') + "\x0b", mismatch},
        {QStringLiteral("a.txt"), QByteArray(70, 'a') + "\x0c" + QByteArray(70, 'a'), mismatch},
        {QStringLiteral("a.json"),
         QByteArray("[\"a\",\n\t\"\xf0\x9f\x98\x80\"],\r\n").repeated(10).prepend("[").append("0]"),
         "ok application/json"},
        {QStringLiteral("a.json"), "\"\xed\xa0\x80\"", mismatch},
        {QStringLiteral("a.skill"), "\xc3\x28", mismatch},
        {QStringLiteral("a.txt"), "\xed\xa0\x80", mismatch},
        {QStringLiteral("a.txt"), "", emptyFile},
        {QStringLiteral("a.txt"), QByteArray(26'214'400, 'a'), "ok text/plain"},
        {QStringLiteral("a.txt"), QByteArray(26'214'401, 'a'), tooLarge},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(outcome([&] { return prepareChatAttachment(c.bytes, c.name); }), c.expected);
    }
}

TEST(PrepareChatAttachment, ResultHoldsTrimmedNameSizeAndDigest)
{
    // The extension is matched without regard to case, yet the stored name keeps its "TXT" and
    // loses just the surrounding blanks, the tab among them. The digest is that of the three bytes
    // "abc", in lowercase hex.
    const PickedChatAttachment picked = prepareChatAttachment("abc", QStringLiteral("  notes.TXT\t"));
    EXPECT_EQ(picked.filename, QStringLiteral("notes.TXT"));
    EXPECT_EQ(picked.mediaType, QStringLiteral("text/plain"));
    EXPECT_EQ(picked.sizeBytes, 3);
    EXPECT_EQ(picked.sha256,
              QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(picked.bytes, QByteArray("abc"));
    // kind() follows from the media type: text/plain makes a file, image/png an image.
    EXPECT_EQ(picked.kind(), ChatAttachmentKind::file);
    EXPECT_EQ(prepareChatAttachment(png, QStringLiteral("a.png")).kind(), ChatAttachmentKind::image);
}

TEST(PrepareChatAttachment, ReadingCountsWhatArrivesNotWhatWasReported)
{
    // A reported size above the limit fails before anything is read: this device cannot be read.
    QBuffer closed;
    EXPECT_EQ(outcome([&] { return readPickedChatAttachment(closed, QStringLiteral("a.txt"), 26'214'401); }),
              tooLarge);

    // A file that grew after its size was reported is cut off by the running total.
    QByteArray large(26'214'401, 'a');
    // QBuffer reads from the array it is pointed at without copying it, so the array has to be a
    // named object that outlives the buffer.
    QBuffer grown(&large);
    grown.open(QIODevice::ReadOnly);
    EXPECT_EQ(outcome([&] { return readPickedChatAttachment(grown, QStringLiteral("a.txt"), 10); }),
              tooLarge);

    // Exactly the limit, reported as a single byte: a reported size that is too small neither cuts
    // the content short nor fails the file.
    QByteArray exact(26'214'400, 'a');
    QBuffer fits(&exact);
    fits.open(QIODevice::ReadOnly);
    EXPECT_EQ(outcome([&] { return readPickedChatAttachment(fits, QStringLiteral("a.txt"), 1); }),
              "ok text/plain");
}

// Reading in 256 KiB chunks gives the verdict, bytes and digest of checking the whole file at once,
// whichever size was reported and wherever a sequence meets a chunk's end.
TEST(PrepareChatAttachment, ReadingInChunksMatchesTheWholeFile)
{
    // One byte short of 256 KiB (262,144), so what follows starts on the last byte of the first
    // chunk. The three bytes of "二" split 1 + 2. The four-byte row drops one more "a" and splits 2
    // + 2. A decoder that forgot its state between chunks would refuse both.
    const QByteArray chunk(262'143, 'a');
    const struct
    {
        const char *name;
        QByteArray bytes;
        // What the picker claims, not what the buffer holds. The last three rows make it too
        // small, too large and 0 for unknown, and the file passes in all of them.
        qint64 reportedSize;
        std::string expected;
    } cases[] = {
        {"sequence across the chunks", chunk + "二" + chunk, 2 * 262'143 + 3, "ok text/plain"},
        {"four bytes across the chunks", chunk.left(262'142) + "\xf0\x9f\x98\x80", 262'146, "ok text/plain"},
        {"cut off at the end", chunk + "\xe4\xba", 262'145, mismatch},
        {"overlong across the chunks", chunk + "\xe0\x80\x80", 262'146, mismatch},
        {"surrogate across the chunks", chunk + "\xed\xa0\x80z", 262'147, mismatch},
        {"control after the chunk", chunk + "a\x01", 262'145, mismatch},
        {"grown after it was reported", chunk + "二" + chunk, 10, "ok text/plain"},
        {"shrunk after it was reported", "abc", 100'000, "ok text/plain"},
        {"size not known", "abc", 0, "ok text/plain"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is const while QBuffer wants an array it could write to, hence the copy. It is
        // declared before the buffer so that it is destroyed after it.
        QByteArray bytes = c.bytes;
        QBuffer file(&bytes);
        file.open(QIODevice::ReadOnly);
        EXPECT_EQ(
            outcome([&] { return readPickedChatAttachment(file, QStringLiteral("a.txt"), c.reportedSize); }),
            c.expected);
        // outcome() keeps no more than the media type, so a file that passed is rewound and read
        // again to compare the whole result, bytes and digest included. Without seek(0) the second
        // read would start at the end and find an empty file.
        if (c.expected != mismatch) {
            file.seek(0);
            const PickedChatAttachment read =
                readPickedChatAttachment(file, QStringLiteral("a.txt"), c.reportedSize);
            EXPECT_EQ(read, prepareChatAttachment(c.bytes, QStringLiteral("a.txt")));
        }
    }
}

TEST(AttachmentRules, RequiredUploadHeaders)
{
    // Makes an object of count distinct headers: 2 gives {"x-h0":"v","x-h1":"v"}. The comma goes
    // before each entry but the first. Twenty headers are the most that pass.
    const auto headersWith = [](int count) {
        QByteArray text = "{";
        for (int i = 0; i < count; ++i)
            text += (i ? "," : "") + QByteArray("\"x-h") + QByteArray::number(i) + "\":\"v\"";
        return text + "}";
    };
    // The longest value that passes. The row after it adds one "v" inside the quotes, making 8193
    // characters.
    const QByteArray longValue(8192, 'v');
    const struct
    {
        QByteArray json;
        bool passes;
    } cases[] = {
        {headersWith(20), true},
        {headersWith(21), false},
        {R"({"Content-Type":"image/png","content-type":"image/png"})", false},
        {R"({"Authorization":"Bearer x"})", false},
        {R"({"COOKIE":"a=b"})", false},
        {R"({"Host":"example.com"})", false},
        {R"({"proxy-Authorization":"x"})", false},
        {"{\"x-long\":\"" + longValue + "\"}", true},
        {"{\"x-long\":\"" + longValue + "v\"}", false},
        {R"({"content-length":12})", false},
        {R"({"x-null":null})", false},
        {R"({"x-a":"a\rb"})", false},
        {R"({"x-a":"a\nb"})", false},
        {R"({"x-a":"a\u0001b"})", false},
        {R"({"x-a":"a\u007fb"})", false},
        {R"({"x-a":"a\tb"})", true},
        {R"({"x-amz-meta\n":"v"})", false},
        {R"({"bad name":"v"})", false},
        {R"({"":"v"})", false},
        {R"({"!#$%&'*+-.^_`|~09AZaz":"v"})", true},
        {R"(["x-a","v"])", false},
        {R"({})", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json.left(80).toStdString());
        const auto failure = failureOf([&] { parseRequiredUploadHeaders(json::parse(c.json)); });
        EXPECT_EQ(!failure.thrown, c.passes);
        if (failure.thrown) {
            EXPECT_EQ(failure.kind, FailureKind::protocol);
            EXPECT_EQ(failure.message, badHeaders);
        }
    }
    const HeaderList read =
        parseRequiredUploadHeaders(json::parse(R"({"X-Amz-Date":"1","content-type":"image/png"})"));
    // The headers come back in the order of the JSON and with the spelling of their names
    // unchanged.
    EXPECT_EQ(read, (HeaderList{{"X-Amz-Date", "1"}, {"content-type", "image/png"}}));
}

TEST(AttachmentRules, DownloadTicketUrls)
{
    const QUrl base = validatedBaseUrl(QStringLiteral("https://api.example.com/v1"));
    const QString uuid = QStringLiteral("123e4567-e89b-42d3-a456-426614174000");
    // 43 characters: 26 lowercase, 10 uppercase, 4 digits and "_-Q". The table tries 42, 44, and
    // 43 with a "=" that is outside the permitted alphabet.
    const QString secret = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Q");
    const QString ticket = uuid + QLatin1Char('.') + secret;
    const QString root = QStringLiteral("https://api.example.com/v1/attachment-downloads/");
    const struct
    {
        // The URL must sit directly below the base's own path and on its scheme, host and port. An
        // uppercase host and an explicit :443 still match, since 443 is the https default. Even a
        // bare "?" is refused. The UUID may be in uppercase: toUpper() also changes the part after
        // the dot, so replace() puts that back. A version digit of 6, or a c where the variant
        // digit stands, fails.
        QString url;
        bool passes;
    } cases[] = {
        {root + ticket, true},
        {root + ticket.toUpper().replace(QStringLiteral(".ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJ0123_-Q"),
                                         QLatin1Char('.') + secret),
         true},
        {QStringLiteral("https://API.example.com:443/v1/attachment-downloads/") + ticket, true},
        {QStringLiteral("https://api.example.com/v1/extra/attachment-downloads/") + ticket, false},
        {QStringLiteral("https://api.example.com/attachment-downloads/") + ticket, false},
        {QStringLiteral("https://api.example.com/v2/attachment-downloads/") + ticket, false},
        {QStringLiteral("https://api.example.com/v1/attachment-uploads/") + ticket, false},
        {root + ticket + QStringLiteral("/"), false},
        {root + ticket + QStringLiteral("?a=1"), false},
        {root + ticket + QStringLiteral("?"), false},
        {root + ticket + QStringLiteral("#f"), false},
        {QStringLiteral("https://api.example.com:8443/v1/attachment-downloads/") + ticket, false},
        {QStringLiteral("https://cdn.example.com/v1/attachment-downloads/") + ticket, false},
        {QStringLiteral("http://api.example.com/v1/attachment-downloads/") + ticket, false},
        {QStringLiteral("https://user@api.example.com/v1/attachment-downloads/") + ticket, false},
        {root + uuid + QLatin1Char('.') + secret.left(42), false},
        {root + uuid + QLatin1Char('.') + secret + QLatin1Char('x'), false},
        {root + uuid + QLatin1Char('.') + secret.left(42) + QLatin1Char('='), false},
        {root + QStringLiteral("123e4567-e89b-62d3-a456-426614174000.") + secret, false},
        {root + QStringLiteral("123e4567-e89b-42d3-c456-426614174000.") + secret, false},
        {root + uuid, false},
        {QStringLiteral("/v1/attachment-downloads/") + ticket, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        const auto failure = failureOf([&] { validatedDownloadTicket(c.url, base); });
        EXPECT_EQ(!failure.thrown, c.passes);
        if (failure.thrown) {
            EXPECT_EQ(failure.message, badTicket);
        }
    }
    // The base's trailing "/" adds no segment.
    EXPECT_FALSE(failureOf([&] {
                     validatedDownloadTicket(root + ticket,
                                             validatedBaseUrl(QStringLiteral("https://api.example.com/v1/")));
                 }).thrown);
}

TEST(AttachmentRules, ImageSignatures)
{
    const struct
    {
        // The middle of the image is not looked at: a PNG passes as its first 8 and last 12 bytes
        // alone. A JPEG needs its end marker here, although prepareChatAttachment accepts one of
        // just three bytes. For WebP the length field must match exactly, so 33 or 31 in place of
        // 32 fails.
        QByteArray bytes;
        // Matched by exact case: "IMAGE/PNG" fails with bytes that pass as "image/png". Callers
        // need a lowercase type, which is the form parseChatAttachment returns.
        const char *mediaType;
        bool passes;
    } cases[] = {
        {png.left(8) + png.right(12), "image/png", true},
        {png.left(7) + png.right(12), "image/png", false},
        {png.left(png.size() - 1), "image/png", false},
        {png, "image/jpeg", false},
        {QByteArray("\xff\xd8\xff\xd9"), "image/jpeg", true},
        {jpeg, "image/jpeg", true},
        {jpeg.left(jpeg.size() - 1), "image/jpeg", false},
        {QByteArray("\xff\xd8\xd9"), "image/jpeg", false},
        {webp(12), "image/webp", true},
        {webp(40), "image/webp", true},
        {webp(40, 1), "image/webp", false},
        {webp(40, -1), "image/webp", false},
        {webp(40).replace(8, 4, "WEBQ"), "image/webp", false},
        {png, "image/gif", false},
        {png, "IMAGE/PNG", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bytes.toHex().left(40).toStdString() + " " + c.mediaType);
        EXPECT_EQ(matchesImageSignature(c.bytes, QString::fromLatin1(c.mediaType)), c.passes);
    }
}

namespace {

// A valid record from which the tests derive their faulty ones by replacing a key. Its size is the
// largest a record may have, 50 * 1024 * 1024 = 52,428,800, twice what prepareChatAttachment
// accepts. The mixed case of "Image/PNG" is there to be lowered by the parser.
const char *attachmentRecord =
    R"({"id":"att-1","purpose":"CHAT_ATTACHMENT","filename":"a.png","declared_media_type":"Image/PNG",)"
    R"("detected_media_type":null,"size_bytes":52428800,)"
    R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
    R"("status":"SCANNING","rejection_code":null,"version":4})";

// The method is in lowercase because the parser is expected to raise it to "PUT".
const char *intentRecord =
    R"({"id":"int-1","attachment_id":"att-1","status":"UPLOAD_PENDING","expires_at":"2026-12-15T04:19:33Z",)"
    R"("upload":{"method":"put","url":"https://store.example.com/b/k?sig=1","required_headers":{"x-a":"1"}}})";

} // namespace

TEST(AttachmentRules, AttachmentRecords)
{
    const ChatAttachment read = parseChatAttachment(jsonObject(attachmentRecord));
    EXPECT_EQ(read.declaredMediaType, QStringLiteral("image/png"));
    EXPECT_EQ(read.detectedMediaType, std::nullopt);
    EXPECT_EQ(read.sizeBytes, 52'428'800);
    EXPECT_EQ(read.status, ChatAttachmentStatus::scanning);
    EXPECT_EQ(read.version, 4);
    // The detected type is null here, so kind() falls back on the declared one. Once a type was
    // detected it wins: below, the PDF makes a file although the record still declares an image.
    EXPECT_EQ(read.kind(), ChatAttachmentKind::image);
    EXPECT_EQ(qualifiedName(read.status), QStringLiteral("ChatAttachmentStatus.scanning"));
    const auto detected = with(jsonObject(attachmentRecord), "detected_media_type", "\"Application/PDF\"");
    EXPECT_EQ(parseChatAttachment(detected).detectedMediaType, QStringLiteral("application/pdf"));
    EXPECT_EQ(parseChatAttachment(detected).kind(), ChatAttachmentKind::file);

    const std::string metadata = "附件元数据无效。";
    const struct
    {
        const char *key;
        // JSON text that takes the key's place, hence the inner quotes around strings. The size
        // must be an integer from 1 to 52,428,800, and 1.0 is refused as the wrong type, not as
        // out of range. The digest must be 64 lowercase hex digits: the second one has 63. Status
        // names match by exact case, so "ready" is unknown.
        const char *value;
        std::string message;
    } cases[] = {
        {"purpose", "\"AVATAR\"", "附件用途无效。"},
        {"purpose", nullptr, ovrel::test::generic},
        {"size_bytes", "0", metadata},
        {"size_bytes", "52428801", metadata},
        {"size_bytes", "1.0", ovrel::test::generic},
        {"sha256", "\"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD\"", metadata},
        {"sha256", "\"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a\"", metadata},
        {"status", "\"ready\"", "服务返回了未知的附件状态。"},
        {"filename", "\"\"", ovrel::test::generic},
        {"version", nullptr, ovrel::test::generic},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        const auto failure =
            failureOf([&] { parseChatAttachment(with(jsonObject(attachmentRecord), c.key, c.value)); });
        // Stops at a row that did not throw, since there would be no kind or message to compare.
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.kind, FailureKind::protocol);
        EXPECT_EQ(failure.message, c.message);
    }
}

TEST(AttachmentRules, UploadIntents)
{
    // Ten minutes before the record's expires_at. The time is passed to the parser, so the result
    // does not hang on the machine's clock.
    const QDateTime now(QDate(2026, 12, 15), QTime(4, 9, 33), Qt::UTC);
    const AttachmentUploadIntent read = parseAttachmentUploadIntent(jsonObject(intentRecord), now);
    EXPECT_EQ(read.method, QStringLiteral("PUT"));
    EXPECT_EQ(read.url, QUrl(QStringLiteral("https://store.example.com/b/k?sig=1")));
    EXPECT_EQ(read.requiredHeaders, (HeaderList{{"x-a", "1"}}));
    EXPECT_EQ(read.attachmentId, QStringLiteral("att-1"));

    // Replaces a key inside the nested "upload" object. with() on the whole record would put the
    // key at the top level instead.
    const auto upload = [](const char *key, const char *value) {
        auto object = jsonObject(intentRecord);
        object["upload"] = with(object["upload"].as_object(), key, value);
        return object;
    };
    const struct
    {
        // An expires_at equal to now already counts as expired. The storage URL must be https with
        // a host, and without user info or fragment. Unlike a download ticket it may carry a
        // query, as the "?sig=1" of the valid record shows.
        boost::json::object object;
        std::string message;
    } cases[] = {
        {with(jsonObject(intentRecord), "status", "\"UPLOADED\""), "附件上传授权状态无效。"},
        {with(jsonObject(intentRecord), "upload", "[]"), ovrel::test::generic},
        {upload("method", "\"PATCH\""), "附件上传方法无效。"},
        {upload("required_headers", "null"), badHeaders},
        {upload("required_headers", R"({"Host":"x"})"), badHeaders},
        {with(jsonObject(intentRecord), "expires_at", "\"2026-12-15T04:09:33Z\""), "附件上传授权已过期。"},
        {upload("url", "\"http://store.example.com/b/k\""), "附件上传地址无效。"},
        {upload("url", "\"https://store.example.com/b/k#part\""), "附件上传地址无效。"},
        {upload("url", "\"https://user:pw@store.example.com/b/k\""), "附件上传地址无效。"},
        {upload("url", "\"https:///b/k\""), "附件上传地址无效。"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        const auto failure = failureOf([&] { parseAttachmentUploadIntent(c.object, now); });
        ASSERT_TRUE(failure.thrown);
        EXPECT_EQ(failure.message, c.message);
    }
}
