#pragma once

// Story setup and persona import for render_page, over a chat client that answers at once from
// sample data (or never, for the waiting states).
// Pages: story-creating, story-running, story-failed, story-loaded,
// story-confirming, import-idle, import-analyzing, import-preview, import-failure.

#include "fakes/unused_chat_repository.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_repository_exception.h"
#include "features/new_chat/story_setup_page.h"
#include "features/personas/persona_import_page.h"
#include "navigation/navigator.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QString>
#include <QWidget>
#include <coroutine>
#include <stdexcept>

namespace ovrel::render {

struct NeverAnswered
{
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<>) const noexcept {}
    void await_resume() const noexcept {}
};

// Events given out at once, then a stream that stays open.
class SampleEventSource final : public GenerationEventSource
{
public:
    explicit SampleEventSource(QList<GenerationEvent> events) : m_events(std::move(events)) {}
    QCoro::Task<std::optional<GenerationEvent>> next() override
    {
        if (!m_events.isEmpty())
            co_return m_events.takeFirst();
        co_await NeverAnswered();
        co_return std::nullopt;
    }
    void cancel() override {}

private:
    QList<GenerationEvent> m_events;
};

class SampleStoryRepository final : public UnusedChatRepository
{
public:
    QString mode;

    static StoryBibleVersion version()
    {
        StoryBibleContent c{
            QString::fromUtf8("山中的雾在清晨最浓，天黑前必须回到营地；灯塔的光只在雨夜出现。"),
            QString::fromUtf8("星港领航员与旅人第一次同行，彼此还保持着礼貌的距离。"),
            QString::fromUtf8("初秋，登山季的第一天。"),
            QString::fromUtf8("营地的篝火刚刚点起，远处传来归鸟的叫声。领航员把地图摊在膝上，"
                              "指着山顶那座早已熄灭的旧灯塔。"),
            QString::fromUtf8("不描写血腥内容。"),
            QString::fromUtf8("一起找到山顶的旧灯塔。")};
        return StoryBibleVersion{QStringLiteral("sbv-1"), c, 1};
    }

    QCoro::Task<StoryDraft> createStoryDraft(CreateStoryDraftRequest) override
    {
        if (mode == QLatin1String("story-creating"))
            co_await NeverAnswered();
        if (mode == QLatin1String("story-failed"))
            co_return StoryDraft{QStringLiteral("d-1"), QStringLiteral("p-1"), StoryDraftStatus::failed,
                                 std::nullopt, QStringLiteral("PROVIDER_AUTH_FAILED")};
        const bool loaded =
            mode == QLatin1String("story-loaded") || mode == QLatin1String("story-confirming");
        co_return StoryDraft{QStringLiteral("d-1"), QStringLiteral("p-1"),
                             loaded ? StoryDraftStatus::succeeded : StoryDraftStatus::running,
                             loaded ? std::optional<QString>(QStringLiteral("sbv-1")) : std::nullopt,
                             std::nullopt};
    }
    QCoro::Task<StoryDraft> getStoryDraft(QString) override
    {
        co_await NeverAnswered();
        co_return StoryDraft{};
    }
    std::unique_ptr<GenerationEventStream> streamStoryDraftEvents(QString, qint64) override
    {
        QList<GenerationEvent> events;
        if (mode == QLatin1String("story-running"))
            events.append(GenerationEvent{QStringLiteral("draft.started"), 1, {}});
        return std::make_unique<GenerationEventStream>(std::make_unique<SampleEventSource>(events));
    }
    QCoro::Task<StoryBibleVersion> getStoryBibleVersion(QString) override { co_return version(); }
    QCoro::Task<StoryBibleVersion> updateStoryBibleVersion(StoryBibleVersion, StoryBibleContent) override
    {
        co_await NeverAnswered();
        co_return version();
    }
    QCoro::Task<StoryBibleVersion> confirmStoryBibleVersion(StoryBibleVersion) override
    {
        co_await NeverAnswered();
        co_return version();
    }

    QCoro::Task<PersonaImportPreview> analyzePersonaImport(PersonaImportFormat format, QString) override
    {
        if (mode == QLatin1String("import-analyzing"))
            co_await NeverAnswered();
        if (mode == QLatin1String("import-failure"))
            throw ChatRepositoryException(ChatRepositoryFailureKind::rejected,
                                          QString::fromUtf8("文件格式或内容不受支持，请检查后重新选择。"));
        PersonaImportPreview p;
        p.id = QStringLiteral("import-1");
        p.format = format;
        p.content = PersonaContent{};
        p.content->name = QString::fromUtf8("夜航诗人");
        p.content->description = QString::fromUtf8("在夜班渡轮上写诗的旅人。");
        p.content->personality = QString::fromUtf8("安静，喜欢星星，说话前会想很久。");
        p.content->speakingStyle = QString::fromUtf8("短句，偶尔引用自己写的诗。");
        p.content->worldview = QStringLiteral("   ");
        p.warnings = {{PersonaImportWarningCode::unknownFieldIgnored, QStringLiteral("$.mood")},
                      {PersonaImportWarningCode::externalResourceIgnored, QStringLiteral("$.description")},
                      {PersonaImportWarningCode::valueTruncated, QStringLiteral("$.personality")}};
        co_return p;
    }
    QCoro::Task<Persona> commitPersonaImport(PersonaImportPreview) override
    {
        co_await NeverAnswered();
        co_return Persona{};
    }
};

// A picker that hands over one JSON file at once.
class SampleImportPicker final : public PersonaImportFilePicker
{
    class Bytes final : public ByteChunkSource
    {
    public:
        QCoro::Task<std::optional<QByteArray>> next() override
        {
            if (m_sent)
                co_return std::nullopt;
            m_sent = true;
            co_return QByteArray("{\"name\": \"night poet\"}");
        }
        void cancel() override {}

    private:
        bool m_sent = false;
    };

public:
    QCoro::Task<std::optional<PersonaImportFileSelection>> pick() override
    {
        PersonaImportFileSelection selection;
        selection.name = QStringLiteral("night-poet.json");
        selection.size = 200000;
        selection.stream = std::make_unique<ByteChunkStream>(std::make_unique<Bytes>());
        co_return std::optional<PersonaImportFileSelection>(std::move(selection));
    }
};

// The page for `name`, or null when it is none of these.
inline QWidget *storyRender(const QString &name, Navigator *navigator)
{
    if (!name.startsWith(QLatin1String("story-")) && !name.startsWith(QLatin1String("import-")))
        return nullptr;
    static SampleStoryRepository repository;
    static SampleImportPicker picker;
    repository.mode = name;
    if (name.startsWith(QLatin1String("import-")))
        return new PersonaImportPage(repository, picker, *navigator);
    StorySetupLaunch launch;
    launch.persona.id = QStringLiteral("p-1");
    return new StorySetupPage(repository, launch, *navigator);
}

// After the page was shown: picks the file or presses confirm where the picture needs it.
inline void prepareStoryRender(const QString &name, QWidget *page)
{
    if (name.startsWith(QLatin1String("import-")) && name != QLatin1String("import-idle"))
        if (auto *pick = page->findChild<QAbstractButton *>(QStringLiteral("persona-import-pick-button")))
            pick->click();
    if (name == QLatin1String("story-confirming"))
        if (auto *confirm = page->findChild<QAbstractButton *>(QStringLiteral("confirm-story-button")))
            confirm->click();
}

} // namespace ovrel::render
