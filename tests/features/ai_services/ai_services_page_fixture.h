/*
 * Builds sample AI service data and runs an AiServicesPage over a fake repository whose calls,
 * like the page's poll delays, stay open until the test answers them. open() creates and shows the
 * page; openWith() also answers its first list request. The other helpers look up widgets by
 * object name inside that page, so a page must be open before they are used. Calls are logged in
 * order of arrival and answered by index, which ties a test to the order in which the page makes
 * them.
 */
#pragma once

#include "features/ai_services/ai_services_page.h"
#include "support/fake_ai_service_repository.h"
#include "support/recording_navigator.h"
#include "support/task_runner.h"
#include "widgets/modal_host.h"
#include "widgets/snack_bar_host.h"
#include "widgets/text_field.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {

// An empty displayName falls back to the key: sampleModel("m1", "a") is displayed as "a".
inline AiServiceModel sampleModel(const QString &id, const QString &key,
                                  const QString &displayName = QString())
{
    AiServiceModel model;
    model.id = id;
    model.providerModelKey = key;
    model.displayName = displayName.isEmpty() ? key : displayName;
    model.enabled = true;
    model.capability = AiServiceModelCapability::unverified;
    model.version = 1;
    return model;
}

inline AiServiceConnection sampleConnection(const QString &id, AiServiceKind kind = AiServiceKind::chat,
                                            QList<AiServiceModel> models = {})
{
    AiServiceConnection connection;
    connection.id = id;
    connection.kind = kind;
    connection.name = QStringLiteral("连接 ") + id;
    connection.baseUrl = QStringLiteral("https://llm.example/v1");
    connection.models = std::move(models);
    connection.timeoutSeconds = 60;
    connection.apiKeyConfigured = true;
    connection.verificationStatus = AiServiceVerificationStatus::notChecked;
    connection.version = 3;
    connection.enabled = true;
    // Only image connections carry these settings; the defaults are what the page shows as 1024 x
    // 1024 and PNG.
    if (kind == AiServiceKind::imageGeneration)
        connection.imageSettings = ImageGenerationSettings{};
    return connection;
}

// The run id is fixed, so tests with several runs tell them apart by call log and index, not by
// id.
inline AiServiceRun sampleRun(AiServiceRunStatus status, std::optional<qint64> discovered = std::nullopt,
                              std::optional<QString> errorCode = std::nullopt)
{
    return AiServiceRun{QStringLiteral("run-1"), status, discovered, std::move(errorCode)};
}

inline AiServiceRepositoryException clientFailure(const char *message,
                                                  FailureKind kind = FailureKind::rejected)
{
    return AiServiceRepositoryException(kind, QString::fromUtf8(message));
}

// The page over the hand-answered fake repository, with a poll delay the test releases. Whatever a
// test leaves open is answered after the page is gone, so no coroutine is left suspended.
class AiServicesPageHarness : public ::testing::Test
{
protected:
    void TearDown() override
    {
        m_page.reset();
        flush();
        // A coroutine resumed by a failure may make a further call, which the next round answers;
        // the fixed count ends the loop even if calls keep coming.
        for (int round = 0; round < 4; ++round) {
            failOpen(repository->listCalls);
            failOpen(repository->createCalls);
            failOpen(repository->createModelCalls);
            failOpen(repository->previewCalls);
            failOpen(repository->updateCalls);
            failOpen(repository->deleteCalls);
            failOpen(repository->updateModelCalls);
            failOpen(repository->deleteModelCalls);
            failOpen(repository->createDiscoveryCalls);
            failOpen(repository->getDiscoveryCalls);
            failOpen(repository->createVerificationCalls);
            failOpen(repository->getVerificationCalls);
            for (std::size_t i = 0; i < delays.count(); ++i)
                if (!delays.at(i).isDone())
                    delays.at(i).succeed();
            flush();
        }
    }

    // count() is read anew on each pass, so a call added while another is being failed is answered
    // too.
    template <typename T> static void failOpen(CallLog<T> &log)
    {
        for (std::size_t i = 0; i < log.count(); ++i)
            if (!log.at(i).isDone())
                log.at(i).fail(clientFailure("测试结束"));
    }

    // Runs what waits on the event loop: dialog answers resume from it.
    static void flush()
    {
        // processEvents() does not carry out deleteLater() outside a running event loop, so those
        // events are sent explicitly. Handling one event can post another, hence the repeats.
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // The duration is stored before the wait is opened, so entry i of delayDurations belongs to
    // delay i until a test replaces delays.
    DelayFunction delayFunction()
    {
        return [this](std::chrono::milliseconds duration) {
            delayDurations.push_back(duration);
            return awaitNewCall(delays);
        };
    }

    AiServicesPage *open(int width = 960, int height = 900)
    {
        m_page = std::make_unique<AiServicesPage>(repository, &navigator, delayFunction());
        m_page->resize(width, height);
        m_page->show();
        // Qt gives keyboard focus only to widgets in the active window.
        QApplication::setActiveWindow(m_page.get());
        QObject::connect(m_page->snackBars(), &SnackBarHost::messageShown,
                         [this](const QString &message) { shownMessages.push_back(message); });
        return m_page.get();
    }
    // Opens the page and answers its first load.
    AiServicesPage *openWith(QList<AiServiceConnection> connections, int width = 960)
    {
        open(width);
        // Showing the page has already sent the request, and index 0 is this repository's first
        // call, so a second page needs a fresh repository.
        repository->listCalls.at(0).succeed(std::move(connections));
        return m_page.get();
    }
    AiServicesPage *page() const { return m_page.get(); }
    void discardPage() { m_page.reset(); }

    template <typename T = QWidget> T *find(const QString &key) const
    {
        // A replaced body leaves the page at once, so only what is shown now is found.
        return m_page->findChild<T *>(key);
    }
    // A missing widget is recorded as a failure but nullptr is still returned, since ASSERT_NE
    // works only in functions returning void; callers check the pointer.
    template <typename T = QWidget> T *get(const QString &key) const
    {
        T *found = find<T>(key);
        EXPECT_NE(found, nullptr) << key.toStdString();
        return found;
    }
    // Visibility is judged up to the page, so a widget under a hidden parent counts as hidden; a
    // missing widget is not shown.
    bool isShown(const QString &key) const
    {
        QWidget *w = find<QWidget>(key);
        return w && w->isVisibleTo(m_page.get());
    }
    void click(const QString &key) const
    {
        if (auto *button = get<QAbstractButton>(key))
            button->click();
    }
    void trigger(const QString &actionKey) const
    {
        auto *action = m_page->findChild<QAction *>(actionKey);
        ASSERT_NE(action, nullptr) << actionKey.toStdString();
        action->trigger();
    }
    QLineEdit *field(const QString &key) const { return get<QLineEdit>(key); }
    void setText(const QString &key, const QString &text) const
    {
        if (QLineEdit *edit = field(key))
            edit->setText(text);
    }
    // Walks up from the line edit to the nearest TextField and returns its error; nullopt also
    // results when no TextField encloses the edit.
    std::optional<QString> fieldError(const QString &key) const
    {
        for (QWidget *w = field(key); w; w = w->parentWidget())
            if (auto *textField = qobject_cast<TextField *>(w))
                return textField->errorText();
        return std::nullopt;
    }
    // The dialog or sheet on screen, or none.
    ModalOverlay *overlay() const
    {
        for (ModalOverlay *candidate : m_page->findChildren<ModalOverlay *>())
            if (!candidate->isFinished())
                return candidate;
        return nullptr;
    }
    bool labelShown(const QString &text) const
    {
        for (QLabel *label : m_page->findChildren<QLabel *>())
            if (label->text() == text && label->isVisibleTo(m_page.get()))
                return true;
        return false;
    }
    std::optional<QString> currentSnackBar() const { return m_page->snackBars()->currentMessage(); }

    std::shared_ptr<FakeAiServiceRepository> repository = std::make_shared<FakeAiServiceRepository>();
    RecordingNavigator navigator;
    CallLog<void> delays;
    std::vector<std::chrono::milliseconds> delayDurations;
    std::vector<QString> shownMessages;

private:
    // Declared last, so it is destroyed ahead of the navigator and logs it uses.
    std::unique_ptr<AiServicesPage> m_page;
};

} // namespace ovrel::test
