#include "standin/auth_routes.h"

#include "standin/standin_json.h"
#include "standin/terminal_notice.h"

#include <QDateTime>
#include <QRandomGenerator>

namespace ovrel::standin {
namespace {

using json::fromQString;

struct Registration
{
    QString email;
    QString code;
};

boost::json::object accountJson(const Account &account)
{
    boost::json::object object;
    object["id"] = fromQString(account.id);
    object["email"] = fromQString(account.email);
    object["display_name"] = fromQString(account.displayName);
    return object;
}

boost::json::object sessionJson(State &state, const Account &account)
{
    boost::json::object body;
    body["account"] = accountJson(account);
    body["tokens"] = state.issueTokens(account.id);
    return body;
}

QString sixDigits()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
}

// There is no mail here: codes go to the terminal.
void announce(const QString &what, const QString &email, const QString &code)
{
    printNotice(what + QLatin1Char(' ') + email + QStringLiteral(": ") + code);
}

} // namespace

void addAuthRoutes(RouteTable &routes, State &state)
{
    auto registrations = std::make_shared<QHash<QString, Registration>>();
    auto resets = std::make_shared<QHash<QString, Registration>>();

    routes.add("POST", QStringLiteral("/v1/auth/sessions"), [&state](const Request &request, auto exchange) {
        const auto body = request.jsonBody();
        const QString email = body ? textAt(*body, "email").value_or(QString()).toLower() : QString();
        const QString password = body ? textAt(*body, "password").value_or(QString()) : QString();
        const auto id = state.accountByEmail.constFind(email);
        if (id == state.accountByEmail.constEnd() || state.accounts[*id].password != password) {
            exchange->problem(401, "INVALID_CREDENTIALS", QStringLiteral("Invalid credentials"));
            return;
        }
        exchange->json(201, sessionJson(state, state.accounts[*id]));
    });

    routes.add(
        "POST", QStringLiteral("/v1/auth/token-refreshes"), [&state](const Request &request, auto exchange) {
            const auto body = request.jsonBody();
            const QString token = body ? textAt(*body, "refresh_token").value_or(QString()) : QString();
            const auto found = state.refreshTokens.constFind(token);
            if (token.isEmpty() || found == state.refreshTokens.constEnd()) {
                exchange->problem(401, "REFRESH_TOKEN_INVALID", QStringLiteral("Refresh token invalid"));
                return;
            }
            const QString accountId = *found;
            // Rotation: the old refresh token is spent.
            state.refreshTokens.remove(token);
            exchange->json(200, state.issueTokens(accountId));
        });

    routes.add("GET", QStringLiteral("/v1/me"), [&state](const Request &request, auto exchange) {
        if (const Account *account = state.authorize(request, *exchange))
            exchange->json(200, accountJson(*account));
    });

    routes.add("DELETE", QStringLiteral("/v1/auth/session"), [&state](const Request &request, auto exchange) {
        const Account *account = state.authorize(request, *exchange);
        if (!account)
            return;
        const QString token = QString::fromUtf8(request.header("authorization").value_or("").mid(7));
        state.accessTokens.remove(token);
        state.refreshTokens.removeIf([&](const auto &entry) { return entry.value() == account->id; });
        exchange->empty(204);
    });

    routes.add("POST", QStringLiteral("/v1/auth/registrations"),
               [&state, registrations](const Request &request, auto exchange) {
                   const auto body = request.jsonBody();
                   const QString email =
                       body ? textAt(*body, "email").value_or(QString()).toLower() : QString();
                   if (!email.contains(QLatin1Char('@'))) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid e-mail"));
                       return;
                   }
                   if (state.accountByEmail.contains(email)) {
                       exchange->problem(409, "EMAIL_TAKEN", QStringLiteral("E-mail already registered"));
                       return;
                   }
                   const QString id = State::newId();
                   const Registration registration{email, sixDigits()};
                   registrations->insert(id, registration);
                   announce(QStringLiteral("注册验证码"), email, registration.code);
                   const QDateTime now = QDateTime::currentDateTimeUtc();
                   boost::json::object answer;
                   answer["id"] = fromQString(id);
                   answer["expires_at"] = fromQString(now.addSecs(600).toString(Qt::ISODateWithMs));
                   answer["resend_available_at"] = fromQString(now.addSecs(60).toString(Qt::ISODateWithMs));
                   exchange->json(201, answer);
               });

    routes.add("POST", QStringLiteral("/v1/auth/registration-verifications"),
               [&state, registrations](const Request &request, auto exchange) {
                   const auto body = request.jsonBody();
                   const QString id = body ? textAt(*body, "challenge_id").value_or(QString()) : QString();
                   const QString code =
                       body ? textAt(*body, "verification_code").value_or(QString()) : QString();
                   const QString password = body ? textAt(*body, "password").value_or(QString()) : QString();
                   const auto found = registrations->constFind(id);
                   if (found == registrations->constEnd() || found->code != code) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid code"));
                       return;
                   }
                   const QString email = found->email;
                   registrations->remove(id);
                   const Account &account =
                       state.addAccount(email, password, email.section(QLatin1Char('@'), 0, 0));
                   exchange->json(201, sessionJson(state, account));
               });

    routes.add("POST", QStringLiteral("/v1/auth/password-reset-challenges"),
               [&state, resets](const Request &request, auto exchange) {
                   const auto body = request.jsonBody();
                   const QString email =
                       body ? textAt(*body, "email").value_or(QString()).toLower() : QString();
                   const QString id = State::newId();
                   // Known or not, the answer is the same: nobody learns which e-mails exist.
                   if (state.accountByEmail.contains(email)) {
                       const Registration reset{email, sixDigits()};
                       resets->insert(id, reset);
                       announce(QStringLiteral("重置密码验证码"), email, reset.code);
                   }
                   boost::json::object answer;
                   answer["accepted"] = true;
                   answer["request_id"] = fromQString(id);
                   exchange->json(202, answer);
               });

    routes.add("POST", QStringLiteral("/v1/auth/password-resets"),
               [&state, resets](const Request &request, auto exchange) {
                   const auto body = request.jsonBody();
                   const QString id = body ? textAt(*body, "challenge_id").value_or(QString()) : QString();
                   const QString code =
                       body ? textAt(*body, "verification_code").value_or(QString()) : QString();
                   const QString password =
                       body ? textAt(*body, "new_password").value_or(QString()) : QString();
                   const auto found = resets->constFind(id);
                   if (found == resets->constEnd() || found->code != code) {
                       exchange->problem(422, "VALIDATION_ERROR", QStringLiteral("Invalid code"));
                       return;
                   }
                   const QString accountId = state.accountByEmail.value(found->email);
                   resets->remove(id);
                   state.accounts[accountId].password = password;
                   exchange->empty(204);
               });
}

} // namespace ovrel::standin
