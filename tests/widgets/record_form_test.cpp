#include "widgets/record_form.h"
#include "widgets/text_field.h"
#include "widgets/working_button.h"

#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace ovrel {
namespace {

// A form whose body holds one field and whose save button lives outside it, as on a page.
struct RecordFormTest : ::testing::Test
{
    QWidget page;
    TextField *field = new TextField(QStringLiteral("名称"));
    WorkingButton *save = new WorkingButton(QStringLiteral("保存"), QStringLiteral("正在保存"), 0xE14D);
    RecordForm *form = nullptr;
    bool valid = true;

    void make(RecordForm::Opening opening)
    {
        auto *body = new QWidget;
        (new QVBoxLayout(body))->addWidget(field);
        form = new RecordForm(
            body, opening,
            {QStringLiteral("t-loading"), QStringLiteral("t-load-error"), QStringLiteral("t-retry")}, 600,
            &page);
        auto *layout = new QVBoxLayout(&page);
        layout->addWidget(form);
        layout->addWidget(save);
        form->setSaveButton(save);
        form->setValidator([this] { return valid; });
        page.resize(640, 480);
        page.show();
    }
    template <typename T> T *key(const char *name) const
    {
        return page.findChild<T *>(QString::fromLatin1(name));
    }
};

TEST_F(RecordFormTest, OnlyTheLatestLoadEndsItAndAFailedLoadOffersRetry)
{
    make(RecordForm::Opening::loading);
    EXPECT_TRUE(form->isLoading());
    EXPECT_TRUE(key<QWidget>("t-loading")->isVisible());
    EXPECT_FALSE(form->beginSave());

    const int first = form->beginLoad();
    const int second = form->beginLoad();
    EXPECT_FALSE(form->isCurrentLoad(first));
    form->endLoad(first, std::nullopt);
    EXPECT_TRUE(form->isLoading());

    form->endLoad(second, QStringLiteral("加载失败"));
    EXPECT_FALSE(form->isLoading());
    EXPECT_EQ(form->loadError(), QStringLiteral("加载失败"));
    EXPECT_EQ(key<QLabel>("t-load-error")->text(), QStringLiteral("加载失败"));
    EXPECT_FALSE(field->isVisible());
    EXPECT_FALSE(form->beginSave());
    QSignalSpy retries(form, &RecordForm::retryRequested);
    key<QPushButton>("t-retry")->click();
    EXPECT_EQ(retries.count(), 1);

    const int third = form->beginLoad();
    EXPECT_FALSE(form->loadError().has_value());
    form->endLoad(third, std::nullopt);
    EXPECT_TRUE(form->isEditing());
    EXPECT_TRUE(field->isVisible());
}

TEST_F(RecordFormTest, ASaveRunsOnceWithTheButtonBusyAndAFailureKeepsWhatWasTyped)
{
    make(RecordForm::Opening::editing);
    EXPECT_FALSE(key<QWidget>("t-loading"));
    QSignalSpy requests(form, &RecordForm::saveRequested);
    QSignalSpy failures(form, &RecordForm::saveFailed);
    save->click();
    EXPECT_EQ(requests.count(), 1);

    valid = false;
    EXPECT_FALSE(form->beginSave());
    EXPECT_FALSE(save->isBusy());

    valid = true;
    field->setText(QStringLiteral("新的名称"));
    ASSERT_TRUE(form->beginSave());
    EXPECT_TRUE(form->isSaving());
    EXPECT_TRUE(save->isBusy());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(form->beginSave());

    form->endSave(QStringLiteral("保存失败"));
    EXPECT_FALSE(form->isSaving());
    EXPECT_FALSE(save->isBusy());
    EXPECT_TRUE(save->isEnabled());
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.first().first().toString(), QStringLiteral("保存失败"));
    EXPECT_EQ(field->text(), QStringLiteral("新的名称"));

    ASSERT_TRUE(form->beginSave());
    form->endSave(std::nullopt);
    EXPECT_EQ(failures.count(), 1);
}

} // namespace
} // namespace ovrel
