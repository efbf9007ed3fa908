/*
 * Checks the dialog that adds an AI service, driven through its page by widget names against a
 * fake repository whose calls stay pending until a test settles them. A test opens the form, fills
 * its fields, clicks preview or save, and then answers the recorded call, so the state during a
 * call can be checked apart from the state after it. Three things are followed closely: which text
 * reaches the repository, when the form closes or stays, and where the API key can still be found.
 * Posted work such as opening and closing runs in flush(), so checks on those results come after
 * it.
 */
#include "ai_services_page_fixture.h"
#include "features/ai_services/add_ai_service_form.h"
#include "features/ai_services/ai_service_texts.h"
#include "support/wheel_rule.h"
#include "widgets/switch_button.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <stdexcept>

namespace ovrel::test {
namespace {

// The spaces at both ends are part of the value: name, address and model ID are trimmed before
// they are sent, but the key must arrive exactly as typed.
const QString secret = QStringLiteral(" sk-secret-Zq9 ");

// Adds form helpers to the page harness. Every test starts from a page that already holds
// connection c1, which is why a successful creation makes two.
class AddAiServiceFormTest : public AiServicesPageHarness
{
protected:
    // Goes the way a user does, through the add button of the given kind. The flush lets the form
    // appear before it is looked up; without a form the result is null.
    AddAiServiceForm *openForm(AiServiceKind kind = AiServiceKind::chat, int width = 960)
    {
        openWith({sampleConnection(QStringLiteral("c1"))}, width);
        click(QStringLiteral("add-connection-") + kindKey(kind));
        flush();
        return form();
    }
    // Looks the form up anew on each call, so null means it is gone. Tests rely on this to see it
    // close; a pointer kept across a close would dangle.
    AddAiServiceForm *form() const { return page()->findChild<AddAiServiceForm *>(); }
    // Fills only the three fields without a usable default. Model ID, timeout and the image fields
    // keep what they had, so a test may set those before or after this call.
    void fillValid()
    {
        setText(QStringLiteral("ai-service-name-field"), QStringLiteral("  我的服务 "));
        setText(QStringLiteral("ai-service-base-url-field"), QStringLiteral("  HTTPS://api.example.com/v1 "));
        setText(QStringLiteral("ai-service-api-key-field"), secret);
    }
    // The result is passed as raw text rather than an enum, so that a test can also send a value
    // the form does not know.
    AiServiceModelPreview answer(const char *result, QList<AiServicePreviewModel> models,
                                 std::optional<QString> code = std::nullopt)
    {
        return AiServiceModelPreview{QString::fromLatin1(result), std::move(models), std::move(code)};
    }
};

TEST_F(AddAiServiceFormTest, OpensAsADialogFrom700WideAndAsABottomSheetBelow)
{
    // One pixel on each side of the limit: 699 must still give the sheet, 700 already the dialog.
    for (int width : {699, 700}) {
        openForm(AiServiceKind::chat, width);
        ModalOverlay *shown = overlay();
        ASSERT_NE(shown, nullptr);
        const QRect panel = shown->panel()->geometry();
        if (width == 700) {
            EXPECT_EQ(shown->options().style, ModalStyle::dialog);
            EXPECT_LE(panel.width(), 640);
            // At a width of 700 a centred panel of 640 would start at 30, so this margin is the
            // tighter bound: 700 - 2 * 32 leaves at most 636.
            EXPECT_GE(panel.left(), 32);
            EXPECT_LE(panel.height(), 760);
        } else {
            EXPECT_EQ(shown->options().style, ModalStyle::bottomSheet);
            // QRect::bottom() is top + height - 1, so a panel flush with the lower edge of a page
            // 800 high ends at 799.
            EXPECT_EQ(panel.bottom(), page()->height() - 1);
            EXPECT_EQ(panel.height(), qRound(page()->height() * 0.9));
        }
        EXPECT_TRUE(shown->options().dismissible);
        // The second width needs a new page, a repository without recorded calls and an empty
        // delay log. The framework runs TearDown once more after the body, so it has to bear being
        // called twice.
        TearDown();
        repository = std::make_shared<FakeAiServiceRepository>();
        delays = CallLog<void>();
    }
}

TEST_F(AddAiServiceFormTest, PreviewValidatesTheWholeFormFirst)
{
    openForm();
    // A bare question mark counts as a query, even with nothing after it.
    setText(QStringLiteral("ai-service-base-url-field"), QStringLiteral("https://api.example.com/v1?"));
    // A key of spaces alone counts as missing, although spaces around a real key are kept.
    setText(QStringLiteral("ai-service-api-key-field"), QStringLiteral("   "));
    setText(QStringLiteral("ai-service-timeout-field"), QString());
    click(QStringLiteral("ai-service-preview-button"));
    // Nothing is sent while a field is wrong, and all four messages appear after a single click:
    // the check does not stop at the first error.
    EXPECT_EQ(repository->previewCalls.count(), 0u);
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-name-field")), QStringLiteral("请输入连接名称"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-base-url-field")),
              QStringLiteral("Base URL 不能包含账号信息、查询参数或片段"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-api-key-field")), QStringLiteral("请输入 API Key"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-timeout-field")),
              QStringLiteral("请求超时需为 1 到 120 的整数"));
    EXPECT_FALSE(form()->isPreviewing());
}

TEST_F(AddAiServiceFormTest, PreviewOutcomes)
{
    openForm();
    fillValid();
    auto *button = get<QPushButton>(QStringLiteral("ai-service-preview-button"));
    // Each entry is an ID followed by its display name. The second has two different texts, so the
    // lookup of preview-model-gpt-y below shows that the row is named after the ID.
    const QList<AiServicePreviewModel> two{{QStringLiteral("gpt-x"), QStringLiteral("gpt-x")},
                                           {QStringLiteral("gpt-y"), QStringLiteral("GPT Y")}};

    click(QStringLiteral("ai-service-preview-button"));
    ASSERT_EQ(repository->previewCalls.count(), 1u);
    // The outer spaces are gone but the upper-case scheme stays: the address is trimmed, not
    // normalised.
    EXPECT_EQ(repository->previewRequests.at(0).baseUrl, QStringLiteral("HTTPS://api.example.com/v1"));
    EXPECT_EQ(repository->previewRequests.at(0).apiKey, secret);
    // fillValid() leaves the timeout alone, so 60 is the form's own default.
    EXPECT_EQ(repository->previewRequests.at(0).timeoutSeconds, 60);
    EXPECT_TRUE(form()->isPreviewing());
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("正在获取模型 ID"));
    // click() does nothing on a disabled button, so the count must stay at one: a running preview
    // cannot be started twice.
    button->click();
    EXPECT_EQ(repository->previewCalls.count(), 1u);
    repository->previewCalls.at(0).succeed(answer("SUCCEEDED", two));
    EXPECT_FALSE(form()->isPreviewing());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->text(), QStringLiteral("获取模型 ID"));
    EXPECT_FALSE(isShown(QStringLiteral("ai-service-preview-error")));
    EXPECT_TRUE(isShown(QStringLiteral("ai-service-preview-model-list")));
    EXPECT_TRUE(labelShown(QStringLiteral("上游模型列表（点击填入）")));
    EXPECT_TRUE(isShown(QStringLiteral("preview-model-gpt-y")));

    // Pairs a way of settling the pending preview with the one message the form must then show.
    struct Case
    {
        std::function<void(PendingCall<AiServiceModelPreview> &)> answer;
        const char *message;
    };
    // In order: a success without models still gets a message; a failure code wins over the models
    // sent with it; a result with a trailing space is not a success, as the match is exact; a
    // client failure shows its own text; any other exception shows a fixed text, so "boom" stays
    // out of sight.
    const std::vector<Case> cases = {
        {[&](auto &call) { call.succeed(answer("SUCCEEDED", {})); },
         "上游返回了空模型列表，可直接手动填写模型 ID。"},
        {[&](auto &call) { call.succeed(answer("FAILED", two, QStringLiteral("RATE_LIMITED"))); },
         "上游请求过于频繁，请稍后重试。"},
        {[&](auto &call) { call.succeed(answer("SUCCEEDED ", two)); },
         "模型列表获取失败，可直接手动填写模型 ID。"},
        {[&](auto &call) { call.fail(clientFailure("API Key 不能为空。")); }, "API Key 不能为空。"},
        {[&](auto &call) { call.fail(std::runtime_error("boom")); },
         "模型列表暂时无法获取，可直接手动填写模型 ID。"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        click(QStringLiteral("ai-service-preview-button"));
        // The successful preview above was call 0, so case i makes call i + 1 and raises the count
        // to i + 2: for i = 0 that is call 1 and a count of 2.
        ASSERT_EQ(repository->previewCalls.count(), i + 2);
        // Each start clears the message and the list of the one before.
        EXPECT_FALSE(isShown(QStringLiteral("ai-service-preview-model-list")));
        EXPECT_FALSE(isShown(QStringLiteral("ai-service-preview-error")));
        cases[i].answer(repository->previewCalls.at(i + 1));
        EXPECT_FALSE(form()->isPreviewing()) << i;
        EXPECT_EQ(form()->previewText(), QString::fromUtf8(cases[i].message)) << i;
        EXPECT_TRUE(isShown(QStringLiteral("ai-service-preview-error"))) << i;
        EXPECT_FALSE(isShown(QStringLiteral("ai-service-preview-model-list"))) << i;
        EXPECT_TRUE(form()->previewModels().isEmpty()) << i;
    }
    EXPECT_EQ(repository->createCalls.count(), 0u); // a preview saves nothing
}

TEST_F(AddAiServiceFormTest, TappingAnUpstreamEntryReplacesTheTypedModelId)
{
    openForm();
    fillValid();
    setText(QStringLiteral("ai-service-model-field"), QStringLiteral("typed"));
    click(QStringLiteral("ai-service-preview-button"));
    repository->previewCalls.at(0).succeed(
        answer("SUCCEEDED", {{QStringLiteral("gpt-y"), QStringLiteral("GPT Y")}}));
    click(QStringLiteral("preview-model-gpt-y"));
    EXPECT_EQ(field(QStringLiteral("ai-service-model-field"))->text(), QStringLiteral("gpt-y"));
    // The list stays open after a choice, so another entry can still be picked.
    EXPECT_TRUE(isShown(QStringLiteral("ai-service-preview-model-list")));
}

TEST_F(AddAiServiceFormTest, ClosingDuringAPreviewDropsItsAnswerAndTheKey)
{
    openForm();
    fillValid();
    click(QStringLiteral("ai-service-preview-button"));
    // The QPointer turns null once the field is deleted. It is still set right after the click, so
    // the emptied field can be examined before flush() lets the form go.
    QPointer<QLineEdit> key = field(QStringLiteral("ai-service-api-key-field"));
    click(QStringLiteral("ai-service-close-button"));
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->text().isEmpty());
    // Emptying the text is not enough: an undo step left behind could bring the key back.
    EXPECT_FALSE(key->isUndoAvailable());
    flush();
    EXPECT_FALSE(overlay());
    EXPECT_FALSE(form());
    // The answer arrives after the form has been destroyed. It must neither reach the dead form
    // nor start a creation or show a message.
    repository->previewCalls.at(0).succeed(answer("SUCCEEDED", {{QStringLiteral("a"), QStringLiteral("a")}}));
    flush();
    EXPECT_EQ(repository->createCalls.count(), 0u);
    EXPECT_FALSE(page()->addingKind());
    EXPECT_TRUE(shownMessages.empty());
}

TEST_F(AddAiServiceFormTest, SavingDuringAPreviewKeepsTheFormUntilSavedThenEmptiesTheKey)
{
    openForm(AiServiceKind::vision);
    fillValid();
    setText(QStringLiteral("ai-service-model-field"), QStringLiteral("  gpt-v  "));
    // A leading zero is accepted and read as decimal, so the draft below carries 90.
    setText(QStringLiteral("ai-service-timeout-field"), QStringLiteral("090"));
    click(QStringLiteral("ai-service-preview-button"));
    QLineEdit *key = field(QStringLiteral("ai-service-api-key-field"));
    click(QStringLiteral("ai-service-save-button"));
    flush();
    // Open and locked while the creation runs; the key stays in its field until it is saved.
    ASSERT_TRUE(form());
    EXPECT_EQ(key->text(), secret);
    EXPECT_FALSE(key->isEnabled());
    EXPECT_FALSE(get(QStringLiteral("ai-service-cancel-button"))->isEnabled());
    ASSERT_EQ(repository->createCalls.count(), 1u);
    const AiServiceDraft &draft = repository->drafts.at(0);
    EXPECT_EQ(draft.kind, AiServiceKind::vision);
    EXPECT_EQ(draft.name, QStringLiteral("我的服务"));
    EXPECT_EQ(draft.baseUrl, QStringLiteral("HTTPS://api.example.com/v1"));
    EXPECT_EQ(draft.apiKey, secret);
    EXPECT_EQ(draft.modelId, QStringLiteral("gpt-v"));
    EXPECT_EQ(draft.timeoutSeconds, 90);
    EXPECT_FALSE(draft.imageSettings);
    // The preview is answered while the creation is still pending. This must not end the
    // creation's progress state, which the next checks look at.
    repository->previewCalls.at(0).succeed(answer("SUCCEEDED", {}));
    flush();

    // While the creation runs, only this kind's add button gives way to a progress ring.
    EXPECT_EQ(page()->addingKind(), AiServiceKind::vision);
    EXPECT_TRUE(isShown(QStringLiteral("add-connection-progress-vision")));
    EXPECT_FALSE(find(QStringLiteral("add-connection-vision")));
    EXPECT_TRUE(isShown(QStringLiteral("add-connection-chat")));
    // Connected only now, so it sees just the change made on success. The form() check inside
    // fixes the order: the field is emptied while the form still exists.
    QObject::connect(key, &QLineEdit::textChanged, [&](const QString &text) {
        EXPECT_TRUE(text.isEmpty());
        EXPECT_TRUE(form()); // emptied before the form goes
    });
    repository->createCalls.at(0).succeed(sampleConnection(QStringLiteral("v1"), AiServiceKind::vision));
    flush();
    EXPECT_FALSE(form());
    EXPECT_FALSE(page()->addingKind());
    EXPECT_TRUE(isShown(QStringLiteral("connection-tile-v1")));
    // c1 from the first load plus the new v1, placed last. The list was fetched only once, so the
    // new tile comes from the creation's answer and not from a reload.
    EXPECT_EQ(page()->connections().size(), 2);
    EXPECT_EQ(page()->connections().last().id, QStringLiteral("v1"));
    EXPECT_EQ(repository->listCalls.count(), 1u);
    EXPECT_TRUE(shownMessages.empty());
}

TEST_F(AddAiServiceFormTest, ImageFormDefaultsAndChatFormWithoutImageFields)
{
    openForm(AiServiceKind::chat);
    EXPECT_FALSE(find(QStringLiteral("ai-service-priority-field")));
    EXPECT_FALSE(find(QStringLiteral("ai-service-image-size-field")));
    EXPECT_FALSE(find(QStringLiteral("ai-service-enabled-switch")));
    EXPECT_FALSE(labelShown(QStringLiteral("图片输出")));
    click(QStringLiteral("ai-service-cancel-button"));
    flush();
    EXPECT_FALSE(form());

    // Clicks the button directly, because openForm() would load the page a second time.
    click(QStringLiteral("add-connection-image-generation"));
    flush();
    ASSERT_NE(form(), nullptr);
    EXPECT_TRUE(labelShown(QStringLiteral("添加图片生成")));
    EXPECT_TRUE(labelShown(QStringLiteral("0 到 1000，数值越小越优先。")));
    EXPECT_EQ(get<QComboBox>(QStringLiteral("ai-service-image-size-field"))->count(), 3);
    EXPECT_EQ(get<QComboBox>(QStringLiteral("ai-service-image-format-field"))->itemText(1),
              QStringLiteral("WebP"));
    // One above the upper limit. fillValid() does not touch this field, so the priority is the
    // only thing that can hold back the first save.
    setText(QStringLiteral("ai-service-priority-field"), QStringLiteral("1001"));
    fillValid();
    click(QStringLiteral("ai-service-save-button"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-priority-field")),
              QStringLiteral("优先级需为 0 到 1000 的整数"));
    setText(QStringLiteral("ai-service-priority-field"), QStringLiteral("100"));
    click(QStringLiteral("ai-service-save-button"));
    flush();
    // A single draft after two clicks on save shows that the refused one sent nothing.
    ASSERT_EQ(repository->drafts.size(), 1u);
    // Only the priority was typed here. Size, format and both switches are the form's defaults.
    const ImageGenerationSettings expected{ImageSizePreset::square1024, ImageOutputFormat::png, false, 100,
                                           true};
    EXPECT_EQ(repository->drafts.at(0).imageSettings, expected);
    // The model ID was left blank and the save still went through, so it is optional here.
    EXPECT_TRUE(repository->drafts.at(0).modelId.isEmpty());
}

TEST_F(AddAiServiceFormTest, ImageChoicesAndSwitchesReachTheDraft)
{
    openForm(AiServiceKind::imageGeneration);
    fillValid();
    // Index 2 is the last of the three entries, for the size and for the format alike, so neither
    // can be mistaken for a default.
    get<QComboBox>(QStringLiteral("ai-service-image-size-field"))->setCurrentIndex(2);
    get<QComboBox>(QStringLiteral("ai-service-image-format-field"))->setCurrentIndex(2);
    get<Switch>(QStringLiteral("ai-service-transparent-switch"))->click();
    get<Switch>(QStringLiteral("ai-service-enabled-switch"))->click();
    // Zero is the lower limit and must be taken as a real priority, not as an empty field.
    setText(QStringLiteral("ai-service-priority-field"), QStringLiteral("0"));
    click(QStringLiteral("ai-service-save-button"));
    flush();
    ASSERT_EQ(repository->drafts.size(), 1u);
    // Both switches were clicked once, so each flag is the opposite of its default in the test
    // above.
    const ImageGenerationSettings expected{ImageSizePreset::landscape1024, ImageOutputFormat::jpeg, true, 0,
                                           false};
    EXPECT_EQ(repository->drafts.at(0).imageSettings, expected);
}

TEST_F(AddAiServiceFormTest, TheWheelScrollsTheFormPastItsDropDownsAndTheDefaultsAreSaved)
{
    openForm(AiServiceKind::imageGeneration);
    fillValid();
    auto *size = get<QComboBox>(QStringLiteral("ai-service-image-size-field"));
    auto *format = get<QComboBox>(QStringLiteral("ai-service-image-format-field"));
    ASSERT_TRUE(size && format);
    // Scrolling down through the form with the pointer passing over both, unfocused.
    for (QComboBox *box : {size, format}) {
        for (int turn = 0; turn < 2; ++turn) {
            // Repeated before each turn, since the turn before may have scrolled the box away from
            // the pointer.
            bringToMiddle(box);
            // Without this the test could pass for the wrong reason: a wheel turn that misses the
            // box cannot change it.
            ASSERT_TRUE(isUnderThePointer(box));
            turnWheelOver(box, -1);
        }
    }
    click(QStringLiteral("ai-service-save-button"));
    flush();
    ASSERT_EQ(repository->drafts.size(), 1u);
    // A box that had taken the wheel would have moved to another entry, and that entry would have
    // been saved unnoticed.
    EXPECT_EQ(repository->drafts.at(0).imageSettings->sizePreset, ImageSizePreset::square1024);
    EXPECT_EQ(repository->drafts.at(0).imageSettings->outputFormat, ImageOutputFormat::png);
}

TEST_F(AddAiServiceFormTest, ItsDropDownsTakeTheWheelOnlyWithTheFocus)
{
    openForm(AiServiceKind::imageGeneration);
    expectWheelRuleOnEveryControl(form(), 2);
}

TEST_F(AddAiServiceFormTest, TheKeyReachesNoTextTooltipOrAccessibleName)
{
    openForm();
    fillValid();
    // The button that reveals the key is found through the field's parent, as the first tool
    // button beside it.
    auto *toggle = get<QLineEdit>(QStringLiteral("ai-service-api-key-field"))
                       ->parentWidget()
                       ->findChild<QToolButton *>();
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("显示 API Key"));
    EXPECT_EQ(field(QStringLiteral("ai-service-api-key-field"))->echoMode(), QLineEdit::Password);
    toggle->click();
    EXPECT_EQ(toggle->toolTip(), QStringLiteral("隐藏 API Key"));
    EXPECT_EQ(field(QStringLiteral("ai-service-api-key-field"))->echoMode(), QLineEdit::Normal);
    // The key is in plain view at this point and the failed preview adds an error text, so the
    // search below covers the form in its most revealing state.
    click(QStringLiteral("ai-service-preview-button"));
    repository->previewCalls.at(0).fail(clientFailure("上游 API Key 无效"));
    // Searched without its outer spaces, because a text that showed the trimmed key would not
    // contain the padded one.
    const QString needle = secret.trimmed();
    for (QWidget *w : page()->findChildren<QWidget *>()) {
        EXPECT_FALSE(w->toolTip().contains(needle)) << w->objectName().toStdString();
        EXPECT_FALSE(w->accessibleName().contains(needle)) << w->objectName().toStdString();
        EXPECT_FALSE(w->accessibleDescription().contains(needle)) << w->objectName().toStdString();
        // Only labels have their text searched; the input field itself rightly holds the key.
        if (auto *label = qobject_cast<QLabel *>(w)) {
            EXPECT_FALSE(label->text().contains(needle));
        }
    }
}

// Covers a form that is deleted directly, with no page or close button to empty the key for it.
TEST(AddAiServiceFormAlone, DestroyingTheFormEmptiesTheKeyFieldFirst)
{
    auto *form = new AddAiServiceForm(AiServiceKind::chat, {});
    auto *key = form->findChild<QLineEdit *>(QStringLiteral("ai-service-api-key-field"));
    ASSERT_NE(key, nullptr);
    key->setText(secret);
    std::vector<QString> seen;
    // Connected after setText(), so the only change recorded is the one made during deletion. The
    // texts are copied into seen because key is dangling once the form is deleted.
    QObject::connect(key, &QLineEdit::textChanged, [&seen](const QString &text) { seen.push_back(text); });
    delete form;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen.at(0).isEmpty());
}

TEST_F(AddAiServiceFormTest, AFailedCreationKeepsTheFormAndEveryFieldAndReloadsBeforeItsMessage)
{
    openForm();
    fillValid();
    setText(QStringLiteral("ai-service-model-field"), QStringLiteral("gpt-x"));
    click(QStringLiteral("ai-service-save-button"));
    flush();
    repository->createCalls.at(0).fail(clientFailure("该连接或模型已存在，请刷新列表。"));
    EXPECT_FALSE(page()->addingKind());
    // A client failure may mean that the list is out of date, so it is fetched again. The snack
    // bar has to wait for that answer, while the progress state ends at once.
    ASSERT_EQ(repository->listCalls.count(), 2u);
    EXPECT_TRUE(page()->isLoading());
    EXPECT_FALSE(currentSnackBar());
    repository->listCalls.at(1).succeed({sampleConnection(QStringLiteral("c1"))});
    flush();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("该连接或模型已存在，请刷新列表。"));
    ASSERT_TRUE(form());
    // The label belongs to the form, so this pointer serves the later attempts as long as the same
    // form stays open.
    auto *error = form()->findChild<QLabel *>(QStringLiteral("ai-service-save-error"));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(error->isVisible());
    EXPECT_EQ(error->text(), QStringLiteral("该连接或模型已存在，请刷新列表。"));
    // The fields keep the text as typed, spaces included: trimming applies to the draft, not to
    // what the user sees.
    EXPECT_EQ(field(QStringLiteral("ai-service-name-field"))->text(), QStringLiteral("  我的服务 "));
    EXPECT_EQ(field(QStringLiteral("ai-service-api-key-field"))->text(), secret);
    EXPECT_EQ(field(QStringLiteral("ai-service-model-field"))->text(), QStringLiteral("gpt-x"));
    EXPECT_TRUE(field(QStringLiteral("ai-service-api-key-field"))->isEnabled());

    // An unexpected failure shows the fixed text without a reload, and the form stays too.
    click(QStringLiteral("ai-service-save-button"));
    flush();
    // A new attempt hides the message of the last one before its own result is known.
    EXPECT_FALSE(error->isVisible());
    ASSERT_EQ(repository->createCalls.count(), 2u);
    EXPECT_EQ(repository->drafts.at(1).apiKey, secret);
    repository->createCalls.at(1).fail(std::runtime_error("socket"));
    flush();
    // Still two: the first load and the reload after the client failure.
    EXPECT_EQ(repository->listCalls.count(), 2u);
    EXPECT_EQ(error->text(), QStringLiteral("连接未保存，请检查网络后重试。"));
    EXPECT_EQ(field(QStringLiteral("ai-service-api-key-field"))->text(), secret);

    // Created before its model was refused: the reload shows it, and the form closes rather than
    // offer to create it twice.
    click(QStringLiteral("ai-service-save-button"));
    flush();
    repository->createCalls.at(2).fail(clientFailure("模型 ID 无效。"));
    // The reload after the first failure returned c1 alone and the form stayed. This time c2 is
    // new in the list, which is the sign that the connection was created despite the failure.
    repository->listCalls.at(2).succeed(
        {sampleConnection(QStringLiteral("c1")), sampleConnection(QStringLiteral("c2"))});
    flush();
    EXPECT_FALSE(form());
    EXPECT_TRUE(isShown(QStringLiteral("connection-tile-c2")));

    // A new form starts empty.
    click(QStringLiteral("add-connection-chat"));
    flush();
    EXPECT_TRUE(field(QStringLiteral("ai-service-name-field"))->text().isEmpty());
    EXPECT_TRUE(field(QStringLiteral("ai-service-model-field"))->text().isEmpty());
}

} // namespace
} // namespace ovrel::test
