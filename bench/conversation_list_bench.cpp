// The conversation list with 10,000 conversations in a 1120 × 800 window. Targets: applying an
// answer (list, layout, first paint) under 30 ms; one viewport of scrolling with its paint under
// 4 ms; an action's result (replace, stable partition, repaint) under 2 ms; and never more realised
// row widgets than the rows in the viewport plus 4 (a run that breaks it stops with an error).

#include "features/auth/device_descriptor_provider.h"
#include "features/conversations/conversation_row_column.h"
#include "features/conversations/conversations_page.h"
#include "features/sync/memory_outbox_store.h"
#include "features/sync/outbox_mutation_writer.h"
#include "features/sync/sync_coordinator.h"
#include "support/fake_conversation_repository.h"
#include "theme/theme_controller.h"
#include "widgets/page_frame.h"

#include <QApplication>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <benchmark/benchmark.h>

namespace {

using namespace ovrel;

QList<Conversation> sampleConversations()
{
    QList<Conversation> list;
    list.reserve(10000);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (int i = 0; i < 10000; ++i) {
        Conversation c;
        c.id = QStringLiteral("0f8fad5b-d9cb-469f-a165-%1").arg(i, 12, 10, QLatin1Char('0'));
        c.title = QStringLiteral("会话标题 %1：山口的早晨与星港夜航").arg(i);
        c.pinned = i < 20;
        c.version = 1;
        c.updatedAt = now.addSecs(-60 * i);
        if (i % 3 != 0)
            c.lastMessageAt = c.updatedAt;
        list.append(std::move(c));
    }
    return list;
}

class ImmediateDevice final : public DeviceDescriptorProvider
{
public:
    QCoro::Task<DeviceDescriptor> resolve() override
    {
        DeviceDescriptor device;
        device.deviceId = QStringLiteral("5a1f3c2e-7b9d-4e6f-8a0b-1c2d3e4f5a6b");
        co_return device;
    }
};

class NoTransport final : public SyncTransport
{
public:
    QCoro::Task<SyncStatus> getStatus() override { throw std::logic_error("not started"); }
    QCoro::Task<SyncChangePage> listChanges(std::optional<QString>) override { throw std::logic_error("no"); }
    QCoro::Task<SyncMutationBatchResult> applyMutations(ApplyMutationsRequest) override
    {
        throw std::logic_error("no");
    }
    std::unique_ptr<SyncHintStream> streamEvents(qint64) override { return nullptr; }
};

// A shown page over a client that answers at once, so a load ends inside the call that started it,
// and a writer whose changes are stored at once (the coordinator runs for nobody, so nothing waits
// for the service).
struct Fixture
{
    test::FakeConversationRepository client;
    SyncCoordinator coordinator{std::make_shared<MemoryOutboxStore>(), std::make_shared<NoTransport>()};
    OutboxMutationWriter writer{&coordinator,
                                [] { return std::optional<QString>(QStringLiteral("account-1")); },
                                [] {
                                    OutboxMutationWriterOptions options;
                                    options.deviceDescriptors = std::make_shared<ImmediateDevice>();
                                    return options;
                                }()};
    ConversationsPage page{&client, nullptr, &writer, nullptr};
    QImage frame{1120, 800, QImage::Format_ARGB32_Premultiplied};

    Fixture()
    {
        client.listConversationsCalls.answerWith(sampleConversations());
        page.resize(1120, 800);
        page.show();
        settle();
    }
    void settle()
    {
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page.layout()->activate();
    }
    void paint()
    {
        QPainter painter(&frame);
        page.render(&painter);
        painter.end();
        benchmark::DoNotOptimize(frame.bits());
    }
    bool withinRealisedLimit() const
    {
        const ConversationRowColumn *column = page.rowColumn();
        return column->realisedCount() <= column->visibleRowCount() + 4;
    }
};

void BM_ApplyAnAnswer(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    Fixture fixture;
    for (auto _ : state) {
        fixture.page.load();
        fixture.settle();
        fixture.paint();
        state.PauseTiming();
        if (fixture.page.conversations().size() != 10000 || !fixture.page.rowColumn()->isVisible()) {
            const std::string why =
                "the answer was not shown: " + std::to_string(fixture.page.conversations().size()) +
                " rows, loading " + std::to_string(fixture.page.isLoading()) + ", column visible " +
                std::to_string(fixture.page.rowColumn()->isVisible());
            state.SkipWithError(why.c_str());
            break;
        }
        if (!fixture.withinRealisedLimit()) {
            state.SkipWithError("too many realised rows");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ApplyAnAnswer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ScrollOneViewport(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    Fixture fixture;
    QScrollBar *bar = fixture.page.frame()->verticalScrollBar();
    int direction = 1;
    for (auto _ : state) {
        int next = bar->value() + direction * bar->pageStep();
        if (next > bar->maximum() || next < 0) {
            direction = -direction;
            next = bar->value() + direction * bar->pageStep();
        }
        bar->setValue(next);
        fixture.paint();
        state.PauseTiming();
        if (!fixture.withinRealisedLimit()) {
            state.SkipWithError("too many realised rows");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ScrollOneViewport)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ActionResult(benchmark::State &state)
{
    applyTheme(OvrelTheme::dark());
    Fixture fixture;
    for (auto _ : state) {
        // Unpins the first pinned one, then pins it again: it moves behind the other pinned rows.
        const Conversation first = fixture.page.conversations().front();
        fixture.page.applyAction(first, first.pinned ? ConversationAction::unpin : ConversationAction::pin);
        fixture.paint();
        state.PauseTiming();
        if (!fixture.page.busyIds().isEmpty()) {
            state.SkipWithError("the change did not end at once");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ActionResult)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QApplication app(argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
