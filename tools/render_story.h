#pragma once

// Story setup and persona import for render_page, over a persona client that answers at once from
// sample data (or never, for the waiting states).
// Pages: story-creating, story-running, story-failed, story-loaded,
// story-confirming, import-idle, import-analyzing, import-preview, import-failure.

#include "features/chat_client/chat_repository_exception.h"
#include "features/new_chat/story_setup_page.h"
#include "features/personas/persona_import_page.h"
#include "navigation/navigator.h"
#include "support/fake_persona_repository.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QString>
#include <QWidget>

namespace ovrel::render {

// The story bible version the renders load.
inline StoryBibleVersion sampleStoryVersion()
{
    StoryBibleContent c{QStringLiteral("山中的雾在清晨最浓，天黑前必须回到营地；灯塔的光只在雨夜出现。"),
                        QStringLiteral("星港领航员与旅人第一次同行，彼此还保持着礼貌的距离。"),
                        QStringLiteral("初秋，登山季的第一天。"),
                        QStringLiteral("营地的篝火刚刚点起，远处传来归鸟的叫声。领航员把地图摊在膝上，"
                                       "指着山顶那座早已熄灭的旧灯塔。"),
                        QStringLiteral("不描写血腥内容。"),
                        QStringLiteral("一起找到山顶的旧灯塔。")};
    return StoryBibleVersion{QStringLiteral("sbv-1"), c, 1};
}

// The calls of the page named `mode`, answered at once from sample data; what the picture shows
// on its way (a draft being created, an analysis, a save, a confirmation, a commit) is never
// answered, and a draft's stream stays open after its events.
inline void scriptStory(test::FakePersonaRepository &repository, const QString &mode)
{
    repository.createStoryDraftCalls.script = [mode](test::PendingCall<StoryDraft> &call,
                                                     const CreateStoryDraftRequest &) {
        if (mode == QLatin1String("story-creating"))
            return;
        if (mode == QLatin1String("story-failed")) {
            call.succeed(StoryDraft{QStringLiteral("d-1"), QStringLiteral("p-1"), StoryDraftStatus::failed,
                                    std::nullopt, QStringLiteral("PROVIDER_AUTH_FAILED")});
            return;
        }
        const bool loaded =
            mode == QLatin1String("story-loaded") || mode == QLatin1String("story-confirming");
        call.succeed(StoryDraft{QStringLiteral("d-1"), QStringLiteral("p-1"),
                                loaded ? StoryDraftStatus::succeeded : StoryDraftStatus::running,
                                loaded ? std::optional<QString>(QStringLiteral("sbv-1")) : std::nullopt,
                                std::nullopt});
    };
    repository.storyDraftStreamScript = [mode](test::OpenedStream<RunEvent> &stream) {
        if (mode == QLatin1String("story-running"))
            stream.feed->push(RunEvent{QStringLiteral("draft.started"), 1, {}});
    };
    repository.getStoryBibleVersionCalls.answerWith(sampleStoryVersion());
    repository.analyzePersonaImportCalls.script = [mode](test::PendingCall<PersonaImportPreview> &call,
                                                         const test::AnalyzeImportArgs &args) {
        if (mode == QLatin1String("import-analyzing"))
            return;
        if (mode == QLatin1String("import-failure")) {
            call.fail(ChatRepositoryException(FailureKind::rejected,
                                              QStringLiteral("文件格式或内容不受支持，请检查后重新选择。")));
            return;
        }
        PersonaImportPreview p;
        p.id = QStringLiteral("import-1");
        p.format = args.format;
        p.content = PersonaContent{};
        p.content->name = QStringLiteral("夜航诗人");
        p.content->description = QStringLiteral("在夜班渡轮上写诗的旅人。");
        p.content->personality = QStringLiteral("安静，喜欢星星，说话前会想很久。");
        p.content->speakingStyle = QStringLiteral("短句，偶尔引用自己写的诗。");
        // A line without spaces, as an imported link is: it wraps inside the column.
        p.content->relationship =
            QStringLiteral("https://poems.example/night-ferry/") + QString(24, QLatin1Char('x')) +
            QStringLiteral("/collected-verses-of-the-night-ferry-poet-volume-one-through-twelve.txt");
        p.content->worldview = QStringLiteral("   ");
        p.warnings = {{PersonaImportWarningCode::unknownFieldIgnored, QStringLiteral("$.mood")},
                      {PersonaImportWarningCode::externalResourceIgnored, QStringLiteral("$.description")},
                      {PersonaImportWarningCode::valueTruncated, QStringLiteral("$.personality")}};
        call.succeed(p);
    };
}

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
    // Both live to the end of the process: a call left open ends then, after the page has gone.
    static test::FakePersonaRepository repository;
    static SampleImportPicker picker;
    scriptStory(repository, name);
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
