// 200 distinct 2048 x 2048 pictures shown one after another, as a long conversation scrolls past
// them, the view of the one before gone: as attachment parts of the transcript (JPEG photos, then
// PNG pictures), answered at once by a scripted client, and as Markdown images (PNG), fetched at
// once by a scripted fetcher. Counters: rss_growth_mb (the highest resident size during the run
// above where it stood before the first picture; the target: at most the media cache's budget,
// 128 MiB, plus 32), budget_mb, ui_stall_ms_max and ui_stall_ms_median (the longest gap between two
// 1 ms ticks of the UI thread while one picture was on its way and shown; the target: at most 8 ms)
// and cached_pictures. For reading them: ui_decode_ms_max and ui_decode_ms_median, what decoding
// one of these pictures on the UI thread costs, as the transcript did before (attachments at most
// 960 pixels wide; Markdown images at most 2048 on a side, every one of them kept).

#include "features/chat/attachment_part_view.h"
#include "support/fake_attachment_repository.h"
#include "theme/ovrel_theme.h"
#include "widgets/markdown/markdown_document.h"
#include "widgets/markdown/markdown_image_loader.h"
#include "widgets/markdown/markdown_style.h"
#include "widgets/media_cache.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace ovrel;

constexpr int pictures = 200;
constexpr int side = 2048;

double residentMegabytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.value(1).toDouble() * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Sleeps until the next event, as the program's own loop does. Spinning here instead would take the
// core from the threads that decode, which yield to this one.
void waitForEvents()
{
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// A photo-like picture, distinct for each index.
QByteArray picture(int index, const char *format)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, side, side);
    gradient.setColorAt(0, QColor::fromHsv((index * 37) % 360, 160, 220));
    gradient.setColorAt(1, QColor::fromHsv((index * 37 + 120) % 360, 200, 90));
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setPixelSize(160);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 85);
    return bytes;
}

std::vector<QByteArray> pictureSet(const char *format)
{
    std::vector<QByteArray> bytes;
    bytes.reserve(pictures);
    for (int i = 0; i < pictures; ++i)
        bytes.push_back(picture(i, format));
    return bytes;
}

// How the transcript decoded a picture before: on the UI thread, at most `maxWidth` wide.
QImage decodeAsBefore(const QByteArray &bytes, int maxWidth)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && size.width() > maxWidth)
        reader.setScaledSize(QSize(maxWidth, qMax(1, int(qint64(size.height()) * maxWidth / size.width()))));
    QImage image;
    reader.read(&image);
    return image;
}

void reportDecodesAsBefore(benchmark::State &state, const std::vector<QByteArray> &bytes, int maxWidth)
{
    std::vector<double> decodes;
    for (std::size_t i = 0; i < bytes.size(); i += 10) {
        QElapsedTimer clock;
        clock.start();
        benchmark::DoNotOptimize(decodeAsBefore(bytes[i], maxWidth));
        decodes.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::sort(decodes.begin(), decodes.end());
    state.counters["ui_decode_ms_max"] = decodes.back();
    state.counters["ui_decode_ms_median"] = decodes[decodes.size() / 2];
}

// The longest gap between 1 ms ticks of this thread while one picture is on its way and shown.
class StallWatch
{
public:
    StallWatch()
    {
        m_ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_ticker, &QTimer::timeout,
                         [this] { m_longest = qMax(m_longest, m_sinceTick.restart()); });
    }
    void start()
    {
        m_longest = 0;
        m_sinceTick.start();
        m_ticker.start(1);
    }
    void stop()
    {
        m_longest = qMax(m_longest, m_sinceTick.elapsed());
        m_ticker.stop();
        m_stalls.push_back(double(m_longest));
    }
    void report(benchmark::State &state)
    {
        std::sort(m_stalls.begin(), m_stalls.end());
        state.counters["ui_stall_ms_max"] = m_stalls.back();
        state.counters["ui_stall_ms_median"] = m_stalls[m_stalls.size() / 2];
    }

private:
    QTimer m_ticker;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
    std::vector<double> m_stalls;
};

// The figures the targets are checked against (bench/targets.mjs): a missed target still prints
// every counter.
void recordFigures(benchmark::State &state, double growth)
{
    state.counters["rss_growth_mb"] = growth;
    state.counters["budget_mb"] = double(MediaCache::shared().budgetBytes()) / (1024.0 * 1024.0);
    state.counters["cached_pictures"] = MediaCache::shared().count();
}

ChatAttachment readyPicture(const QString &id, const char *mediaType, qint64 size)
{
    ChatAttachment record;
    record.id = id;
    record.filename = id;
    record.declaredMediaType = QString::fromLatin1(mediaType);
    record.detectedMediaType = record.declaredMediaType;
    record.sizeBytes = size;
    record.status = ChatAttachmentStatus::ready;
    record.version = 1;
    return record;
}

ChatMessagePart partOf(const QString &id)
{
    ChatMessagePart part;
    part.kind = ChatPartKind::attachment;
    part.attachmentId = id;
    part.attachmentKind = ChatAttachmentKind::image;
    return part;
}

// 0: JPEG photos, 1: PNG pictures.
void BM_TwoHundredAttachmentPictures(benchmark::State &state)
{
    const bool png = state.range(0) == 1;
    const std::vector<QByteArray> bytes = pictureSet(png ? "PNG" : "JPEG");
    const char *mediaType = png ? "image/png" : "image/jpeg";
    double growth = 0;
    StallWatch stalls;
    for (auto _ : state) {
        MediaCache::shared().clear();
        AttachmentPartView::clearKeptRecords();
        test::FakeAttachmentRepository repository;
        repository.getChatAttachmentCalls.script = [&](test::PendingCall<ChatAttachment> &call,
                                                       const QString &id) {
            call.succeed(readyPicture(id, mediaType, bytes[std::size_t(id.mid(1).toInt())].size()));
        };
        repository.downloadChatAttachmentImageCalls.script = [&](test::PendingCall<AttachmentImageData> &call,
                                                                 const ChatAttachment &record) {
            call.succeed(AttachmentImageData{bytes[std::size_t(record.id.mid(1).toInt())]});
        };
        QWidget window;
        window.resize(720, 600);
        window.show();
        QCoreApplication::processEvents();
        {
            // One untimed picture first: the first view of a run pays for fonts and styles.
            AttachmentPartView warm(partOf(QStringLiteral("p%1").arg(pictures - 1)), &repository, Qt::black,
                                    &window);
            warm.show();
            while (!warm.loadFinished())
                waitForEvents();
            QCoreApplication::processEvents();
            MediaCache::shared().clear();
            AttachmentPartView::clearKeptRecords();
        }
        const double before = residentMegabytes();
        std::unique_ptr<AttachmentPartView> shown;
        for (int i = 0; i < pictures; ++i) {
            auto view = std::make_unique<AttachmentPartView>(partOf(QStringLiteral("p%1").arg(i)),
                                                             &repository, Qt::black, &window);
            stalls.start();
            view->show();
            while (!view->loadFinished())
                waitForEvents();
            QCoreApplication::processEvents(); // painted
            stalls.stop();
            if (view->picture().isNull())
                state.SkipWithError("a picture did not load");
            shown = std::move(view); // the one before goes
            growth = std::max(growth, residentMegabytes() - before);
        }
        shown.reset();
    }
    stalls.report(state);
    recordFigures(state, growth);
    reportDecodesAsBefore(state, bytes, 960);
    MediaCache::shared().clear();
    AttachmentPartView::clearKeptRecords();
}
BENCHMARK(BM_TwoHundredAttachmentPictures)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Answers every fetch on the next turn of the loop, with the bytes of the index the file names.
class ScriptedFetcher final : public ImageFetcher
{
public:
    explicit ScriptedFetcher(const std::vector<QByteArray> *bytes) : m_bytes(bytes) {}
    void fetch(const QUrl &url, qint64, std::function<void(std::optional<QByteArray>)> done) override
    {
        const QByteArray body =
            (*m_bytes)[std::size_t(url.fileName().section(QLatin1Char('.'), 0, 0).toInt())];
        QTimer::singleShot(0, [done = std::move(done), body] { done(body); });
    }

private:
    const std::vector<QByteArray> *m_bytes;
};

void BM_TwoHundredMarkdownImages(benchmark::State &state)
{
    const std::vector<QByteArray> bytes = pictureSet("PNG");
    const MarkdownStyle style = MarkdownStyle::fromTheme(OvrelTheme::light(), Qt::black);
    double growth = 0;
    StallWatch stalls;
    for (auto _ : state) {
        MediaCache::shared().clear();
        MarkdownImageLoader loader(std::make_unique<ScriptedFetcher>(&bytes));
        {
            // One untimed document first, as for the attachments.
            MarkdownDocument warm(&loader);
            warm.setContent(TextKind::markdown, QStringLiteral("![图](https://img.example/0.png)"), style);
            while (!loader.image(QStringLiteral("https://img.example/0.png")))
                waitForEvents();
            MediaCache::shared().clear();
        }
        QCoreApplication::processEvents();
        const double before = residentMegabytes();
        std::unique_ptr<MarkdownDocument> shown;
        for (int i = 0; i < pictures; ++i) {
            // Sources the warm-up did not use.
            const QString source = QStringLiteral("https://img.example/%1.png?shown").arg(i);
            auto document = std::make_unique<MarkdownDocument>(&loader);
            document->setTextWidth(680);
            stalls.start();
            document->setContent(TextKind::markdown, QStringLiteral("第 %1 张：![图](%2)").arg(i).arg(source),
                                 style);
            while (!loader.image(source))
                waitForEvents();
            QCoreApplication::processEvents();
            stalls.stop();
            shown = std::move(document); // the one before goes
            growth = std::max(growth, residentMegabytes() - before);
        }
        shown.reset();
    }
    stalls.report(state);
    recordFigures(state, growth);
    reportDecodesAsBefore(state, bytes, 2048);
    MediaCache::shared().clear();
}
BENCHMARK(BM_TwoHundredMarkdownImages)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
