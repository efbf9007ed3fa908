#include "ai_services_page_fixture.h"
#include "features/ai_services/ai_service_dialogs.h"
#include "widgets/switch_button.h"

#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <stdexcept>

namespace ovrel::test {
namespace {

class AiServiceDialogsTest : public AiServicesPageHarness
{
protected:
    AiServiceConnection connection()
    {
        return sampleConnection(
            QStringLiteral("c1"), AiServiceKind::chat,
            {sampleModel(QStringLiteral("m1"), QStringLiteral("gpt-x")),
             sampleModel(QStringLiteral("m2"), QStringLiteral("gpt-y"), QStringLiteral("备用"))});
    }
    void openEdit()
    {
        trigger(QStringLiteral("edit-connection-c1"));
        flush();
        ASSERT_NE(page()->findChild<EditConnectionDialog *>(), nullptr);
    }
    void pressEscape() const
    {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(overlay(), &escape);
        flush();
    }
};

TEST_F(AiServiceDialogsTest, EditConnectionTimeoutRule)
{
    openWith({connection()});
    const std::vector<std::pair<const char *, std::optional<qint64>>> cases = {
        {"0", std::nullopt}, {"121", std::nullopt}, {"", std::nullopt}, {"1", 1}, {"120", 120}, {"060", 60}};
    for (const auto &[typed, sent] : cases) {
        openEdit();
        setText(QStringLiteral("ai-service-edit-timeout-field"), QString::fromLatin1(typed));
        const std::size_t before = repository->connectionUpdates.size();
        click(QStringLiteral("ai-service-edit-save-button"));
        flush();
        if (!sent) {
            EXPECT_EQ(fieldError(QStringLiteral("ai-service-edit-timeout-field")),
                      QStringLiteral("请求超时需要是 1 到 120 的整数"))
                << typed;
            EXPECT_EQ(repository->connectionUpdates.size(), before) << typed;
            ASSERT_NE(overlay(), nullptr);
            click(QStringLiteral("ai-service-edit-cancel-button"));
            flush();
            continue;
        }
        ASSERT_EQ(repository->connectionUpdates.size(), before + 1) << typed;
        EXPECT_EQ(repository->connectionUpdates.back().timeoutSeconds, *sent) << typed;
        repository->updateCalls.last().succeed(connection());
    }
    EXPECT_FALSE(overlay());
}

TEST_F(AiServiceDialogsTest, AnUnchangedSaveStillSendsAndShowsOnlyTheMaskedKey)
{
    AiServiceConnection held = connection();
    held.name = QStringLiteral("  主力 ");
    openWith({held});
    openEdit();
    auto *key = field(QStringLiteral("ai-service-edit-api-key-field"));
    EXPECT_EQ(key->text(), QString(12, QChar(0x2022)));
    EXPECT_TRUE(key->isReadOnly());
    EXPECT_TRUE(field(QStringLiteral("ai-service-edit-base-url-field"))->isReadOnly());
    EXPECT_EQ(field(QStringLiteral("ai-service-edit-name-field"))->maxLength(), 80);
    EXPECT_TRUE(labelShown(QStringLiteral("已保存，不可查看或在此页面改写。")));
    click(QStringLiteral("ai-service-edit-save-button"));
    flush();
    ASSERT_EQ(repository->connectionUpdates.size(), 1u);
    const ConnectionUpdate &sent = repository->connectionUpdates.at(0);
    EXPECT_EQ(sent.connection, held); // with its id and version as the tile held it
    EXPECT_EQ(sent.name, QStringLiteral("主力"));
    EXPECT_EQ(sent.timeoutSeconds, 60);
    EXPECT_TRUE(sent.enabled);

    // Nothing is disabled meanwhile.
    EXPECT_TRUE(get(QStringLiteral("connection-actions-c1"))->isEnabled());
    EXPECT_TRUE(get(QStringLiteral("edit-model-m1"))->isEnabled());
    AiServiceConnection answer = held;
    answer.name = QStringLiteral("主力");
    answer.version = 4;
    repository->updateCalls.at(0).succeed(answer);
    EXPECT_EQ(page()->connections().at(0).version, 4);
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接已更新。"));
}

TEST_F(AiServiceDialogsTest, BlankNamesAreRefusedAndTheSwitchIsSent)
{
    openWith({connection()});
    openEdit();
    setText(QStringLiteral("ai-service-edit-name-field"), QStringLiteral("   "));
    get<Switch>(QStringLiteral("ai-service-edit-enabled-switch"))->click();
    click(QStringLiteral("ai-service-edit-save-button"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-edit-name-field")), QStringLiteral("请输入连接名称"));
    EXPECT_TRUE(repository->connectionUpdates.empty());
    setText(QStringLiteral("ai-service-edit-name-field"), QStringLiteral(" 新名字 "));
    click(QStringLiteral("ai-service-edit-save-button"));
    flush();
    ASSERT_EQ(repository->connectionUpdates.size(), 1u);
    EXPECT_EQ(repository->connectionUpdates.at(0).name, QStringLiteral("新名字"));
    EXPECT_FALSE(repository->connectionUpdates.at(0).enabled);
}

TEST_F(AiServiceDialogsTest, AnEditAnsweredAfterAQuietRefreshKeepsTheModelsHeldNow)
{
    openWith({sampleConnection(QStringLiteral("c1"))});
    openEdit();
    click(QStringLiteral("ai-service-edit-save-button"));
    flush();
    // A discovery finishes while the update is on its way and brings two models.
    click(QStringLiteral("discover-c1"));
    repository->createDiscoveryCalls.at(0).succeed(sampleRun(AiServiceRunStatus::succeeded, 2));
    repository->listCalls.at(1).succeed({connection()});
    AiServiceConnection answer =
        sampleConnection(QStringLiteral("c1")); // carries the models it was given: none
    answer.version = 9;
    repository->updateCalls.at(0).succeed(answer);
    ASSERT_EQ(page()->connections().size(), 1);
    EXPECT_EQ(page()->connections().at(0).version, 9);
    EXPECT_EQ(page()->connections().at(0).models, connection().models);
    EXPECT_TRUE(isShown(QStringLiteral("provider-model-m2")));
    // The run line survives the replaced list.
    EXPECT_TRUE(isShown(QStringLiteral("discovery-run-c1")));
}

TEST_F(AiServiceDialogsTest, AConflictReloadsThenShowsTheClientsTextAndKeepsTheDialog)
{
    openWith({connection()});
    openEdit();
    setText(QStringLiteral("ai-service-edit-name-field"), QStringLiteral("我的改名"));
    click(QStringLiteral("ai-service-edit-save-button"));
    flush();
    repository->updateCalls.at(0).fail(clientFailure("配置已在其他位置更新，请刷新后重试。"));
    ASSERT_EQ(repository->listCalls.count(), 2u);
    EXPECT_TRUE(page()->isLoading());
    EXPECT_FALSE(currentSnackBar());
    AiServiceConnection fresh = connection();
    fresh.name = QStringLiteral("别处改过");
    fresh.version = 7;
    repository->listCalls.at(1).succeed({fresh});
    flush();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("配置已在其他位置更新，请刷新后重试。"));
    EXPECT_EQ(page()->connections().at(0).name, QStringLiteral("别处改过"));
    ASSERT_NE(page()->findChild<EditConnectionDialog *>(), nullptr);
    EXPECT_EQ(field(QStringLiteral("ai-service-edit-name-field"))->text(), QStringLiteral("我的改名"));
    EXPECT_EQ(get<QLabel>(QStringLiteral("dialog-error"))->text(),
              QStringLiteral("配置已在其他位置更新，请刷新后重试。"));

    // Saved again, with the version the reload brought.
    click(QStringLiteral("ai-service-edit-save-button"));
    flush();
    ASSERT_EQ(repository->updateCalls.count(), 2u);
    EXPECT_EQ(repository->connectionUpdates.at(1).connection.version, 7);
    fresh.name = QStringLiteral("我的改名");
    repository->updateCalls.at(1).succeed(fresh);
    flush();
    EXPECT_EQ(page()->findChild<EditConnectionDialog *>(), nullptr);

    // The same for a refused model edit, and an unexpected failure takes the same road.
    click(QStringLiteral("edit-model-m1"));
    flush();
    click(QStringLiteral("ai-service-edit-model-save-button"));
    flush();
    repository->updateModelCalls.at(0).fail(std::runtime_error("unexpected"));
    ASSERT_EQ(repository->listCalls.count(), 3u);
    repository->listCalls.at(2).succeed({fresh});
    flush();
    // Queued behind the conflict's message and the update's.
    page()->snackBars()->hideCurrent();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("连接已更新。"));
    page()->snackBars()->hideCurrent();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("操作未能完成，请稍后重试。"));
    EXPECT_NE(page()->findChild<EditModelDialog *>(), nullptr);
    EXPECT_EQ(get<QLabel>(QStringLiteral("dialog-error"))->text(),
              QStringLiteral("操作未能完成，请稍后重试。"));
}

TEST_F(AiServiceDialogsTest, DismissingOrCancellingAConfirmationDeletesNothing)
{
    openWith({connection()});
    trigger(QStringLiteral("delete-connection-c1"));
    flush();
    EXPECT_TRUE(labelShown(QStringLiteral("删除连接？")));
    EXPECT_TRUE(labelShown(QStringLiteral("这会删除“连接 c1”及其全部模型配置。")));
    pressEscape();
    EXPECT_FALSE(overlay());

    click(QStringLiteral("delete-model-m2"));
    flush();
    EXPECT_TRUE(labelShown(QStringLiteral("将从这条连接中移除“备用”。")));
    // A click beside the panel.
    QTest::mouseClick(overlay(), Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
    flush();
    EXPECT_FALSE(overlay());

    trigger(QStringLiteral("delete-connection-c1"));
    flush();
    click(QStringLiteral("ai-service-confirm-cancel"));
    flush();
    EXPECT_TRUE(repository->deletedConnections.empty());
    EXPECT_TRUE(repository->deletedModels.empty());
    EXPECT_EQ(page()->connections().at(0).models.size(), 2);
}

TEST_F(AiServiceDialogsTest, ConfirmedDeletionsChangeTheListInPlace)
{
    openWith({connection(), sampleConnection(QStringLiteral("c2"))});
    click(QStringLiteral("delete-model-m1"));
    flush();
    click(QStringLiteral("ai-service-confirm-destructive-action"));
    flush();
    ASSERT_EQ(repository->deletedModels.size(), 1u);
    EXPECT_EQ(repository->deletedModels.at(0).id, QStringLiteral("m1"));
    repository->deleteModelCalls.at(0).succeed();
    EXPECT_FALSE(find(QStringLiteral("provider-model-m1")));
    EXPECT_TRUE(isShown(QStringLiteral("provider-model-m2")));
    EXPECT_EQ(currentSnackBar(), QStringLiteral("模型配置已删除。"));

    trigger(QStringLiteral("delete-connection-c1"));
    flush();
    click(QStringLiteral("ai-service-confirm-destructive-action"));
    flush();
    repository->deleteCalls.at(0).succeed();
    EXPECT_FALSE(find(QStringLiteral("connection-tile-c1")));
    EXPECT_TRUE(isShown(QStringLiteral("connection-tile-c2")));
    EXPECT_EQ(repository->listCalls.count(), 1u);
    EXPECT_EQ(page()->snackBars()->waitingCount(), 1);
}

TEST_F(AiServiceDialogsTest, EditModelSendsTheTrimmedNameAndReplacesTheModel)
{
    openWith({connection()});
    click(QStringLiteral("edit-model-m2"));
    flush();
    EXPECT_EQ(field(QStringLiteral("ai-service-edit-model-key-field"))->text(), QStringLiteral("gpt-y"));
    EXPECT_TRUE(field(QStringLiteral("ai-service-edit-model-key-field"))->isReadOnly());
    setText(QStringLiteral("ai-service-edit-model-name-field"), QStringLiteral("  "));
    click(QStringLiteral("ai-service-edit-model-save-button"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-edit-model-name-field")),
              QStringLiteral("请输入显示名称"));
    setText(QStringLiteral("ai-service-edit-model-name-field"), QStringLiteral(" 图像备用 "));
    get<Switch>(QStringLiteral("ai-service-edit-model-enabled-switch"))->click();
    click(QStringLiteral("ai-service-edit-model-save-button"));
    flush();
    ASSERT_EQ(repository->modelUpdates.size(), 1u);
    EXPECT_EQ(repository->modelUpdates.at(0).model.id, QStringLiteral("m2"));
    EXPECT_EQ(repository->modelUpdates.at(0).displayName, QStringLiteral("图像备用"));
    EXPECT_FALSE(repository->modelUpdates.at(0).enabled);
    AiServiceModel answer =
        sampleModel(QStringLiteral("m2"), QStringLiteral("gpt-y"), QStringLiteral("图像备用"));
    answer.enabled = false;
    repository->updateModelCalls.at(0).succeed(answer);
    EXPECT_EQ(page()->connections().at(0).models.at(1), answer);
    EXPECT_EQ(page()->connections().at(0).models.at(0).id, QStringLiteral("m1"));
    EXPECT_EQ(currentSnackBar(), QStringLiteral("模型配置已更新。"));
}

TEST_F(AiServiceDialogsTest, EditModelScrollsOnlyInAWindowTooShortForIt)
{
    openWith({connection()}, 1280);
    click(QStringLiteral("edit-model-m1"));
    flush();
    const struct
    {
        int windowHeight;
        bool scrolls;
    } cases[] = {{900, false}, {600, false}, {300, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.windowHeight);
        page()->resize(1280, c.windowHeight);
        flush();
        auto *scroll = page()->findChild<QScrollArea *>(QStringLiteral("dialog-scroll"));
        auto *toggle = get<Switch>(QStringLiteral("ai-service-edit-model-enabled-switch"));
        ASSERT_TRUE(scroll && toggle && overlay());
        QWidget *row = toggle->parentWidget();
        QScrollBar *bar = scroll->verticalScrollBar();
        EXPECT_EQ(bar->isVisible(), c.scrolls);
        QWidget *panel = overlay()->panel();
        if (c.scrolls) {
            // The dialog takes the window's height but for its margins.
            EXPECT_EQ(panel->height(), c.windowHeight - 48);
            bar->setValue(bar->maximum());
        } else {
            // As tall as the content, which the switch row ends at its natural height.
            EXPECT_EQ(scroll->widget()->height(), scroll->viewport()->height());
            EXPECT_EQ(row->height(), row->heightForWidth(row->width()));
        }
        const QRect inViewport(row->mapTo(scroll->viewport(), QPoint(0, 0)), row->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(inViewport))
            << inViewport.y() << "+" << inViewport.height() << " in " << scroll->viewport()->height();
    }
}

TEST_F(AiServiceDialogsTest, AddModelShowsProgressAppendsAndStartsEmptyNextTime)
{
    openWith({connection(), sampleConnection(QStringLiteral("c2"))});
    click(QStringLiteral("add-model-c1"));
    flush();
    QLineEdit *id = field(QStringLiteral("ai-service-add-model-field"));
    EXPECT_TRUE(id->hasFocus());
    EXPECT_EQ(id->placeholderText(), QStringLiteral("例如：model-name"));
    click(QStringLiteral("ai-service-add-model-button"));
    EXPECT_EQ(fieldError(QStringLiteral("ai-service-add-model-field")), QStringLiteral("请输入模型 ID"));
    id->setText(QStringLiteral("  gpt-z  "));
    click(QStringLiteral("ai-service-add-model-button"));
    flush();
    // Kept while it is added.
    EXPECT_EQ(id->text(), QStringLiteral("  gpt-z  "));
    ASSERT_EQ(repository->modelRequests.size(), 1u);
    EXPECT_EQ(repository->modelRequests.at(0).connectionId, QStringLiteral("c1"));
    EXPECT_EQ(repository->modelRequests.at(0).modelKey, QStringLiteral("gpt-z"));
    EXPECT_EQ(page()->busyConnectionId(), QStringLiteral("c1"));
    EXPECT_TRUE(isShown(QStringLiteral("add-model-progress-c1")));
    EXPECT_FALSE(find(QStringLiteral("add-model-c1")));
    EXPECT_TRUE(get(QStringLiteral("verify-c1"))->isEnabled());
    EXPECT_TRUE(isShown(QStringLiteral("add-model-c2")));

    AiServiceModel created = sampleModel(QStringLiteral("m3"), QStringLiteral("gpt-z"));
    repository->createModelCalls.at(0).succeed(created);
    flush();
    EXPECT_FALSE(page()->busyConnectionId());
    EXPECT_EQ(page()->connections().at(0).models.last(), created);
    EXPECT_TRUE(isShown(QStringLiteral("provider-model-m3")));
    EXPECT_EQ(currentSnackBar(), QStringLiteral("模型已添加，能力仍待验证。"));
    EXPECT_EQ(repository->listCalls.count(), 1u);

    click(QStringLiteral("add-model-c1"));
    flush();
    EXPECT_TRUE(field(QStringLiteral("ai-service-add-model-field"))->text().isEmpty());
    click(QStringLiteral("ai-service-add-model-cancel-button"));
    flush();
    EXPECT_EQ(repository->modelRequests.size(), 1u);
}

TEST_F(AiServiceDialogsTest, AFailedAdditionClearsTheBusyIdAndKeepsTheListAndTheTypedId)
{
    openWith({connection()});
    click(QStringLiteral("add-model-c1"));
    flush();
    setText(QStringLiteral("ai-service-add-model-field"), QStringLiteral("dup"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        click(QStringLiteral("ai-service-add-model-button"));
        flush();
        ASSERT_EQ(page()->busyConnectionId(), QStringLiteral("c1"));
        if (attempt == 0)
            repository->createModelCalls.at(0).fail(clientFailure("该连接或模型已存在，请刷新列表。"));
        else
            repository->createModelCalls.at(1).fail(std::runtime_error("unexpected"));
        flush();
        EXPECT_FALSE(page()->busyConnectionId()) << attempt;
        EXPECT_TRUE(isShown(QStringLiteral("add-model-c1"))) << attempt;
        EXPECT_EQ(field(QStringLiteral("ai-service-add-model-field"))->text(), QStringLiteral("dup"))
            << attempt;
    }
    EXPECT_EQ(repository->modelRequests.at(1).modelKey, QStringLiteral("dup"));
    EXPECT_EQ(get<QLabel>(QStringLiteral("dialog-error"))->text(),
              QStringLiteral("模型未添加，请稍后重试。"));
    EXPECT_EQ(repository->listCalls.count(), 1u);
    EXPECT_EQ(page()->connections().at(0).models.size(), 2);
    EXPECT_EQ(currentSnackBar(), QStringLiteral("该连接或模型已存在，请刷新列表。"));
    page()->snackBars()->hideCurrent();
    EXPECT_EQ(currentSnackBar(), QStringLiteral("模型未添加，请稍后重试。"));
}

} // namespace
} // namespace ovrel::test
