/*
 * Runs the chat repository's attachment calls against a local test server and checks both the
 * requests sent and the results or failures that come back. A test first queues the server's
 * replies in the order they will be used, then runs a call, then looks at the recorded requests by
 * index. Uploading takes an intent, a transfer to the intent's URL and a completion; downloading
 * an image takes a ticket and then a fetch of the ticket's URL. The builders below agree on the id
 * att-1, version 4 and 25 bytes of PNG, so a test changes one detail to provoke one failure.
 */
#include "chat_http_fixture.h"
#include "core/json.h"
#include "features/chat/prepare_chat_attachment.h"

#include <QTimer>
#include <algorithm>

namespace ovrel::test {
namespace {

using Kind = FailureKind;

// 8 + 5 + 12 = 25 bytes, the size given in attachmentJson and readyImage. Change one and the
// others have to follow.
const QByteArray pngBytes =
    QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray("chunk") + QByteArray("\0\0\0\0IEND\xae\x42\x60\x82", 12);
const char *uploadFailed = "附件上传失败或上传授权已失效，请重试。";
const char *imageTooLarge = "图片附件大小超出限制。";
const char *imageBadFormat = "图片附件格式无效。";

// Both arguments are pasted between quotes without escaping, so they must not contain a quote or a
// backslash.
QByteArray attachmentJson(const QByteArray &id = "att-1", const QByteArray &status = "READY")
{
    return R"({"id":")" + id +
           R"(","purpose":"CHAT_ATTACHMENT","filename":"a.png",)"
           R"("declared_media_type":"image/png","detected_media_type":"image/png","size_bytes":25,)"
           R"("sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",)"
           R"("status":")" +
           status + R"(","rejection_code":null,"version":4})";
}

// The same attachment as attachmentJson() describes, built without the parser. The digest is left
// unset, and the image download succeeds without it.
ChatAttachment readyImage()
{
    ChatAttachment a;
    a.id = QStringLiteral("att-1");
    a.filename = QStringLiteral("a.png");
    a.declaredMediaType = QStringLiteral("image/png");
    a.detectedMediaType = QStringLiteral("image/png");
    a.sizeBytes = 25;
    a.status = ChatAttachmentStatus::ready;
    a.version = 4;
    return a;
}

class ChatAttachmentTest : public ChatHttpTest
{
protected:
    AttachmentUploadIntent intent(HeaderList headers = {{"Content-Type", "image/png"}, {"x-amz-meta-a", "1"}})
    {
        AttachmentUploadIntent i;
        i.id = QStringLiteral("int-1");
        i.attachmentId = QStringLiteral("att-1");
        i.method = QStringLiteral("PUT");
        i.url = server.url(QStringLiteral("/bucket/key?sig=abc"));
        i.requiredHeaders = std::move(headers);
        // Counted from the test's clock, so the intent is valid for ten minutes whatever time that
        // clock shows.
        i.expiresAt = clock->now().addSecs(600);
        return i;
    }

    PickedChatAttachment picked(QByteArray bytes = pngBytes)
    {
        PickedChatAttachment p;
        p.filename = QStringLiteral("a.png");
        p.mediaType = QStringLiteral("image/png");
        // The size has to be read before bytes is moved from two steps below.
        p.sizeBytes = bytes.size();
        // The digest of "abc", not of these bytes. The calls under test pass it on as given, and
        // the expected request bodies contain the same text.
        p.sha256 = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
        p.bytes = std::move(bytes);
        return p;
    }

    // The default token has the shape a ticket needs, a UUID, a dot and 43 characters, so a test
    // that replaces the host fails for the host alone.
    QString ticketUrl(const QString &token = QStringLiteral(
                          "123e4567-e89b-42d3-a456-426614174000.abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Q"))
    {
        return server.url(QStringLiteral("/v1/attachment-downloads/") + token).toString();
    }

    // singleUse is pasted in as raw JSON, without quotes, so that "false" arrives as a boolean.
    // The reply answers the ticket request; the reply for the image must be queued after it.
    void replyTicket(const QString &url, const QByteArray &attachmentId = "att-1",
                     const char *singleUse = "true")
    {
        replyJson(201, R"({"attachment_id":")" + attachmentId + R"(","single_use":)" + singleUse +
                           R"(,"expires_at":"2026-12-15T04:10:33Z","ticket_url":")" + url.toUtf8() + "\"}");
    }
};

TEST_F(ChatAttachmentTest, IntentRequestAndItsStatusTable)
{
    replyJson(
        201,
        R"({"id":"int-1","attachment_id":"att-1","status":"UPLOAD_PENDING",)"
        R"("expires_at":"2026-12-15T04:19:33Z","upload":{"method":"POST","url":"https://s.example.com/u",)"
        R"("required_headers":{"content-type":"image/png"}}})");
    const AttachmentUploadIntent read = run(repo().createChatAttachmentUploadIntent(picked()));
    EXPECT_EQ(read.method, QStringLiteral("POST"));
    EXPECT_EQ(request().method, "POST");
    EXPECT_EQ(request().target, "/v1/attachment-upload-intents");
    EXPECT_EQ(request().header("content-type"), "application/json; charset=utf-8");
    EXPECT_TRUE(isKey(request().header("idempotency-key"), QStringLiteral("chat-attachment-intent")));
    // Compared as exact text, so the order of the fields and the absence of spaces count too.
    EXPECT_EQ(
        request().body,
        R"({"purpose":"CHAT_ATTACHMENT","filename":"a.png","declared_media_type":"image/png",)"
        R"("size_bytes":25,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");

    // 413, 415, 422 and 503 have messages of their own for attachments. 200 is a failure as well:
    // creating an intent is expected to answer 201, and another success code is not taken for one.
    const struct
    {
        int status;
        ChatFailure failure;
    } cases[] = {
        {413, chatFailure(Kind::rejected, "附件超过当前服务允许的大小，聊天附件上限为 25 MiB。")},
        {415, chatFailure(Kind::rejected, "当前附件格式不受支持。")},
        {422, chatFailure(Kind::rejected, "附件内容、大小或校验值不一致，请重新选择。")},
        {503, chatFailure(Kind::connectivity, "当前部署尚未接入可用的对象存储和安全扫描，附件无法上传。")},
        {502, chatFailure(Kind::connectivity, "OvrelChat 服务暂时不可用，请稍后重试。")},
        {404, chatFailure(Kind::rejected, "内容不存在或你没有访问权限。")},
        {428, chatFailure(Kind::conflict, "内容已在其他设备更新，请刷新后重试。")},
        {200, chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        replyJson(c.status, "{}");
        EXPECT_EQ(chatFailureOf(repo().createChatAttachmentUploadIntent(picked())), c.failure);
    }
}

TEST_F(ChatAttachmentTest, UploadSendsExactlyTheIntentsHeaders)
{
    server.reply(200);
    run(repo().uploadChatAttachment(intent(), picked()));
    server.reply(200);
    // An intent without a content type, although the picked file has one. Nothing may be filled in
    // from the file, as the last check of this test confirms.
    run(repo().uploadChatAttachment(intent({{"x-amz-date", "20261215T040933Z"}}), picked()));

    // Besides the intent's own, only what HTTP/1.1 itself needs or what Qt always adds.
    const QList<QByteArray> transport = {
        "host", "content-length", "connection", "accept-encoding", "accept-language", "user-agent"};
    const QList<HeaderList> expected = {{{"Content-Type", "image/png"}, {"x-amz-meta-a", "1"}},
                                        {{"x-amz-date", "20261215T040933Z"}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const RecordedRequest &sent = request(i);
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.target, "/bucket/key?sig=abc");
        EXPECT_EQ(sent.body, pngBytes);
        HeaderList own;
        // Lowercase serves just the lookup in the transport list. What is left keeps the spelling
        // it was sent with and is compared with the intent's headers.
        for (const auto &header : sent.headers) {
            if (!transport.contains(header.first.toLower()))
                own.append(header);
        }
        EXPECT_EQ(own, expected[i]);
    }
    EXPECT_FALSE(request(1).hasHeader("content-type"));
}

TEST_F(ChatAttachmentTest, UploadStatusesAndAnExpiredIntent)
{
    // The refused statuses share one message whatever the server's body says, and a redirect
    // counts as a refusal. A 200 is accepted too, as the test above shows.
    const struct
    {
        int status;
        HeaderList headers;
        bool succeeds;
    } cases[] = {
        {201, {}, true},  {204, {}, true},  {302, {{"location", "https://127.0.0.1:1/elsewhere"}}, false},
        {403, {}, false}, {500, {}, false},
    };
    int sent = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        server.reply(c.status, c.headers, "<xml/>");
        if (c.succeeds)
            run(repo().uploadChatAttachment(intent(), picked()));
        else
            EXPECT_EQ(chatFailureOf(repo().uploadChatAttachment(intent(), picked())),
                      chatFailure(Kind::rejected, uploadFailed));
        EXPECT_EQ(server.requests().size(), ++sent); // the redirect was not followed
    }

    AttachmentUploadIntent expired = intent();
    // Expiry is inclusive: an intent whose time equals the clock's is already too old.
    expired.expiresAt = clock->now();
    EXPECT_EQ(chatFailureOf(repo().uploadChatAttachment(expired, picked())),
              chatFailure(Kind::rejected, "附件上传授权已过期，请重试。"));
    // Lets a request that was sent after all reach the server before the count. Counting at once
    // could miss it.
    settle();
    EXPECT_EQ(server.requests().size(), sent);
}

// The time limit covers each stall while the body goes out, then the wait for the head; a long
// upload that keeps moving is not cut off.
TEST_F(ChatAttachmentTest, UploadLimitCoversStallsNotTheWholeTransfer)
{
    // The limit leaves room for a loaded machine's pauses between two reads.
    timeout = std::chrono::milliseconds(2500);
    // Stays below the 25 MiB allowed for an attachment, yet is far more than the paced phase lets
    // through.
    const QByteArray large(24 * 1024 * 1024, 'a');

    // The server reads a little every 100 ms for 4 s (well past the limit), then all of it.
    server.limitReading(0);
    int ticks = 0;
    QTimer pace;
    pace.setInterval(100);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        // Ticks 1 to 39 release 128 KiB each, 4,992 KiB in all, so about 19 MiB are still waiting
        // when tick 40 lifts the limit at roughly 4 s. The transfer thus outlasts the 2.5 s limit
        // while its pauses stay near 100 ms.
        if (++ticks < 40) {
            server.allowReading(128 * 1024);
        } else {
            pace.stop();
            server.limitReading(std::nullopt);
        }
    });
    pace.start();
    server.reply(200);
    run(repo().uploadChatAttachment(intent(), picked(large)), std::chrono::seconds(30));
    // Shows that the upload was still going when the limit on reading was lifted. Had it ended
    // sooner, the test would say nothing about a transfer longer than the time limit.
    EXPECT_GE(ticks, 40);
    EXPECT_EQ(request().body.size(), large.size());

    // A server that stops reading stalls the upload: the limit ends it.
    server.limitReading(1024 * 1024);
    // 1 MiB is read and some 23 MiB are left, so nothing moves any more and the limit runs out in
    // the middle of the body.
    EXPECT_EQ(chatFailureOf(repo().uploadChatAttachment(intent(), picked(large))),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));

    // A body sent in full whose head never comes.
    server.limitReading(std::nullopt);
    server.replyLater();
    // The body is the 25-byte sample, so the wait for the response head is what runs into the
    // limit.
    EXPECT_EQ(chatFailureOf(repo().uploadChatAttachment(intent(), picked())),
              chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"));
}

TEST_F(ChatAttachmentTest, CompleteGetCancelAndDelete)
{
    // Each call in this test sends one request, also those that fail, so the indexes below count
    // the calls: 0 and 1 complete, 2 and 3 get, 4 cancels, 5 deletes.
    replyJson(202, attachmentJson());
    const ChatAttachment completed = run(repo().completeChatAttachmentUpload(intent(), picked()));
    EXPECT_EQ(completed.status, ChatAttachmentStatus::ready);
    EXPECT_EQ(request(0).target, "/v1/attachment-upload-intents/int-1/completions");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("chat-attachment-complete")));
    EXPECT_EQ(
        request(0).body,
        R"({"size_bytes":25,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"})");

    // A well-formed record with a success status, but for an attachment other than the intent's.
    // The id is compared, so it fails as a protocol error.
    replyJson(202, attachmentJson("att-2"));
    EXPECT_EQ(chatFailureOf(repo().completeChatAttachmentUpload(intent(), picked())),
              chatFailure(Kind::protocol, "附件完成响应不匹配。"));

    replyJson(200, attachmentJson("att-1", "VALIDATING"));
    EXPECT_EQ(run(repo().getChatAttachment(QStringLiteral("att-1"))).status,
              ChatAttachmentStatus::validating);
    EXPECT_EQ(request(2).method, "GET");
    EXPECT_EQ(request(2).target, "/v1/attachments/att-1");
    replyJson(200, attachmentJson("att-9"));
    EXPECT_EQ(chatFailureOf(repo().getChatAttachment(QStringLiteral("att-1"))),
              chatFailure(Kind::protocol, "附件响应不匹配。"));

    server.reply(200);
    run(repo().cancelChatAttachmentUpload(intent()));
    EXPECT_EQ(request(4).target, "/v1/attachment-upload-intents/int-1/cancellations");
    EXPECT_TRUE(isKey(request(4).header("idempotency-key"), QStringLiteral("chat-attachment-cancel")));
    // The cancellation is a POST without content, so it must not announce a content type either.
    EXPECT_FALSE(request(4).hasHeader("content-type"));
    EXPECT_TRUE(request(4).body.isEmpty());

    server.reply(204);
    run(repo().deleteChatAttachment(readyImage()));
    EXPECT_EQ(request(5).method, "DELETE");
    EXPECT_EQ(request(5).target, "/v1/attachments/att-1");
    // The version from readyImage() in the quotes of an HTTP entity tag. The server can thereby
    // refuse to delete an attachment that has changed since; no idempotency key goes with it.
    EXPECT_EQ(request(5).header("if-match"), "\"4\"");
    EXPECT_FALSE(request(5).hasHeader("idempotency-key"));
}

TEST_F(ChatAttachmentTest, ImageDownloadThroughATicket)
{
    replyTicket(ticketUrl());
    // The parameter after the semicolon is ignored when the type is compared with the attachment's
    // image/png.
    server.reply(200, {{"content-type", "image/png; charset=binary"}}, pngBytes);
    EXPECT_EQ(run(repo().downloadChatAttachmentImage(readyImage())).bytes, pngBytes);
    EXPECT_EQ(request(0).method, "POST");
    EXPECT_EQ(request(0).target, "/v1/attachments/att-1/download-tickets");
    EXPECT_TRUE(isKey(request(0).header("idempotency-key"), QStringLiteral("chat-attachment-download")));
    EXPECT_TRUE(request(0).body.isEmpty());
    EXPECT_EQ(request(1).method, "GET");
    EXPECT_EQ(request(1).target,
              "/v1/attachment-downloads/"
              "123e4567-e89b-42d3-a456-426614174000.abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123_-Q");
    // The token in the path stands in for the login, so the session's authorization must not go
    // out with this request.
    EXPECT_FALSE(request(1).hasHeader("authorization"));
    EXPECT_EQ(request(1).header("accept"), "image/png");
}

TEST_F(ChatAttachmentTest, ImageDownloadFailures)
{
    ChatAttachment scanning = readyImage();
    scanning.status = ChatAttachmentStatus::scanning;
    ChatAttachment pdf = readyImage();
    pdf.detectedMediaType = QStringLiteral("application/pdf");
    // The declared type is still image/png, but a download goes by the detected one. This is
    // stricter than kind(), which falls back on the declared type.
    ChatAttachment undetected = readyImage();
    undetected.detectedMediaType.reset();
    for (const ChatAttachment &attachment : {scanning, pdf, undetected}) {
        EXPECT_EQ(chatFailureOf(repo().downloadChatAttachmentImage(attachment)),
                  chatFailure(Kind::rejected, "这个附件不是可显示的图片。"));
    }
    // All three must be refused before a ticket is asked for, so the server is given time and must
    // still have seen nothing.
    settle();
    EXPECT_TRUE(server.requests().isEmpty());

    const struct
    {
        const char *name;
        // Queues the replies for its row when called, not when the table is built. Otherwise the
        // replies of all rows would be queued together and a row could use up those of the next.
        std::function<void()> script;
        ChatFailure failure;
        int requests;
    } cases[] = {
        {"ticket for another attachment", [&] { replyTicket(ticketUrl(), "att-2"); },
         chatFailure(Kind::protocol, "附件下载授权无效。"), 1},
        {"ticket not single-use", [&] { replyTicket(ticketUrl(), "att-1", "false"); },
         chatFailure(Kind::protocol, "附件下载授权无效。"), 1},
        {"ticket on another host",
         [&] { replyTicket(ticketUrl().replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"))); },
         chatFailure(Kind::protocol, "表情下载地址无效。"), 1},
        {"ticket refused", [&] { replyJson(415, "{}"); },
         chatFailure(Kind::rejected, "当前附件格式不受支持。"), 1},
        {"image gone",
         [&] {
             replyTicket(ticketUrl());
             server.reply(404, {}, "gone");
         },
         chatFailure(Kind::rejected, "内容不存在或你没有访问权限。"), 2},
        {"image redirected",
         [&] {
             replyTicket(ticketUrl());
             server.reply(302, {{"location", "https://127.0.0.1:1/x"}});
         },
         chatFailure(Kind::rejected, "请求未能完成，请检查设置后重试。"), 2},
        {"declared length 0",
         [&] {
             replyTicket(ticketUrl());
             // A reply without a body declares the length 0, which is refused for its size before
             // the missing signature matters.
             server.reply(200, {{"content-type", "image/png"}});
         },
         chatFailure(Kind::rejected, imageTooLarge), 2},
        {"another content type",
         [&] {
             replyTicket(ticketUrl());
             server.reply(200, {{"content-type", "image/jpeg"}}, pngBytes);
         },
         chatFailure(Kind::protocol, imageBadFormat), 2},
        {"no content type",
         [&] {
             replyTicket(ticketUrl());
             server.reply(200, {}, pngBytes);
         },
         chatFailure(Kind::protocol, imageBadFormat), 2},
        {"bytes without the signature",
         [&] {
             replyTicket(ticketUrl());
             // One byte short, so the closing part of the PNG no longer matches although the
             // status, type and length are in order.
             server.reply(200, {{"content-type", "image/png"}}, pngBytes.left(pngBytes.size() - 1));
         },
         chatFailure(Kind::protocol, imageBadFormat), 2},
        {"body broken off",
         [&] {
             replyTicket(ticketUrl());
             auto stream = server.replyStreamed(200, {{"content-type", "image/png"}});
             // 10 of the 25 bytes arrive and the connection drops without the end of the chunked
             // body. This has to be reported as a lost connection, not as a bad image format.
             stream->sendChunk(pngBytes.left(10));
             stream->drop();
         },
         chatFailure(Kind::connectivity, "网络连接中断，请检查网络后重试。"), 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server's list grows over the whole loop, so a row is judged by the difference.
        const qsizetype before = server.requests().size();
        c.script();
        EXPECT_EQ(chatFailureOf(repo().downloadChatAttachmentImage(readyImage())), c.failure);
        EXPECT_EQ(server.requests().size() - before, c.requests);
    }
}

TEST_F(ChatAttachmentTest, ImageDownloadSizeLimit)
{
    // A declared length above the limit ends the exchange at once: the body never comes, and
    // waiting for it would outlast the run.
    replyTicket(ticketUrl());
    // 50 * 1024 * 1024 + 1, one byte above the largest image accepted.
    auto declared =
        server.replyStreamed(200, {{"content-type", "image/png"}, {"content-length", "52428801"}});
    EXPECT_EQ(chatFailureOf(repo().downloadChatAttachmentImage(readyImage())),
              chatFailure(Kind::rejected, imageTooLarge));

    // A chunked body is counted as it comes and cut off before the end that never comes. The
    // server shares the client's thread: one mebibyte a turn, so encrypting 50 MiB at once cannot
    // starve the client's own timers on a loaded machine.
    replyTicket(ticketUrl());
    auto growing = server.replyStreamed(200, {{"content-type", "image/png"}});
    const QByteArray mebibyte(1024 * 1024, 'x');
    // With the 8 bytes of the signature in front, 50 mebibytes already make 52,428,808 bytes, 8
    // above the limit. The 51st is to spare.
    growing->sendChunk(pngBytes.left(8));
    auto download = start(repo().downloadChatAttachmentImage(readyImage()));
    int sent = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            // The image request follows the ticket exchange, so nothing is sent until it has
            // arrived. After 51 pieces the sending stops without ending the body: the download can
            // then finish only by the client cutting it off.
            if (sent < 51 && growing->requested()) {
                growing->sendChunk(mebibyte);
                ++sent;
            }
            return download->done;
        },
        std::chrono::seconds(90)));
    EXPECT_EQ(chatFailureOf(download), chatFailure(Kind::rejected, imageTooLarge));
}

} // namespace
} // namespace ovrel::test
