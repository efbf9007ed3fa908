#pragma once

// End to end: the real composition root and clients against a real stand-in service process.
// Screens are driven by key, as a person at the keyboard would.
//
//   class MyFlow : public ovrel::test::EndToEnd {};
//   TEST_F(MyFlow, X) { signInAsDemo(); click("shell-destination-me"); ... }

#include "app/ovrel_chat_app.h"
#include "app/router.h"
#include "features/chat_client/http_chat_repository.h"
#include "support/in_memory_refresh_token_store.h"
#include "support/recording_auth_session.h"

#include <QApplication>
#include <QPixmap>
#include <QProcess>
#include <QSslConfiguration>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <gtest/gtest.h>
#include <memory>

namespace ovrel::test {

// The stand-in's demo account and two of the conversations it seeds.
inline const QString demoEmail = QStringLiteral("demo@ovrelchat.example");
inline const QString demoPassword = QStringLiteral("ovrel-demo-password");
inline const QString morningTitle = QStringLiteral("山口的早晨");
inline const QString transcriptTitle = QStringLiteral("排版演示：代码、列表与表格");

// Saves a picture of the window of `widget` as NAME.png in the folder OVREL_E2E_SHOTS names, so a
// person can look at a step; nothing when it is not set.
inline void saveShot(QWidget *widget, const char *name)
{
    const QString folder = qEnvironmentVariable("OVREL_E2E_SHOTS");
    if (folder.isEmpty() || !widget)
        return;
    QWidget *window = widget->window();
    window->grab().save(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// How the stand-in paces generation runs, story drafts and sticker jobs: quick (a few
// milliseconds between pieces, so tests wait on nothing), or its own pauses for a test that needs a
// run still going while it acts.
enum class StandInPacing
{
    quick,
    real
};

// The stand-in service as a child process on a port of its own.
class StandInService
{
public:
    explicit StandInService(StandInPacing pacing = StandInPacing::quick);
    ~StandInService();

    const QString &baseUrl() const { return m_baseUrl; }
    const QSslConfiguration &sslConfiguration() const { return m_ssl; }
    // Scripts faults through the control route (keys as the service's control route reads them).
    void scriptFaults(const boost::json::object &faults);
    // POSTs `body` to the control route "/control/<path>", which must answer 204.
    void control(const QString &path, const boost::json::object &body = {});
    // "METHOD /path" of every request the service has had.
    QStringList requests();
    // Every request as the control route lists it: "method", "path", "last_event_id" when sent.
    boost::json::array requestEntries();
    // POSTs a JSON body to a control route ("conversations" for /control/conversations); gives the
    // status.
    int postControl(const QString &route, const boost::json::object &body);
    // GETs a control route ("turn-bodies" for /control/turn-bodies); gives its JSON object.
    boost::json::object getControl(const QString &route);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_baseUrl;
    QByteArray m_controlToken;
    QSslConfiguration m_ssl;
};

// The real chat client on a session of its own, signed in as the demo account; throws when the
// sign-in fails.
std::unique_ptr<HttpChatRepository> demoChatClient(StandInService &service, RecordingAuthSession &auth);

// A stand-in service started once for a suite and stopped after its last test. A suite that needs
// the real pacing starts it in its own SetUpTestSuite: `startService(StandInPacing::real)`.
class SuiteStandIn : public ::testing::Test
{
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    static void startService(StandInPacing pacing);

    static StandInService &service() { return *s_service; }

private:
    static inline StandInService *s_service = nullptr;
};

// The real chat client alone against a stand-in service of the suite's own, signed in as the demo
// account afresh for every test.
class ChatClientStandIn : public SuiteStandIn
{
protected:
    void SetUp() override;

    // The seeded conversation of that title; throws when there is none.
    Conversation conversationTitled(const QString &title);

    RecordingAuthSession auth;
    std::unique_ptr<HttpChatRepository> repository;
};

class EndToEnd : public SuiteStandIn
{
protected:
    void SetUp() override;
    void TearDown() override;

    OvrelChatApp *app() const { return m_app.get(); }
    QString location() const { return m_app->router()->location(); }
    bool waitForLocation(const QString &path, std::chrono::milliseconds limit = std::chrono::seconds(15));

    // A visible control of the window by key, or null.
    template <typename T = QWidget> T *find(const QString &key) const
    {
        for (T *candidate : m_app->findChildren<T *>(key))
            if (candidate->isVisible())
                return candidate;
        return nullptr;
    }
    QWidget *waitFor(const QString &key, std::chrono::milliseconds limit = std::chrono::seconds(10));
    void click(const QString &key);
    // Types into whatever has the keyboard focus (non-ASCII text is committed as an input method
    // would).
    void typeText(const QString &text);
    void press(Qt::Key key);

    // From the login page: the demo account's e-mail, Tab, its password, Return; then the shell.
    void signInAsDemo();
    // A chat client of the test's own on the signed-in session, to read and change what the service holds.
    std::unique_ptr<HttpChatRepository> chatClient() const;
    // The refresh token the signed-in session keeps, if any.
    std::optional<QString> refreshToken() const { return m_refreshTokens->token(); }

private:
    std::shared_ptr<InMemoryRefreshTokenStore> m_refreshTokens;
    std::unique_ptr<OvrelChatApp> m_app;
};

} // namespace ovrel::test
