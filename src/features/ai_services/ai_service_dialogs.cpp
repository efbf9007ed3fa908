/*
 * Builds the modal forms for editing a connection, editing a model and adding a model, plus the
 * delete confirmation, and gives each result to the caller through a coroutine. A dialog's
 * constructor lays out its fields, hands the confirming button to setUpSubmission and only then
 * connects the click that leads to answer. The click validates first, so an invalid field ends the
 * attempt with nothing sent. Without a submit function answer closes the dialog with the value;
 * with one it starts the submission and the dialog stays open. The show functions come in both
 * variants and put the dialog over the page.
 */
#include "features/ai_services/ai_service_dialogs.h"

#include "features/ai_services/ai_service_form_rules.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/form.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/switch_button.h"
#include "widgets/text_field.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t keyGlyph = 0xE531;

// Twelve bullets stand for a saved key; the key itself never reaches this dialog.
const QString savedKeyMask = QString(12, QChar(0x2022));

// QLineEdit stops typing at maxLength and also cuts text set from code, so the validators need no
// length check of their own. The counter is optional: without it the field shows no sign of the
// limit before it is reached.
void limitTo(TextField *field, int maxLength, bool counter)
{
    field->lineEdit()->setMaxLength(maxLength);
    if (counter)
        field->setCounterLimit(maxLength);
}

// Input-method hints merely ask an on-screen keyboard for a digit layout and cannot keep other
// characters out, so a filter is set as well. The range remains the validator's job.
void makeNumberField(TextField *field)
{
    field->setInputFilter(new CharacterFilter(isAsciiDigit, numberFieldLimit));
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
}

// ClickFocus takes the field out of the Tab order, so keyboard users move between editable fields,
// while a click still lets the text be selected and copied.
void makeReadOnly(TextField *field)
{
    field->lineEdit()->setReadOnly(true);
    field->lineEdit()->setFocusPolicy(Qt::ClickFocus);
}

// The overlay is looked up at the click, because the button is built before its dialog has been
// put into one. Outside an overlay the click does nothing. The button is also the connection's
// context, so the handler ends with it.
OvrelButton *cancelButton(const QString &key, QWidget *parent)
{
    auto *button = new OvrelButton(ButtonKind::text, QStringLiteral("取消"), parent);
    button->setObjectName(key);
    QObject::connect(button, &QPushButton::clicked, button, [button] {
        if (ModalOverlay *overlay = ModalOverlay::of(button))
            overlay->dismiss();
    });
    return button;
}

// Options not set here keep the defaults of ModalOptions. The edit forms pass 560, the
// single-field add form 480.
ModalOptions dialogOptions(int maxWidth)
{
    ModalOptions options;
    options.style = ModalStyle::dialog;
    options.maxWidth = maxWidth;
    return options;
}

} // namespace

// The padding keeps the label and switch clear of the outline drawn in paintEvent. The initial
// state is set before the creator holds the row and can connect to it, so it is not taken for a
// user's change.
FormSwitch::FormSwitch(const QString &label, const QString &description, bool checked, const QString &key,
                       QWidget *parent)
    : SwitchRow(label, description, key, parent)
{
    setPadding(QMargins(14, 10, 12, 10), 12);
    toggle()->setChecked(checked);
}

bool FormSwitch::isChecked() const
{
    return toggle()->isChecked();
}

// Draws just the outline around the full row; the label and switch are child widgets and paint
// themselves on top. The colour is named by its scheme member rather than as a fixed value.
void FormSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintBox(painter, rect(), {.border = &OvrelColorScheme::outline, .radius = 6});
}

// The empty submit function makes setUpSubmission return early, so m_send stays empty and answer
// finishes the dialog at once.
EditConnectionDialog::EditConnectionDialog(const AiServiceConnection &connection, QWidget *parent)
    : EditConnectionDialog(connection, SubmitFunction<ConnectionEditDraft>(), parent)
{
}

// The connection is read only to fill the fields; no handler captures it, so it need not outlive
// the constructor. The draft leaves out its id and version, which the caller must keep for the
// update.
EditConnectionDialog::EditConnectionDialog(const AiServiceConnection &connection,
                                           SubmitFunction<ConnectionEditDraft> submit, QWidget *parent)
    : DialogBody(QStringLiteral("编辑连接"), parent), m_form(new Form(this))
{
    // Fields are created on the widget that carries the content layout, not on the dialog itself,
    // so they already have the parent that layout would give them.
    QWidget *inner = content()->parentWidget();
    m_name = new TextField(QStringLiteral("连接名称"), inner);
    m_name->setKey(QStringLiteral("ai-service-edit-name-field"));
    limitTo(m_name, 80, true);
    m_name->setText(connection.name);
    m_name->setValidator(
        [](const QString &text) { return requiredText(text, QStringLiteral("请输入连接名称")); });
    // Form::validate covers the fields added to the form: here the name and the time-out. The two
    // read-only fields are left out, as nothing in them can be corrected.
    m_form->add(m_name);
    content()->addWidget(m_name);

    auto *baseUrl = new TextField(QStringLiteral("Base URL"), inner);
    baseUrl->setKey(QStringLiteral("ai-service-edit-base-url-field"));
    baseUrl->setText(connection.baseUrl);
    baseUrl->setHelperText(QStringLiteral("连接编辑不会更换供应商地址或密钥。"));
    makeReadOnly(baseUrl);
    content()->addWidget(baseUrl);

    m_timeout = new TextField(QStringLiteral("请求超时（秒）"), inner);
    m_timeout->setKey(QStringLiteral("ai-service-edit-timeout-field"));
    makeNumberField(m_timeout);
    m_timeout->setText(QString::number(connection.timeoutSeconds));
    // A stored 0, the default of AiServiceConnection, is shown as "0" and fails the range 1 to
    // 120, so saving then requires a new time-out even if just the name was edited.
    m_timeout->setValidator(validateEditTimeout);
    m_form->add(m_timeout);
    content()->addWidget(m_timeout);

    m_enabled = new FormSwitch(QStringLiteral("启用此连接"), QString(), connection.enabled,
                               QStringLiteral("ai-service-edit-enabled-switch"), inner);
    content()->addWidget(m_enabled);

    m_apiKey = new TextField(QStringLiteral("API Key"), inner);
    m_apiKey->setKey(QStringLiteral("ai-service-edit-api-key-field"));
    // Starting from the field's own font keeps its size and weight. The two named families go
    // ahead of the theme's so that they are tried first for the bullets.
    QFont maskFont = m_apiKey->lineEdit()->font();
    maskFont.setFamilies(QStringList{QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")} +
                         OvrelTheme::fontFamilies());
    m_apiKey->lineEdit()->setFont(maskFont);
    // The mask has a fixed length and so tells nothing about the length of the key.
    m_apiKey->setText(savedKeyMask);
    makeReadOnly(m_apiKey);
    // The icon is decoration: it has an empty action, takes no focus and lets mouse events through
    // to what lies beneath, so it is neither a Tab stop nor a click target.
    IconButton *keyIcon = m_apiKey->setTrailingAction(keyGlyph, QString(), {});
    keyIcon->setFocusPolicy(Qt::NoFocus);
    keyIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_apiKey->setHelperText(QStringLiteral("已保存，不可查看或在此页面改写。"));
    content()->addWidget(m_apiKey);

    addButton(cancelButton(QStringLiteral("ai-service-edit-cancel-button"), this));
    auto *save = new OvrelButton(ButtonKind::filled, QStringLiteral("保存修改"), this);
    save->setObjectName(QStringLiteral("ai-service-edit-save-button"));
    addButton(save);
    setUpSubmission(std::move(submit), save);
    // A second click during a running submission may validate again, but answer drops it, so the
    // same edit is not sent twice.
    connect(save, &QPushButton::clicked, this, [this] {
        if (std::optional<ConnectionEditDraft> draft = validated())
            answer(*draft);
    });
    setFocusProxy(m_name);
}

EditConnectionDialog::~EditConnectionDialog() = default;

// Name " Main " and time-out "030" give "Main" and 30. The fallback 0 is not reached after
// validation, because validateEditTimeout uses the same parser and demands at least 1.
std::optional<ConnectionEditDraft> EditConnectionDialog::validated()
{
    if (!m_form->validate())
        return std::nullopt;
    return ConnectionEditDraft{m_name->text().trimmed(), parseWholeNumber(m_timeout->text()).value_or(0),
                               m_enabled->isChecked()};
}

EditModelDialog::EditModelDialog(const AiServiceModel &model, QWidget *parent)
    : EditModelDialog(model, SubmitFunction<ModelEditDraft>(), parent)
{
}

// Works like the connection form, with the display name as its single validated field. The draft
// carries neither the model's id nor its version, so the caller must keep both for the update.
EditModelDialog::EditModelDialog(const AiServiceModel &model, SubmitFunction<ModelEditDraft> submit,
                                 QWidget *parent)
    : DialogBody(QStringLiteral("编辑模型"), parent), m_form(new Form(this))
{
    QWidget *inner = content()->parentWidget();
    auto *key = new TextField(QStringLiteral("Provider 模型 ID"), inner);
    key->setKey(QStringLiteral("ai-service-edit-model-key-field"));
    key->setText(model.providerModelKey);
    key->setHelperText(QStringLiteral("模型 ID 不可改写；如需其他模型，请添加新的模型配置。"));
    makeReadOnly(key);
    content()->addWidget(key);

    m_displayName = new TextField(QStringLiteral("显示名称"), inner);
    m_displayName->setKey(QStringLiteral("ai-service-edit-model-name-field"));
    limitTo(m_displayName, 255, false);
    m_displayName->setText(model.displayName);
    m_displayName->setValidator(
        [](const QString &text) { return requiredText(text, QStringLiteral("请输入显示名称")); });
    m_form->add(m_displayName);
    content()->addWidget(m_displayName);

    m_enabled = new FormSwitch(QStringLiteral("启用此模型"), QString(), model.enabled,
                               QStringLiteral("ai-service-edit-model-enabled-switch"), inner);
    content()->addWidget(m_enabled);

    addButton(cancelButton(QStringLiteral("ai-service-edit-model-cancel-button"), this));
    auto *save = new OvrelButton(ButtonKind::filled, QStringLiteral("保存修改"), this);
    save->setObjectName(QStringLiteral("ai-service-edit-model-save-button"));
    addButton(save);
    setUpSubmission(std::move(submit), save);
    connect(save, &QPushButton::clicked, this, [this] {
        if (std::optional<ModelEditDraft> draft = validated())
            answer(*draft);
    });
    setFocusProxy(m_displayName);
}

EditModelDialog::~EditModelDialog() = default;

// The validator tests the trimmed text, so the name returned here is not empty.
std::optional<ModelEditDraft> EditModelDialog::validated()
{
    if (!m_form->validate())
        return std::nullopt;
    return ModelEditDraft{m_displayName->text().trimmed(), m_enabled->isChecked()};
}

AddModelDialog::AddModelDialog(QWidget *parent) : AddModelDialog(SubmitFunction<QString>(), parent) {}

// m_keepsText must be taken in the initializer list: the body moves submit away, and testing it
// afterwards would no longer tell whether one was given. With a single field, no Form is needed.
AddModelDialog::AddModelDialog(SubmitFunction<QString> submit, QWidget *parent)
    : DialogBody(QStringLiteral("添加模型"), parent), m_keepsText(bool(submit))
{
    m_modelId = new TextField(QStringLiteral("模型 ID"), content()->parentWidget());
    m_modelId->setKey(QStringLiteral("ai-service-add-model-field"));
    m_modelId->setHint(QStringLiteral("例如：model-name"));
    // Model IDs are matched as written, so the keyboard is asked not to capitalize or predict
    // words.
    m_modelId->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    limitTo(m_modelId, 255, false);
    m_modelId->setValidator(
        [](const QString &text) { return requiredText(text, QStringLiteral("请输入模型 ID")); });
    content()->addWidget(m_modelId);

    addButton(cancelButton(QStringLiteral("ai-service-add-model-cancel-button"), this));
    auto *add = new OvrelButton(ButtonKind::filled, QStringLiteral("添加"), this);
    add->setObjectName(QStringLiteral("ai-service-add-model-button"));
    addButton(add);
    setUpSubmission(std::move(submit), add);
    // The button and the Enter key share this handler, so both validate and send in the same way.
    auto adding = [this] {
        if (std::optional<QString> modelId = take())
            answer(*modelId);
    };
    connect(add, &QPushButton::clicked, this, adding);
    m_modelId->setTextInputAction(TextInputAction::done, adding);
    // Focused when the dialog opens.
    setFocusProxy(m_modelId);
}

// Empties the field however the dialog was closed, including by cancelling. The child field still
// exists here, since QWidget deletes its children after this body has run.
AddModelDialog::~AddModelDialog()
{
    m_modelId->lineEdit()->setText(QString());
}

// " model-a " gives "model-a". The id is copied out before the field is emptied, so without a
// submit function a second call finds a blank field and gives none. With one, the text stays for
// correction after a refusal.
std::optional<QString> AddModelDialog::take()
{
    if (!m_modelId->validate())
        return std::nullopt;
    const QString modelId = m_modelId->text().trimmed();
    // setText, unlike clear(), also drops the undo history.
    if (!m_keepsText)
        m_modelId->lineEdit()->setText(QString());
    return modelId;
}

// The dialog closes on a valid draft, before anything is sent. The caller sends the change
// afterwards, and a refusal then no longer has the form to return to.
QCoro::Task<std::optional<ConnectionEditDraft>> showEditConnectionForm(QWidget *page,
                                                                       AiServiceConnection connection)
{
    QCoro::Task<std::optional<ConnectionEditDraft>> wait =
        showModalFor<ConnectionEditDraft>(page, new EditConnectionDialog(connection), dialogOptions(560));
    std::optional<ConnectionEditDraft> answer = co_await std::move(wait);
    co_return answer;
}

QCoro::Task<std::optional<ModelEditDraft>> showEditModelForm(QWidget *page, AiServiceModel model)
{
    QCoro::Task<std::optional<ModelEditDraft>> wait =
        showModalFor<ModelEditDraft>(page, new EditModelDialog(model), dialogOptions(560));
    std::optional<ModelEditDraft> answer = co_await std::move(wait);
    co_return answer;
}

QCoro::Task<std::optional<QString>> showAddModelForm(QWidget *page)
{
    QCoro::Task<std::optional<QString>> wait =
        showModalFor<QString>(page, new AddModelDialog, dialogOptions(480));
    std::optional<QString> answer = co_await std::move(wait);
    co_return answer;
}

// The submit function moves into the dialog and is kept there for repeated attempts, so whatever
// it captures must stay valid as long as the dialog can send.
QCoro::Task<std::optional<ConnectionEditDraft>>
showEditConnectionForm(QWidget *page, AiServiceConnection connection,
                       SubmitFunction<ConnectionEditDraft> submit)
{
    auto *dialog = new EditConnectionDialog(connection, std::move(submit));
    QCoro::Task<std::optional<ConnectionEditDraft>> wait =
        showModalFor<ConnectionEditDraft>(page, dialog, dialogOptions(560));
    std::optional<ConnectionEditDraft> answer = co_await std::move(wait);
    co_return answer;
}

QCoro::Task<std::optional<ModelEditDraft>> showEditModelForm(QWidget *page, AiServiceModel model,
                                                             SubmitFunction<ModelEditDraft> submit)
{
    auto *dialog = new EditModelDialog(model, std::move(submit));
    QCoro::Task<std::optional<ModelEditDraft>> wait =
        showModalFor<ModelEditDraft>(page, dialog, dialogOptions(560));
    std::optional<ModelEditDraft> answer = co_await std::move(wait);
    co_return answer;
}

// Here submit receives the trimmed id, and the field keeps its text during the attempt.
QCoro::Task<std::optional<QString>> showAddModelForm(QWidget *page, SubmitFunction<QString> submit)
{
    auto *dialog = new AddModelDialog(std::move(submit));
    QCoro::Task<std::optional<QString>> wait = showModalFor<QString>(page, dialog, dialogOptions(480));
    std::optional<QString> answer = co_await std::move(wait);
    co_return answer;
}

// Despite the general name, the confirming button is fixed to "删除", so this suits deletions. Title
// and message are taken by value because the coroutine can outlive the caller's strings.
QCoro::Task<bool> confirmAction(QWidget *page, QString title, QString message)
{
    ConfirmDialogOptions options;
    options.title = std::move(title);
    options.message = std::move(message);
    options.confirmLabel = QStringLiteral("删除");
    options.confirmKey = QStringLiteral("ai-service-confirm-destructive-action");
    options.cancelKey = QStringLiteral("ai-service-confirm-cancel");
    QCoro::Task<bool> asking = askToConfirm(page, std::move(options));
    co_return co_await std::move(asking);
}

} // namespace ovrel

#include "moc_ai_service_dialogs.cpp"
