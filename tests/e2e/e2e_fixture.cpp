#include "e2e_fixture.h"

#include "app/service_factory.h"
#include "core/json.h"
#include "features/auth/auth_controller.h"
#include "features/auth/device_descriptor_provider.h"
#include "features/auth/http_auth_repository.h"
#include "features/sync/memory_outbox_store.h"
#include "network/http_client_core.h"
#include "support/in_memory_preferences_store.h"
#include "support/in_memory_refresh_token_store.h"
#include "support/recording_auth_session.h"
#include "support/task_runner.h"
#include "support/test_certificate.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <boost/json/serialize.hpp>
#include <stdexcept>

#ifndef OVREL_STANDIN_EXECUTABLE
#error "OVREL_STANDIN_EXECUTABLE names the stand-in service"
#endif

namespace ovrel::test {
namespace {

QByteArray readyValue(const QByteArray &ready, const QByteArray &key)
{
    for (const QByteArray &line : ready.split('\n'))
        if (line.startsWith(key + '='))
            return line.mid(key.size() + 1);
    return {};
}

} // namespace

StandInService::StandInService(StandInPacing pacing)
{
    const QString ready = m_dir.filePath(QStringLiteral("ready"));
    const QString ca = m_dir.filePath(QStringLiteral("ca.pem"));
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (pacing == StandInPacing::quick) {
        environment.insert(QStringLiteral("OVRELCHAT_STANDIN_PAUSE_MS"), QStringLiteral("5"));
        environment.insert(QStringLiteral("OVRELCHAT_STANDIN_JOB_STEP_MS"), QStringLiteral("20"));
    } else {
        environment.remove(QStringLiteral("OVRELCHAT_STANDIN_PAUSE_MS"));
        environment.remove(QStringLiteral("OVRELCHAT_STANDIN_JOB_STEP_MS"));
    }
    m_process.setProcessEnvironment(environment);
    // The build's test certificate as the service's kept one, so that it runs no openssl at start.
    const QString state = m_dir.filePath(QStringLiteral("state"));
    QDir().mkpath(state);
    QFile kept(QDir(state).filePath(QStringLiteral("certificate.pem")));
    if (kept.open(QIODevice::WriteOnly) &&
        kept.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        kept.write(testCertificate().certificate.toPem() + testCertificate().key.toPem());
    kept.close();
    m_process.setProgram(QStringLiteral(OVREL_STANDIN_EXECUTABLE));
    m_process.setArguments({QStringLiteral("--state-dir"), state, QStringLiteral("--ca-out"), ca,
                            QStringLiteral("--ready-file"), ready});
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.setStandardOutputFile(QProcess::nullDevice());
    m_process.start();
    if (!waitUntil([&] { return QFile::exists(ready) || m_process.state() == QProcess::NotRunning; },
                   std::chrono::seconds(30)) ||
        !QFile::exists(ready))
        throw std::runtime_error("the stand-in service did not start");
    QFile file(ready);
    file.open(QIODevice::ReadOnly);
    const QByteArray text = file.readAll();
    m_baseUrl = QString::fromUtf8(readyValue(text, "url"));
    m_controlToken = readyValue(text, "control-token");
    QFile pem(ca);
    pem.open(QIODevice::ReadOnly);
    m_ssl = QSslConfiguration::defaultConfiguration();
    m_ssl.setCaCertificates(QSslCertificate::fromData(pem.readAll(), QSsl::Pem));
}

StandInService::~StandInService()
{
    m_process.terminate();
    if (!m_process.waitForFinished(5000))
        m_process.kill();
    m_process.waitForFinished(5000);
}

void StandInService::scriptFaults(const boost::json::object &faults)
{
    HttpClientCore core(m_baseUrl, {}, HttpClientSettings{std::chrono::seconds(10), m_ssl});
    const std::string body = boost::json::serialize(faults);
    HttpRequest request{QByteArrayLiteral("POST"),
                        core.resolve(QStringLiteral("../control/faults")),
                        {{"content-type", "application/json"}, {"x-standin-control", m_controlToken}},
                        QByteArray(body.data(), qsizetype(body.size()))};
    const HttpResponse response = run(core.send(std::move(request)));
    if (response.status != 204)
        throw std::runtime_error("the stand-in service refused the faults");
}

int StandInService::postControl(const QString &route, const boost::json::object &body)
{
    HttpClientCore core(m_baseUrl, {}, HttpClientSettings{std::chrono::seconds(10), m_ssl});
    const std::string text = boost::json::serialize(body);
    HttpRequest request{QByteArrayLiteral("POST"),
                        core.resolve(QStringLiteral("../control/") + route),
                        {{"content-type", "application/json"}, {"x-standin-control", m_controlToken}},
                        QByteArray(text.data(), qsizetype(text.size()))};
    const HttpResponse response = run(core.send(std::move(request)));
    return response.status;
}

void StandInService::control(const QString &path, const boost::json::object &body)
{
    if (postControl(path, body) != 204)
        throw std::runtime_error("the stand-in service refused the control request");
}

boost::json::object StandInService::getControl(const QString &route)
{
    HttpClientCore core(m_baseUrl, {}, HttpClientSettings{std::chrono::seconds(10), m_ssl});
    HttpRequest request{QByteArrayLiteral("GET"),
                        core.resolve(QStringLiteral("../control/") + route),
                        {{"x-standin-control", m_controlToken}},
                        std::nullopt};
    const HttpResponse response = run(core.send(std::move(request)));
    if (response.status != 200)
        throw std::runtime_error("the stand-in service refused the control request");
    return json::parseObject(QByteArrayView(response.body));
}

boost::json::array StandInService::requestEntries()
{
    HttpClientCore core(m_baseUrl, {}, HttpClientSettings{std::chrono::seconds(10), m_ssl});
    HttpRequest request{QByteArrayLiteral("GET"),
                        core.resolve(QStringLiteral("../control/requests")),
                        {{"x-standin-control", m_controlToken}},
                        std::nullopt};
    const HttpResponse response = run(core.send(std::move(request)));
    return json::parseObject(QByteArrayView(response.body)).at("items").as_array();
}

QStringList StandInService::requests()
{
    QStringList out;
    for (const auto &item : requestEntries())
        out.append(json::toQString(std::string_view(item.at("method").as_string())) + QLatin1Char(' ') +
                   json::toQString(std::string_view(item.at("path").as_string())));
    return out;
}

void SuiteStandIn::SetUpTestSuite()
{
    startService(StandInPacing::quick);
}

void SuiteStandIn::startService(StandInPacing pacing)
{
    s_service = new StandInService(pacing);
}

void SuiteStandIn::TearDownTestSuite()
{
    delete s_service;
    s_service = nullptr;
}

void EndToEnd::SetUp()
{
    ServiceFactory factory = defaultServiceFactory();
    // Nothing of the user's machine: the refresh token and the device id stay in memory.
    m_refreshTokens = std::make_shared<InMemoryRefreshTokenStore>();
    factory.auth = [tokens =
                        m_refreshTokens](const QString &baseUrl,
                                         const HttpClientSettings &http) -> std::shared_ptr<AuthRepository> {
        HttpAuthRepositoryOptions options;
        options.http = http;
        options.tokenStore = tokens;
        options.deviceDescriptorProvider =
            std::make_shared<PersistedDeviceDescriptorProvider>(std::make_shared<InMemoryPreferencesStore>());
        return std::make_shared<HttpAuthRepository>(baseUrl, std::move(options));
    };
    factory.outboxStore = [] { return std::make_shared<MemoryOutboxStore>(); };
    OvrelChatApp::Options options;
    options.factory = std::move(factory);
    options.baseUrl = service().baseUrl();
    options.http = HttpClientSettings{std::chrono::seconds(20), service().sslConfiguration()};
    options.themeAnimationMilliseconds = 0;
    m_app = std::make_unique<OvrelChatApp>(std::move(options));
    m_app->resize(1180, 780);
    m_app->show();
    QApplication::setActiveWindow(m_app.get());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_app.get()));
}

void EndToEnd::TearDown()
{
    auto closing = start(m_app->shutdown());
    waitUntil([&] { return closing->done; });
    m_app.reset();
    settle();
    runDeferredDeletes();
}

bool EndToEnd::waitForLocation(const QString &path, std::chrono::milliseconds limit)
{
    const bool reached = waitUntil([&] { return m_app->router()->location() == path; }, limit);
    settle();
    return reached;
}

QWidget *EndToEnd::waitFor(const QString &key, std::chrono::milliseconds limit)
{
    QWidget *found = nullptr;
    waitUntil([&] { return (found = find(key)) != nullptr; }, limit);
    return found;
}

void EndToEnd::click(const QString &key)
{
    QWidget *target = waitFor(key);
    ASSERT_NE(target, nullptr) << key.toStdString();
    QTest::mouseClick(target, Qt::LeftButton, {}, target->rect().center());
    settle();
}

void EndToEnd::typeText(const QString &text)
{
    QWidget *focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    bool ascii = true;
    for (QChar c : text)
        ascii = ascii && c.unicode() < 0x80;
    if (ascii) {
        QTest::keyClicks(focused, text);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QApplication::sendEvent(focused, &commit);
    }
}

void EndToEnd::press(Qt::Key key)
{
    QWidget *focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : m_app.get(), key);
    settle();
}

void EndToEnd::signInAsDemo()
{
    ASSERT_TRUE(waitForLocation(QStringLiteral("/auth/login")));
    ASSERT_NE(waitFor(QStringLiteral("login-email-field")), nullptr);
    ASSERT_EQ(QApplication::focusWidget(), find(QStringLiteral("login-email-field")));
    typeText(demoEmail);
    press(Qt::Key_Tab);
    typeText(demoPassword);
    press(Qt::Key_Return);
    ASSERT_TRUE(waitForLocation(QStringLiteral("/home")));
}

std::unique_ptr<HttpChatRepository> EndToEnd::chatClient() const
{
    AuthCallbacks callbacks;
    AuthController *controller = m_app->authController();
    callbacks.accessToken = [controller] { return controller->accessToken(); };
    callbacks.onAuthenticationExpired = []() -> QCoro::Task<void> { co_return; };
    callbacks.recoverAccessToken = [](QString) -> QCoro::Task<std::optional<QString>> {
        co_return std::nullopt;
    };
    return std::make_unique<HttpChatRepository>(
        callbacks, service().baseUrl(),
        HttpClientSettings{std::chrono::seconds(20), service().sslConfiguration()});
}

std::unique_ptr<HttpChatRepository> demoChatClient(StandInService &service, RecordingAuthSession &auth)
{
    HttpClientCore core(service.baseUrl(), {},
                        HttpClientSettings{std::chrono::seconds(10), service.sslConfiguration()});
    const QByteArray body = R"({"email":"demo@ovrelchat.example","password":"ovrel-demo-password",)"
                            R"("device":{"name":"e2e","platform":"WINDOWS","app_version":"0.1.0"}})";
    HttpRequest request{QByteArrayLiteral("POST"),
                        core.resolve(QStringLiteral("auth/sessions")),
                        {{"content-type", "application/json"}},
                        body};
    const HttpResponse response = run(core.send(std::move(request)));
    if (response.status != 201)
        throw std::runtime_error("the demo account could not sign in");
    const boost::json::object session = json::parseObject(QByteArrayView(response.body));
    auth.token = json::toQString(std::string_view(session.at("tokens").at("access_token").as_string()));
    return std::make_unique<HttpChatRepository>(
        auth.callbacks(), service.baseUrl(),
        HttpClientSettings{std::chrono::seconds(20), service.sslConfiguration()});
}

void ChatClientStandIn::SetUp()
{
    repository = demoChatClient(service(), auth);
}

Conversation ChatClientStandIn::conversationTitled(const QString &title)
{
    for (const Conversation &conversation : run(repository->listConversations()))
        if (conversation.title == title)
            return conversation;
    throw std::runtime_error("no seeded conversation titled " + title.toStdString());
}

} // namespace ovrel::test
