/*
 * Builds two modal dialogs for image generation, the session grant form and the notice about a
 * missing provider, and turns a yes/no question into a shared confirm dialog. The coroutines near
 * the end create a dialog, show it over an owner widget and await its result. In the grant form,
 * confirming validates both fields, reads them into one input value, then either closes with that
 * value or passes it to the submit function the dialog was given. The static validators and
 * parsers hold the input rules and use no dialog state, so the fields can call them directly.
 */
#include "features/chat/emoji_dialogs.h"

#include "features/chat_client/amount_text.h"
#include "theme/styling.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/field_prefix.h"
#include "widgets/form.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/text_field.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QValidator>

namespace ovrel {
namespace {

constexpr char32_t settingsGlyph = 0xE154;

ModalOptions emojiDialogOptions(int maxWidth)
{
    ModalOptions options;
    options.maxWidth = maxWidth;
    options.dismissible = true;
    return options;
}

} // namespace

// Any value other than openSettings is named useExisting, so a new enumerator needs its own branch
// here.
QString qualifiedName(NoImageProviderAction action)
{
    return QStringLiteral("NoImageProviderAction.") + (action == NoImageProviderAction::openSettings
                                                           ? QStringLiteral("openSettings")
                                                           : QStringLiteral("useExisting"));
}

// ---- SessionImageGrantDialog

SessionImageGrantDialog::SessionImageGrantDialog(QWidget *parent)
    : SessionImageGrantDialog(SubmitFunction<SessionGrantInput>(), parent)
{
}

// An empty submit function selects the plain mode: no DialogSubmission is created, and confirming
// closes the dialog with the input at once. With a submit function, confirming runs it through the
// submission instead.
SessionImageGrantDialog::SessionImageGrantDialog(SubmitFunction<SessionGrantInput> submit, QWidget *parent)
    : EmojiDialog(QStringLiteral("开启本会话自动生图"), parent), m_submit(std::move(submit)),
      m_form(new Form(this))
{
    setObjectName(QStringLiteral("session-image-grant-dialog"));
    QWidget *inner = contentParent();
    content()->addWidget(
        makeLabel(QStringLiteral("授权仅绑定当前会话和当前登录设备，最长 8 小时。外部供应商可能收费。"),
                  TextRole::bodyMedium, Tone::normal, inner));

    m_maxJobs = new TextField(QStringLiteral("最多生成次数"), inner);
    m_maxJobs->setKey(QStringLiteral("session-image-max-jobs"));
    // The predicate takes ASCII digits only, but digits alone can still form 0 or 999, so
    // maxJobsError checks the range on confirm.
    m_maxJobs->setInputFilter(new CharacterFilter([](QChar c) { return c >= u'0' && c <= u'9'; }, 3));
    m_maxJobs->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
    // The preset 10 lies within 1 to 100 and the cost may stay empty, so the untouched form passes
    // validation.
    m_maxJobs->setText(QStringLiteral("10"));
    m_maxJobs->setValidator(&SessionImageGrantDialog::maxJobsError);
    // Being in the layout only displays a field; it must also join the form, or validated() would
    // read it unchecked.
    m_form->add(m_maxJobs);
    content()->addWidget(m_maxJobs);

    m_maxCost = new TextField(QStringLiteral("金额上限（可选）"), inner);
    m_maxCost->setKey(QStringLiteral("session-image-max-cost"));
    // Typing and confirming have separate rules: the filter judges text still being entered,
    // maxCostError the finished amount.
    m_maxCost->setInputFilter(new TypingFilter(&SessionImageGrantDialog::isCostTypingAllowed));
    m_maxCost->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_maxCost->setValidator(&SessionImageGrantDialog::maxCostError);
    auto *prefix = new FieldPrefix(QStringLiteral("¥ "), m_maxCost->lineEdit());
    prefix->setObjectName(QStringLiteral("session-image-max-cost-prefix"));
    m_form->add(m_maxCost);
    content()->addWidget(m_maxCost);
    content()->addStretch(1);

    auto *cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancel-session-image-grant"));
    auto *confirmButton = new OvrelButton(ButtonKind::filled, QStringLiteral("开启授权"));
    confirmButton->setObjectName(QStringLiteral("confirm-session-image-grant"));
    addButton(cancel);
    addButton(confirmButton);
    connect(cancel, &QAbstractButton::clicked, this, [this] { dismiss(); });
    connect(confirmButton, &QAbstractButton::clicked, this, [this] { confirm(); });
    // The lock callback is handed the submission's locked state and the other its error text, so
    // both appear in this dialog while it stays open.
    if (m_submit)
        m_submission = new DialogSubmission(
            this, confirmButton, [this](bool locked) { lockForSubmission(locked); },
            [this](const QString &message) { showError(message); });
}

// Gives nothing when a field is refused. The conversions below rely on validate() having passed:
// toInt() returns 0 for text it cannot read, which would otherwise end up as a job limit.
std::optional<SessionGrantInput> SessionImageGrantDialog::validated()
{
    if (!m_form->validate())
        return std::nullopt;
    SessionGrantInput input;
    input.maxJobs = m_maxJobs->text().trimmed().toInt();
    input.maxCostMinor = parseCostMinor(m_maxCost->text());
    return input;
}

void SessionImageGrantDialog::confirm()
{
    // This check has to come before m_submit is called below, since the call itself produces the
    // task; a second confirm would otherwise begin another request while the first still runs.
    if (m_submission && m_submission->isRunning())
        return;
    if (const std::optional<SessionGrantInput> input = validated()) {
        if (m_submission)
            m_submission->run(m_submit(*input), *input);
        else
            finishWith(*input);
        return;
    }
    // The overlay grows the dialog for the error lines; where the window is too short for that, the
    // first refused field is scrolled into view.
    if (auto *scroll = findChild<QScrollArea *>(QStringLiteral("dialog-scroll")))
        for (TextField *field : {m_maxJobs, m_maxCost})
            if (field->errorText()) {
                // The margins are 0 across and 40 pixels down, which keeps some space around the
                // field.
                scroll->ensureWidgetVisible(field, 0, 40);
                break;
            }
}

std::optional<qint64> SessionImageGrantDialog::parseCostMinor(const QString &text)
{
    return amount_text::minorUnits(text);
}

// Returns no value for valid text, else the error to show. For example, " 25 " is trimmed and
// accepted, while 0 and 101 fail the range check.
std::optional<QString> SessionImageGrantDialog::maxJobsError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (amount_text::isCount(trimmed, 3)) {
        const int jobs = trimmed.toInt();
        if (jobs >= 1 && jobs <= 100)
            return std::nullopt;
    }
    return QStringLiteral("请输入 1 至 100");
}

// The limit is optional, so empty text or only spaces counts as valid; other text must be a valid
// amount.
std::optional<QString> SessionImageGrantDialog::maxCostError(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || amount_text::isValid(trimmed))
        return std::nullopt;
    return QStringLiteral("请输入有效金额");
}

bool SessionImageGrantDialog::isCostTypingAllowed(const QString &text)
{
    return amount_text::isTypingAllowed(text);
}

// ---- The awaitable dialogs

QCoro::Task<bool> askEmojiQuestion(QWidget *owner, EmojiQuestion question)
{
    // The question is taken by value, so its strings belong to this coroutine and can be moved
    // into the options.
    ConfirmDialogOptions options;
    options.title = std::move(question.title);
    options.message = std::move(question.message);
    options.confirmLabel = std::move(question.yesLabel);
    options.confirmKey = std::move(question.yesKey);
    options.confirmGlyph = question.yesGlyph;
    options.cancelLabel = std::move(question.noLabel);
    options.cancelKey = QStringLiteral("dialog-no-button");
    QCoro::Task<bool> asking = askToConfirm(owner, std::move(options));
    co_return co_await std::move(asking);
}

QCoro::Task<std::optional<NoImageProviderAction>> showNoImageProviderDialog(QWidget *owner,
                                                                            bool offerExisting)
{
    auto *dialog = new EmojiDialog(QStringLiteral("尚未配置图片生成服务"));
    dialog->setObjectName(QStringLiteral("no-image-provider-dialog"));
    dialog->content()->addWidget(
        makeLabel(QStringLiteral("OvrelChat 不会使用平台密钥代替。你仍可发送已审核的现有表情。"),
                  TextRole::bodyMedium, Tone::normal, dialog->contentParent()));
    auto *cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"));
    cancel->setObjectName(QStringLiteral("cancel-image-provider-dialog"));
    dialog->addButton(cancel);
    // The dialog is also the connection's context object, so the connection ends with it and the
    // captured pointer is not used afterwards.
    QObject::connect(cancel, &QAbstractButton::clicked, dialog, [dialog] { dialog->dismiss(); });
    // Without this button the dialog cannot finish with useExisting, so callers that pass false
    // only have openSettings to handle as a choice.
    if (offerExisting) {
        auto *existing = new OvrelButton(ButtonKind::text, QStringLiteral("使用现有表情"));
        existing->setObjectName(QStringLiteral("use-existing-emoji"));
        dialog->addButton(existing);
        QObject::connect(existing, &QAbstractButton::clicked, dialog,
                         [dialog] { dialog->finishWith(NoImageProviderAction::useExisting); });
    }
    auto *settings = new OvrelButton(ButtonKind::filled, QStringLiteral("前往设置"));
    settings->setObjectName(QStringLiteral("open-image-provider-settings"));
    settings->setGlyph(settingsGlyph);
    dialog->addButton(settings);
    QObject::connect(settings, &QAbstractButton::clicked, dialog,
                     [dialog] { dialog->finishWith(NoImageProviderAction::openSettings); });
    co_return co_await showModalFor<NoImageProviderAction>(owner, dialog, emojiDialogOptions(480));
}

QCoro::Task<std::optional<SessionGrantInput>> showSessionImageGrantDialog(QWidget *owner)
{
    co_return co_await showModalFor<SessionGrantInput>(owner, new SessionImageGrantDialog,
                                                       emojiDialogOptions(420));
}

QCoro::Task<std::optional<SessionGrantInput>>
showSessionImageGrantDialog(QWidget *owner, SubmitFunction<SessionGrantInput> submit)
{
    // The dialog takes over the submit function and keeps it as a member, so it remains available
    // for another confirm after a failed attempt.
    auto *dialog = new SessionImageGrantDialog(std::move(submit));
    auto waiting = showModalFor<SessionGrantInput>(owner, dialog, emojiDialogOptions(420));
    co_return co_await std::move(waiting);
}

} // namespace ovrel

#include "moc_emoji_dialogs.cpp"
