#include "support/task_runner.h"
#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/media_cache.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QTextBlock>
#include <QTextCursor>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

namespace prop = markdown_property;

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x20, 0x80, 0xC0));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class FakeFetcher final : public ImageFetcher
{
public:
    struct Call
    {
        QUrl url;
        qint64 maximumBytes;
        std::function<void(std::optional<QByteArray>)> done;
    };
    std::vector<Call> *calls;

    explicit FakeFetcher(std::vector<Call> *sink) : calls(sink) {}
    void fetch(const QUrl &url, qint64 maximumBytes,
               std::function<void(std::optional<QByteArray>)> done) override
    {
        calls->push_back(Call{url, maximumBytes, std::move(done)});
    }
};

struct ImageCounts
{
    int images = 0;
    QStringList altTexts;
};

ImageCounts countImages(const QTextDocument &document)
{
    ImageCounts counts;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.objectType() == markdownImageObject)
                ++counts.images;
            if (format.boolProperty(prop::altText))
                counts.altTexts.append(it.fragment().text());
        }
    return counts;
}

class MarkdownImageTest : public ::testing::Test
{
protected:
    MarkdownImageTest() : loader(std::make_unique<FakeFetcher>(&calls), &cache) {}

    std::unique_ptr<MarkdownDocument> render(const QString &markdown)
    {
        auto document = std::make_unique<MarkdownDocument>(&loader);
        document->setContent(TextKind::markdown, markdown,
                             MarkdownStyle::fromTheme(OvrelTheme::light(), Qt::black));
        return document;
    }

    // Rendered again once the image settles: it decodes on a pool thread.
    static bool settled(const MarkdownDocument &document, int images)
    {
        return test::waitUntil([&] { return countImages(document).images == images; });
    }

    std::vector<FakeFetcher::Call> calls;
    MediaCache cache;
    MarkdownImageLoader loader;
};

TEST_F(MarkdownImageTest, WebImagesAreFetchedOnceAndReplaceTheirAlternativeText)
{
    auto document =
        render(QStringLiteral("![图一](https://img.example/a.png) ![图二](http://img.example/b.png)"));
    auto second = render(QStringLiteral("![again](https://img.example/a.png)"));
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].url, QUrl(QStringLiteral("https://img.example/a.png")));
    EXPECT_EQ(calls[1].url, QUrl(QStringLiteral("http://img.example/b.png")));
    EXPECT_EQ(calls[0].maximumBytes, 8 * 1024 * 1024);
    // While they are on their way, the alternative texts stand in, muted.
    EXPECT_EQ(countImages(*document).altTexts, QStringList({QStringLiteral("图一"), QStringLiteral("图二")}));

    int rerendered = 0;
    QObject::connect(document.get(), &MarkdownDocument::rerendered, [&] { ++rerendered; });
    calls[0].done(png(400, 200));
    ASSERT_TRUE(settled(*document, 1));
    EXPECT_EQ(rerendered, 1);
    EXPECT_EQ(countImages(*document).images, 1);
    EXPECT_EQ(countImages(*second).images, 1);
    EXPECT_EQ(countImages(*document).altTexts, QStringList({QStringLiteral("图二")}));
    EXPECT_EQ(document->copyText(), QStringLiteral("图一 图二"));

    // Scaled down to the text width, never up.
    document->setTextWidth(100);
    EXPECT_NEAR(document->size().height(), 50, 26);
    document->setTextWidth(1000);
    EXPECT_GE(document->size().height(), 200);

    calls[1].done(std::nullopt);
    EXPECT_EQ(countImages(*document).altTexts, QStringList({QStringLiteral("图二")}));
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MarkdownImageTest, AFailedSourceIsTriedAgainByALaterRenderAndAKeptOneIsNotFetched)
{
    const QString text = QStringLiteral("![图](https://img.example/c.png)");
    auto first = render(text);
    ASSERT_EQ(calls.size(), 1u);
    calls[0].done(std::nullopt);
    // The renders right after the failure (its own, another document's) do not fetch it again.
    auto soon = render(text);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(countImages(*soon).altTexts, QStringList({QStringLiteral("图")}));

    // Later: a row shown again asks once more, and what it brings is kept.
    loader.setRetryDelay(0);
    auto later = render(text);
    ASSERT_EQ(calls.size(), 2u);
    calls[1].done(png(64, 64));
    ASSERT_TRUE(settled(*later, 1));
    EXPECT_TRUE(cache.contains(MarkdownImageLoader::cacheKey(QStringLiteral("https://img.example/c.png"))));
    auto again = render(text);
    EXPECT_EQ(countImages(*again).images, 1);
    EXPECT_EQ(calls.size(), 2u);
}

TEST_F(MarkdownImageTest, ADataImageIsDecodedWithoutAFetch)
{
    const QString url = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png(8, 8).toBase64());
    auto document = render(QStringLiteral("![点](%1)").arg(url));
    ASSERT_TRUE(settled(*document, 1));
    EXPECT_TRUE(calls.empty());
}

TEST_F(MarkdownImageTest, DistinctLargeImagesStayWithinTheCachesBudget)
{
    // Distinct 2048 x 2048 images, as a long story shows them: kept display-sized, and the least
    // recently used go once the budget is reached.
    MediaCache small(32 * 1024 * 1024);
    MarkdownImageLoader bounded(std::make_unique<FakeFetcher>(&calls), &small);
    const QByteArray big = png(2048, 2048);
    for (int i = 0; i < 12; ++i) {
        auto document = std::make_unique<MarkdownDocument>(&bounded);
        document->setContent(TextKind::markdown, QStringLiteral("![图](https://img.example/%1.png)").arg(i),
                             MarkdownStyle::fromTheme(OvrelTheme::light(), Qt::black));
        calls.back().done(big);
        ASSERT_TRUE(settled(*document, 1)) << i;
        EXPECT_LE(small.usedBytes(), small.budgetBytes());
    }
    const std::optional<QImage> last =
        small.find(MarkdownImageLoader::cacheKey(QStringLiteral("https://img.example/11.png")));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->size(),
              QSize(MarkdownImageLoader::maximumDecodedSide, MarkdownImageLoader::maximumDecodedSide));
    EXPECT_FALSE(small.contains(MarkdownImageLoader::cacheKey(QStringLiteral("https://img.example/0.png"))));
}

TEST_F(MarkdownImageTest, OtherSourcesShowTheAlternativeTextAndReadNothing)
{
    // A real image beside the working directory: any file access would show it.
    const QString canary = QDir::current().absoluteFilePath(QStringLiteral("markdown-canary.png"));
    {
        QFile file(canary);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(png(4, 4));
    }
    const QStringList sources = {
        QStringLiteral("data:text/html;base64,") +
            QString::fromLatin1(QByteArray("<script>1</script>").toBase64()),
        QStringLiteral("data:image/png,") + QString::fromLatin1(png(4, 4).toPercentEncoding()),
        QUrl::fromLocalFile(canary).toString(),
        canary,
        QStringLiteral("markdown-canary.png"),
        QStringLiteral("./markdown-canary.png"),
        QStringLiteral("qrc:/icons/lucide.ttf"),
        QStringLiteral(":/icons/lucide.ttf"),
        QStringLiteral("ftp://img.example/a.png"),
        QStringLiteral("https:///nohost.png"),
        QStringLiteral("javascript:alert(1)"),
    };
    for (const QString &source : sources) {
        auto document = render(QStringLiteral("![替代](<%1>)").arg(source));
        const ImageCounts counts = countImages(*document);
        EXPECT_EQ(counts.images, 0) << source.toStdString();
        EXPECT_EQ(counts.altTexts, QStringList({QStringLiteral("替代")})) << source.toStdString();
        EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl(source)).isValid())
            << source.toStdString();
        EXPECT_FALSE(document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(canary)).isValid());
    }
    EXPECT_TRUE(calls.empty());
    QFile::remove(canary);
}

TEST_F(MarkdownImageTest, ImagesAboveEightMebibytesShowTheAlternativeText)
{
    auto document = render(QStringLiteral("![大图](https://img.example/big.png)"));
    ASSERT_EQ(calls.size(), 1u);
    calls[0].done(QByteArray(8 * 1024 * 1024 + 1, 'x'));
    EXPECT_EQ(countImages(*document).images, 0);
    EXPECT_EQ(countImages(*document).altTexts, QStringList({QStringLiteral("大图")}));

    const QByteArray big(8 * 1024 * 1024 + 3, '\0');
    auto data =
        render(QStringLiteral("![大](data:image/png;base64,%1)").arg(QString::fromLatin1(big.toBase64())));
    test::settle();
    EXPECT_EQ(countImages(*data).images, 0);
    EXPECT_EQ(countImages(*data).altTexts, QStringList({QStringLiteral("大")}));
}

TEST(MarkdownImageSourceTest, OnlyWebAndDataImagesAreAccepted)
{
    EXPECT_EQ(classifyImageSource(QStringLiteral("https://a.example/x.png")), ImageSourceKind::web);
    EXPECT_EQ(classifyImageSource(QStringLiteral("HTTP://a.example/x.png")), ImageSourceKind::web);
    EXPECT_EQ(classifyImageSource(QStringLiteral("data:image/webp;base64,AAAA")), ImageSourceKind::data);
    EXPECT_EQ(classifyImageSource(QStringLiteral("data:image/png;charset=x;base64,AAAA")),
              ImageSourceKind::data);
    EXPECT_EQ(classifyImageSource(QStringLiteral("data:;base64,AAAA")), ImageSourceKind::refused);
    EXPECT_EQ(classifyImageSource(QStringLiteral("file:///etc/passwd")), ImageSourceKind::refused);
    EXPECT_EQ(classifyImageSource(QStringLiteral("//a.example/x.png")), ImageSourceKind::refused);
}

TEST(MarkdownImageDecodeTest, HugeDimensionsAreRefusedBeforeDecoding)
{
    // A tiny PNG whose header claims 40000 x 40000 pixels (with a correct checksum).
    QByteArray bytes = png(1, 1);
    ASSERT_GT(bytes.size(), 33);
    const char huge[8] = {0, 0, char(0x9C), 0x40, 0, 0, char(0x9C), 0x40};
    bytes.replace(16, 8, QByteArray(huge, 8));
    quint32 crc = 0xFFFFFFFFu;
    for (int i = 12; i < 29; ++i) {
        crc ^= static_cast<quint8>(bytes[i]);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        bytes[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    ASSERT_EQ(QImageReader(&buffer).size(), QSize(40000, 40000));
    EXPECT_FALSE(MarkdownImageLoader::decode(bytes).has_value());
    EXPECT_TRUE(MarkdownImageLoader::decode(png(3000, 10)).has_value());
    EXPECT_EQ(MarkdownImageLoader::decode(png(3000, 10))->width(), MarkdownImageLoader::maximumDecodedSide);
}

} // namespace
} // namespace ovrel
