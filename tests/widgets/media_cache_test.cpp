#include "support/pending_call.h"
#include "support/task_runner.h"
#include "widgets/media_cache.h"

#include <QBuffer>
#include <QImage>
#include <QThread>
#include <gtest/gtest.h>
#include <stdexcept>

namespace ovrel {
namespace {

QByteArray encoded(int width, int height, const char *format, QColor color = Qt::darkCyan)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

TEST(MediaCacheDecode, BothSidesAreBoundedTheAspectKeptAndNothingEnlarged)
{
    const struct
    {
        const char *name;
        QByteArray bytes;
        QSize bounds;
        QSize expected; // invalid: no picture
    } cases[] = {
        {"wide", encoded(1600, 800, "PNG"), QSize(320, 480), QSize(320, 160)},
        {"tall png", encoded(90, 6000, "PNG"), QSize(320, 480), QSize(7, 480)},
        {"tall jpeg", encoded(300, 12000, "JPEG"), QSize(320, 480), QSize(12, 480)},
        {"small", encoded(40, 30, "PNG"), QSize(320, 480), QSize(40, 30)},
        {"not a picture", QByteArray("\x89PNG not really"), QSize(320, 480), QSize()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = decodeBoundedPicture(c.bytes, c.bounds, MediaCache::maxDecodedBytes);
        EXPECT_EQ(image.isNull() ? QSize() : image.size(), c.expected);
    }
    // Pixels past the limit are refused before they are decoded, unless the format scales while
    // decoding and the target fits.
    EXPECT_TRUE(decodeBoundedPicture(encoded(2000, 2000, "PNG"), QSize(320, 480), 4 * 1000 * 1000).isNull());
    EXPECT_EQ(decodeBoundedPicture(encoded(2000, 2000, "JPEG"), QSize(320, 480), 4 * 1000 * 1000).size(),
              QSize(320, 320));
}

TEST(MediaCacheKeeping, TheLeastRecentlyUsedGoFirstUnderTheBudget)
{
    const QImage picture(100, 100, QImage::Format_ARGB32); // 40,000 bytes
    MediaCache cache(3 * MediaCache::sizeOf(picture));
    for (const char *key : {"a", "b", "c"})
        cache.insert(QString::fromLatin1(key), picture);
    EXPECT_TRUE(cache.find(QStringLiteral("a"))); // now the most recent
    cache.insert(QStringLiteral("d"), picture);
    EXPECT_FALSE(cache.contains(QStringLiteral("b")));
    for (const char *key : {"a", "c", "d"})
        EXPECT_TRUE(cache.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(cache.usedBytes(), 3 * MediaCache::sizeOf(picture));

    // Larger than the whole budget: not kept, and nothing else goes for it.
    cache.insert(QStringLiteral("huge"), QImage(400, 400, QImage::Format_ARGB32));
    EXPECT_FALSE(cache.contains(QStringLiteral("huge")));
    EXPECT_EQ(cache.count(), 3);
}

TEST(MediaCacheLoading, OneFetchForEveryAskerDecodedOffThisThreadAndAFailureIsNotKept)
{
    MediaCache cache;
    test::CallLog<QByteArray> fetches;
    MediaCache::Fetch fetch = [&] { return test::awaitNewCall(fetches); };
    const QString key = QStringLiteral("attachment:a1");

    auto first = test::start(cache.load(key, QSize(64, 64), fetch));
    auto second = test::start(cache.load(key, QSize(64, 64), fetch));
    ASSERT_EQ(fetches.count(), 1u);
    EXPECT_TRUE(cache.isLoading(key));
    fetches.last().fail(std::runtime_error("offline"));
    ASSERT_TRUE(test::waitUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->get().has_value());
    EXPECT_FALSE(second->get().has_value());
    EXPECT_FALSE(cache.contains(key));

    // Tried again: decoded into its bounds, kept, and then answered without a fetch.
    auto third = test::start(cache.load(key, QSize(64, 64), fetch));
    ASSERT_EQ(fetches.count(), 2u);
    fetches.last().succeed(encoded(640, 320, "PNG"));
    ASSERT_TRUE(test::waitUntil([&] { return third->done; }));
    ASSERT_TRUE(third->get().has_value());
    EXPECT_EQ(third->get()->size(), QSize(64, 32));
    EXPECT_TRUE(cache.contains(key));
    auto fourth = test::start(cache.load(key, QSize(64, 64), fetch));
    EXPECT_TRUE(fourth->done);
    EXPECT_EQ(fetches.count(), 2u);

    // Bytes that are no picture are not kept either.
    const QString broken = QStringLiteral("sticker:s1");
    auto fifth = test::start(cache.load(broken, QSize(64, 64), fetch));
    fetches.last().succeed(QByteArray("not a picture"));
    ASSERT_TRUE(test::waitUntil([&] { return fifth->done; }));
    ASSERT_TRUE(fifth->get().has_value()); // fetched, but no picture
    EXPECT_TRUE(fifth->get()->isNull());
    EXPECT_FALSE(cache.contains(broken));
}

TEST(MediaCacheLoading, AClearedOrDestroyedCacheKeepsNothingALoadBringsLater)
{
    test::CallLog<QByteArray> fetches;
    MediaCache::Fetch fetch = [&] { return test::awaitNewCall(fetches); };
    auto cache = std::make_unique<MediaCache>();
    auto cleared = test::start(cache->load(QStringLiteral("k"), QSize(8, 8), fetch));
    cache->clear();
    fetches.last().succeed(encoded(8, 8, "PNG"));
    ASSERT_TRUE(test::waitUntil([&] { return cleared->done; }));
    EXPECT_TRUE(cleared->get().has_value()); // its asker still has it
    EXPECT_FALSE(cache->contains(QStringLiteral("k")));

    auto orphan = test::start(cache->load(QStringLiteral("k"), QSize(8, 8), fetch));
    cache.reset();
    fetches.last().succeed(encoded(8, 8, "PNG"));
    ASSERT_TRUE(test::waitUntil([&] { return orphan->done; }));
    EXPECT_TRUE(orphan->get().has_value());
}

} // namespace
} // namespace ovrel
