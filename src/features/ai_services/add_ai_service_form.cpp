#include "features/ai_services/add_ai_service_form.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/ai_services/ai_service_dialogs.h"
#include "features/ai_services/ai_service_form_rules.h"
#include "features/ai_services/ai_service_texts.h"
#include "features/ai_services/ai_service_tiles.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/form.h"
#include "widgets/glyph_icon.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/switch_button.h"
#include "widgets/text_field.h"
#include "widgets/wheel_guard.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t closeGlyph = 57778;
constexpr char32_t saveGlyph = 57677;
constexpr char32_t previewGlyph = 58450;
constexpr char32_t noticeGlyph = 58673;
constexpr char32_t chevronGlyph = 0xE06D; // chevron-down
constexpr int previewListMaxHeight = 220;

Divider *divider(QWidget *parent)
{
    return new Divider(Qt::Horizontal, Divider::Tone::outline, parent);
}

void numberField(TextField *field)
{
    field->setInputFilter(new CharacterFilter(isAsciiDigit, numberFieldLimit));
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText);
}

void plainEntry(TextField *field, Qt::InputMethodHints extra = {})
{
    field->lineEdit()->setInputMethodHints(Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase | extra);
}

// A drop-down drawn like the text fields, from palette roles so a theme switch reaches it, with a
// chevron of the icon font.
class ChoiceBox : public QComboBox
{
public:
    ChoiceBox() : m_chevron(new GlyphIcon(chevronGlyph, 18, this))
    {
        m_chevron->setFixedSize(m_chevron->sizeHint());
        m_chevron->setColorRole(QPalette::PlaceholderText);
        m_chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
        setStyleSheet(QStringLiteral("QComboBox { background-color: palette(base); color: palette(text); "
                                     "border: 1px solid palette(mid); "
                                     "border-radius: 6px; padding: 0px 14px; }"
                                     "QComboBox:focus { border: 2px solid palette(highlight); }"
                                     "QComboBox::drop-down { border: none; width: 36px; }"
                                     "QComboBox::down-arrow { image: none; }"));
        takeWheelOnlyWhenFocused(this);
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QComboBox::resizeEvent(event);
        m_chevron->move(width() - 14 - m_chevron->width(), (height() - m_chevron->height()) / 2);
    }

private:
    GlyphIcon *m_chevron;
};

// A labelled drop-down: the label above, the choices below.
QWidget *choiceField(const QString &label, QComboBox *combo, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    QLabel *title = makeLabel(label, TextRole::bodySmall, Tone::muted, box);
    column->addWidget(title);
    combo->setParent(box);
    // On Linux Qt names a drop-down by its value; its label comes to a screen reader as labelled-by.
    title->setBuddy(combo);
    combo->setMinimumHeight(48);
    combo->setFont(OvrelTheme::font(TextRole::bodyLarge));
    combo->setAccessibleName(label);
    column->addWidget(combo);
    return box;
}

} // namespace

PreviewModelEntry::PreviewModelEntry(const AiServicePreviewModel &model, QWidget *parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("preview-model-") + model.providerModelKey);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(model.displayName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    column->setSpacing(2);
    column->addWidget(makeLabel(model.displayName, TextRole::bodyMedium, Tone::normal, this));
    if (model.providerModelKey != model.displayName)
        column->addWidget(makeLabel(model.providerModelKey, TextRole::bodySmall, Tone::muted, this));
}

QSize PreviewModelEntry::sizeHint() const
{
    return layout()->sizeHint();
}

QSize PreviewModelEntry::minimumSizeHint() const
{
    return layout()->minimumSize();
}

void PreviewModelEntry::paintEvent(QPaintEvent *)
{
    if (!underMouse() && !hasFocus() && !isDown())
        return;
    QPainter painter(this);
    painter.fillRect(rect(), currentTheme().focusColor());
}

AddAiServiceForm::AddAiServiceForm(AiServiceKind kind, ModelPreviewFunction preview, QWidget *parent)
    : AddAiServiceForm(kind, std::move(preview), SubmitFunction<AiServiceDraft>(), parent)
{
}

AddAiServiceForm::AddAiServiceForm(AiServiceKind kind, ModelPreviewFunction preview,
                                   SubmitFunction<AiServiceDraft> save, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_preview(std::move(preview)), m_save(std::move(save)),
      m_form(new Form(this))
{
    setObjectName(QStringLiteral("ai-service-add-form"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Header: the title and the close button.
    m_header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(m_header);
    headerRow->setContentsMargins(24, 14, 14, 14);
    auto *title =
        makeLabel(QStringLiteral("添加") + label(kind), TextRole::titleLarge, Tone::normal, m_header);
    title->setWordWrap(false);
    headerRow->addWidget(title, 1);
    m_close = new IconButton(closeGlyph, QStringLiteral("关闭"), m_header);
    m_close->setObjectName(QStringLiteral("ai-service-close-button"));
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (ModalOverlay *overlay = ModalOverlay::of(this))
            overlay->dismiss();
    });
    headerRow->addWidget(m_close);
    column->addWidget(m_header);
    column->addWidget(divider(this));

    // The fields, scrolling.
    m_scroll = new QScrollArea(this);
    m_scroll->setFocusPolicy(Qt::NoFocus); // its controls are the Tab stops
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSurface(m_scroll, "transparent");
    m_scroll->viewport()->setAutoFillBackground(false);
    m_fields = new QWidget;
    setSurface(m_fields, "transparent");
    auto *fields = new QVBoxLayout(m_fields);
    fields->setContentsMargins(24, 20, 24, 24);
    fields->setSpacing(14);

    auto *notice = new TintedNotice(
        noticeGlyph,
        QStringLiteral("API Key 仅通过安全连接提交。保存后无法查看，也不会出现在导出和错误报告中。"),
        m_fields);
    notice->setObjectName(QStringLiteral("ai-service-credential-notice"));
    fields->addWidget(notice);

    m_name = new TextField(QStringLiteral("连接名称"), m_fields);
    m_name->setKey(QStringLiteral("ai-service-name-field"));
    m_name->setHint(QStringLiteral("例如：我的聊天服务"));
    m_name->lineEdit()->setMaxLength(80);
    m_name->setCounterLimit(80);
    m_name->setValidator(
        [](const QString &text) { return requiredText(text, QStringLiteral("请输入连接名称")); });
    m_name->setTextInputAction(TextInputAction::next);
    m_form->add(m_name);
    fields->addWidget(m_name);

    m_baseUrl = new TextField(QStringLiteral("Base URL"), m_fields);
    m_baseUrl->setKey(QStringLiteral("ai-service-base-url-field"));
    m_baseUrl->setHint(QStringLiteral("https://api.example.com/v1"));
    m_baseUrl->setHelperText(QStringLiteral("仅支持 HTTPS 公开地址，保存时由服务端继续安全校验。"));
    plainEntry(m_baseUrl, Qt::ImhUrlCharactersOnly);
    m_baseUrl->setValidator(validateBaseUrl);
    m_baseUrl->setTextInputAction(TextInputAction::next);
    m_form->add(m_baseUrl);
    fields->addWidget(m_baseUrl);

    m_apiKey = new PasswordField(QStringLiteral("API Key"), m_fields);
    m_apiKey->setKey(QStringLiteral("ai-service-api-key-field"));
    m_apiKey->setHint(QStringLiteral("输入供应商提供的密钥"));
    m_apiKey->setToggleToolTips(QStringLiteral("显示 API Key"), QStringLiteral("隐藏 API Key"));
    m_apiKey->setValidator(
        [](const QString &text) { return requiredText(text, QStringLiteral("请输入 API Key")); });
    m_apiKey->setTextInputAction(TextInputAction::next);
    m_form->add(m_apiKey);
    fields->addWidget(m_apiKey);

    m_modelId = new TextField(QStringLiteral("模型 ID（可选）"), m_fields);
    m_modelId->setKey(QStringLiteral("ai-service-model-field"));
    m_modelId->setHint(QStringLiteral("可手动填写，或从上游列表中选择"));
    m_modelId->setHelperText(QStringLiteral("获取列表不会保存连接；点击保存后才会写入配置。"));
    plainEntry(m_modelId);
    m_modelId->setTextInputAction(TextInputAction::next);
    fields->addWidget(m_modelId);

    // Preview: the button, its message and the upstream list.
    m_previewButton = new OvrelButton(ButtonKind::outlined, QStringLiteral("获取模型 ID"), m_fields);
    m_previewButton->setObjectName(QStringLiteral("ai-service-preview-button"));
    m_previewButton->setGlyph(previewGlyph);
    m_previewButton->setBusyLabel(QStringLiteral("正在获取模型 ID"));
    // Inside a disabled button: the disabled text colour stays readable, the disabled accent does not.
    m_previewButton->setBusyRing(16, QPalette::ButtonText);
    connect(m_previewButton, &QPushButton::clicked, this, &AddAiServiceForm::preview);
    fields->addWidget(m_previewButton, 0, Qt::AlignLeft);
    m_previewError = makeLabel(QString(), TextRole::bodySmall, Tone::error, m_fields);
    m_previewError->setObjectName(QStringLiteral("ai-service-preview-error"));
    fields->addWidget(m_previewError);
    m_previewHeading =
        makeLabel(QStringLiteral("上游模型列表（点击填入）"), TextRole::labelLarge, Tone::normal, m_fields);
    fields->addWidget(m_previewHeading);
    m_previewList = new QScrollArea(m_fields);
    m_previewList->setObjectName(QStringLiteral("ai-service-preview-model-list"));
    m_previewList->setProperty("ovrelCard", QStringLiteral("true"));
    m_previewList->setWidgetResizable(true);
    m_previewList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_previewList->setMaximumHeight(previewListMaxHeight);
    m_previewList->viewport()->setAutoFillBackground(false);
    fields->addWidget(m_previewList);

    m_timeout = new TextField(QStringLiteral("请求超时（秒）"), m_fields);
    m_timeout->setKey(QStringLiteral("ai-service-timeout-field"));
    m_timeout->setHelperText(QStringLiteral("可填写 1 到 120 秒。"));
    numberField(m_timeout);
    m_timeout->setText(QStringLiteral("60"));
    m_timeout->setValidator(
        [](const QString &text) { return validateInteger(text, QStringLiteral("请求超时"), 1, 120); });
    m_timeout->setTextInputAction(isImage() ? TextInputAction::next : TextInputAction::done);
    m_form->add(m_timeout);
    fields->addWidget(m_timeout);

    if (isImage()) {
        fields->addSpacing(6);
        fields->addWidget(
            makeLabel(QStringLiteral("图片输出"), TextRole::titleLarge, Tone::normal, m_fields));
        fields->addWidget(
            makeLabel(QStringLiteral("这些设置只用于系统编排的聊天表情，不会开放普通提示词输入。"),
                      TextRole::bodySmall, Tone::muted, m_fields));
        m_size = new ChoiceBox;
        m_size->setObjectName(QStringLiteral("ai-service-image-size-field"));
        for (ImageSizePreset preset : imageSizePresets)
            m_size->addItem(label(preset));
        fields->addWidget(choiceField(QStringLiteral("默认尺寸"), m_size, m_fields));
        m_format = new ChoiceBox;
        m_format->setObjectName(QStringLiteral("ai-service-image-format-field"));
        for (ImageOutputFormat format : imageOutputFormats)
            m_format->addItem(label(format));
        fields->addWidget(choiceField(QStringLiteral("默认格式"), m_format, m_fields));

        m_priority = new TextField(QStringLiteral("默认优先级"), m_fields);
        m_priority->setKey(QStringLiteral("ai-service-priority-field"));
        // The chat screen picks the smallest number first; the help text says so.
        m_priority->setHelperText(QStringLiteral("0 到 1000，数值越小越优先。"));
        numberField(m_priority);
        m_priority->setText(QStringLiteral("100"));
        m_priority->setValidator(
            [](const QString &text) { return validateInteger(text, QStringLiteral("优先级"), 0, 1000); });
        m_priority->setTextInputAction(TextInputAction::done);
        m_form->add(m_priority);
        fields->addWidget(m_priority);

        m_transparent = new FormSwitch(QStringLiteral("声明支持透明背景"),
                                       QStringLiteral("仅在供应商明确支持时开启，后续仍需连接验证。"), false,
                                       QStringLiteral("ai-service-transparent-switch"), m_fields);
        fields->addWidget(m_transparent);
        m_enabled = new FormSwitch(QStringLiteral("启用此连接"),
                                   QStringLiteral("待连接验证通过后，系统才会实际调用。"), true,
                                   QStringLiteral("ai-service-enabled-switch"), m_fields);
        fields->addWidget(m_enabled);
    }
    fields->addStretch(1);
    m_scroll->setWidget(m_fields);
    column->addWidget(m_scroll, 1);

    // Footer.
    column->addWidget(divider(this));
    m_footer = new QWidget(this);
    auto *footerRow = new QHBoxLayout(m_footer);
    footerRow->setContentsMargins(24, 12, 24, 12);
    footerRow->setSpacing(8);
    // Why the last save was refused, beside the buttons that try again.
    m_saveError = makeLabel(QString(), TextRole::bodySmall, Tone::error, m_footer);
    m_saveError->setObjectName(QStringLiteral("ai-service-save-error"));
    m_saveError->hide();
    footerRow->addWidget(m_saveError, 1);
    footerRow->addStretch(1);
    m_cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"), m_footer);
    m_cancel->setObjectName(QStringLiteral("ai-service-cancel-button"));
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (ModalOverlay *overlay = ModalOverlay::of(this))
            overlay->dismiss();
    });
    footerRow->addWidget(m_cancel);
    m_saveButton = new OvrelButton(ButtonKind::filled, QStringLiteral("保存连接"), m_footer);
    m_saveButton->setObjectName(QStringLiteral("ai-service-save-button"));
    m_saveButton->setGlyph(saveGlyph);
    connect(m_saveButton, &QPushButton::clicked, this, &AddAiServiceForm::submit);
    footerRow->addWidget(m_saveButton);
    column->addWidget(m_footer);
    if (m_save)
        m_saving = new DialogSubmission(
            this, m_saveButton, [this](bool locked) { lockForSaving(locked); },
            [this](const QString &message) {
                m_saveError->setText(message);
                m_saveError->show();
            });

    setFocusProxy(m_name);
    renderPreview();
}

AddAiServiceForm::~AddAiServiceForm()
{
    discardSecret();
}

QSize AddAiServiceForm::sizeHint() const
{
    const int height =
        m_header->sizeHint().height() + m_fields->sizeHint().height() + m_footer->sizeHint().height() + 2;
    return QSize(640, height);
}

void AddAiServiceForm::discardSecret()
{
    m_closed = true;
    // setText, unlike clear(), also drops the undo history that would keep the key.
    m_apiKey->lineEdit()->setText(QString());
}

bool AddAiServiceForm::validateForPreview()
{
    return m_form->validate();
}

void AddAiServiceForm::preview()
{
    if (m_previewing || m_closed)
        return;
    if (!validateForPreview())
        return;
    m_previewing = true;
    m_previewMessage.reset();
    m_previewModels.clear();
    renderPreview();
    ModelPreviewRequest request{m_baseUrl->text().trimmed(), m_apiKey->text(),
                                parseWholeNumber(m_timeout->text()).value_or(0)};
    QCoro::Task<void> run = runPreview(std::move(request));
    fireAndForget(std::move(run));
}

QCoro::Task<void> AddAiServiceForm::runPreview(ModelPreviewRequest request)
{
    QPointer<AddAiServiceForm> self(this);
    ModelPreviewFunction preview = m_preview;
    std::optional<AiServiceModelPreview> answer;
    std::optional<QString> failure;
    try {
        QCoro::Task<AiServiceModelPreview> call = preview(std::move(request));
        answer = co_await std::move(call);
    } catch (...) {
        logFailure(lcAiServices(), "model preview not read", std::current_exception());
        failure = userTextOf(QStringLiteral("模型列表暂时无法获取，可直接手动填写模型 ID。"));
    }
    // A form closed meanwhile drops the answer.
    if (!self || self->m_closed)
        co_return;
    m_previewing = false;
    if (answer && answer->succeeded()) {
        m_previewModels = answer->models;
        if (m_previewModels.isEmpty())
            m_previewMessage = QStringLiteral("上游返回了空模型列表，可直接手动填写模型 ID。");
    } else if (answer) {
        m_previewMessage = previewMessage(answer->errorCode);
    } else {
        m_previewMessage = failure;
    }
    renderPreview();
}

void AddAiServiceForm::renderPreview()
{
    m_previewButton->setBusy(m_previewing);
    m_previewError->setText(m_previewMessage.value_or(QString()));
    m_previewError->setVisible(m_previewMessage.has_value());

    const bool listed = !m_previewModels.isEmpty();
    m_previewHeading->setVisible(listed);
    m_previewList->setVisible(listed);
    auto *entries = new QWidget;
    setSurface(entries, "transparent");
    auto *list = new QVBoxLayout(entries);
    list->setContentsMargins(0, 2, 0, 2);
    list->setSpacing(0);
    bool first = true;
    for (const AiServicePreviewModel &model : m_previewModels) {
        if (!first)
            list->addWidget(divider(entries));
        first = false;
        auto *entry = new PreviewModelEntry(model, entries);
        connect(entry, &QAbstractButton::clicked, this, [this, model] { pickPreviewModel(model); });
        list->addWidget(entry);
    }
    list->addStretch(1);
    if (QWidget *old = m_previewList->takeWidget())
        old->deleteLater();
    m_previewList->setWidget(entries);
    if (listed)
        m_previewList->setFixedHeight(qMin(previewListMaxHeight, entries->sizeHint().height() + 2));
}

void AddAiServiceForm::pickPreviewModel(const AiServicePreviewModel &model)
{
    m_modelId->setText(model.providerModelKey);
    m_previewMessage.reset();
    renderPreview();
}

void AddAiServiceForm::lockForSaving(bool locked)
{
    m_fields->setEnabled(!locked);
    m_close->setEnabled(!locked);
    m_cancel->setEnabled(!locked);
    if (locked)
        m_saveError->hide();
}

void AddAiServiceForm::submit()
{
    if (m_closed || (m_saving && m_saving->isRunning()) || !m_form->validate())
        return;
    AiServiceDraft draft;
    draft.kind = m_kind;
    draft.name = m_name->text().trimmed();
    draft.baseUrl = m_baseUrl->text().trimmed();
    draft.apiKey = m_apiKey->text();
    draft.modelId = m_modelId->text().trimmed();
    draft.timeoutSeconds = parseWholeNumber(m_timeout->text()).value_or(0);
    if (isImage()) {
        ImageGenerationSettings settings;
        settings.sizePreset = imageSizePresets.at(static_cast<std::size_t>(qMax(0, m_size->currentIndex())));
        settings.outputFormat =
            imageOutputFormats.at(static_cast<std::size_t>(qMax(0, m_format->currentIndex())));
        settings.transparentBackground = m_transparent->isChecked();
        settings.priority = parseWholeNumber(m_priority->text()).value_or(0);
        settings.enabled = m_enabled->isChecked();
        draft.imageSettings = settings;
    }
    if (m_saving) {
        // The key stays in its field until the connection is saved, and is not in the answer.
        AiServiceDraft answer = draft;
        answer.apiKey = QString();
        m_saving->run(m_save(std::move(draft)), std::move(answer));
        return;
    }
    // The key leaves the field before the form closes.
    discardSecret();
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->finish(std::move(draft));
}

QCoro::Task<std::optional<AiServiceDraft>> showAddForm(QWidget *owner, AiServiceKind kind,
                                                       ModelPreviewFunction preview)
{
    return showAddForm(owner, kind, std::move(preview), SubmitFunction<AiServiceDraft>());
}

QCoro::Task<std::optional<AiServiceDraft>> showAddForm(QWidget *owner, AiServiceKind kind,
                                                       ModelPreviewFunction preview,
                                                       SubmitFunction<AiServiceDraft> save)
{
    auto *form = new AddAiServiceForm(kind, std::move(preview), std::move(save));
    ModalOverlay *overlay = ModalOverlay::open(owner, form, addFormOptions(owner->window()->width()));
    QObject::connect(overlay, &ModalOverlay::finished, form, &AddAiServiceForm::discardSecret);
    QCoro::Task<std::optional<std::any>> wait = overlay->result();
    std::optional<std::any> result = co_await std::move(wait);
    if (!result)
        co_return std::nullopt;
    if (const auto *draft = std::any_cast<AiServiceDraft>(&*result))
        co_return *draft;
    co_return std::nullopt;
}

} // namespace ovrel

#include "moc_add_ai_service_form.cpp"
