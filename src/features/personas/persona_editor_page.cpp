/*
 * Builds the form that creates a persona or edits the one handed over, and runs its save. Both
 * constructors end in the one that takes an update function: edits go through that function, new
 * personas through the repository. The texts being edited live only in the widgets, and
 * formContent() reads them back in the order in which the constructor filled them. RecordForm
 * frames each save: beginSave() opens it, endSave() closes it, and the form's signals lead to
 * save(), setError() and the back button. save() may outlive the page, so it works on local copies
 * and checks a QPointer before it touches a member after waiting.
 */
#include "features/personas/persona_editor_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat_client/chat_repository_exception.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/record_form.h"
#include "widgets/text_field.h"
#include "widgets/working_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <array>
#include <stdexcept>

namespace ovrel {
namespace {

constexpr char32_t avatarGlyph = 0xE19F; // user
constexpr char32_t sceneGlyph = 0xE412;  // sparkles
constexpr char32_t saveGlyph = 0xE226;   // circle-check

// Serves both the counter and the input filter of the name, so the limit shown and the limit
// enforced stay the same.
constexpr int nameLimit = 80;

// One row of the table from which the constructor makes the multi-line fields. The limit goes to
// setMaxLength(), and an empty key means that setKey() is not called.
struct FieldSpec
{
    QString label;
    QString hint;
    int limit;
    QString key; // only the initial scene has one
};

// Description to visual appearance, in screen order; the name field comes before them.
std::array<FieldSpec, 8> textSpecs()
{
    // The order is a contract: row i belongs to initialTexts[i], m_fields[i] and targets[i] in
    // formContent(), and the constructor lays out fixed index ranges. Moving a row here alone
    // would load and save a text under another property.
    return {{
        {QStringLiteral("描述"), QStringLiteral("这个角色是谁，以及最重要的背景"), 4000, {}},
        {QStringLiteral("性格"), QStringLiteral("稳定的性格特征、价值倾向与反应方式"), 8000, {}},
        {QStringLiteral("说话方式"), QStringLiteral("语气、用词、节奏和自然分段偏好"), 8000, {}},
        {QStringLiteral("与你的关系"), QStringLiteral("关系身份、熟悉程度与相处方式"), 4000, {}},
        {QStringLiteral("世界观"), QStringLiteral("时代、地点、规则与故事背景"), 12000, {}},
        {QStringLiteral("边界"), QStringLiteral("不应越过的行为、话题与设定限制"), 8000, {}},
        {QStringLiteral("初始场景"), QStringLiteral("正式对话开始时，角色正在什么地方、做什么"), 12000,
         QStringLiteral("persona-initial-scene-field")},
        {QStringLiteral("视觉外观"), QStringLiteral("外形、服装、配色与不可改变的视觉特征"), 8000, {}},
    }};
}
// Counted from 0 in textSpecs(): the description is 0, the boundaries are 5, the initial scene is
// 6. It has to move with that row, or the notice would watch another field.
constexpr int initialSceneIndex = 6;

QString fallbackFailure()
{
    return QStringLiteral("保存失败，请稍后重试。");
}

QLabel *sectionTitle(const QString &title, QWidget *parent)
{
    auto *label = makeLabel(title, TextRole::labelLarge, Tone::normal, parent);
    label->setAccessibleName(title);
    return label;
}

// An empty outlined circle with a person icon: the page offers no avatar.
class AvatarPlaceholder : public QWidget
{
public:
    explicit AvatarPlaceholder(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("persona-avatar-placeholder"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(16);
        // Circle is declared further down; that works because member function bodies are compiled
        // as if the class were already complete.
        auto *circle = new Circle(this);
        row->addWidget(circle, 0, Qt::AlignVCenter);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(makeLabel(QStringLiteral("头像暂留空"), TextRole::bodyLarge, Tone::normal, this));
        texts->addWidget(makeLabel(QStringLiteral("OvrelChat 不会自动生成或放入示例头像。"),
                                   TextRole::bodySmall, Tone::muted, this));
        // The stretch gives the texts the rest of the row, while the circle keeps its fixed size.
        row->addLayout(texts, 1);
    }

private:
    class Circle : public QWidget
    {
    public:
        explicit Circle(QWidget *parent) : QWidget(parent)
        {
            // A fixed square keeps the layout from stretching the circle into an ellipse.
            setFixedSize(64, 64);
            auto *icon = new GlyphIcon(avatarGlyph, 28, this);
            icon->setObjectName(QStringLiteral("persona-avatar-icon"));
            icon->setColorRole(QPalette::PlaceholderText);
            // Centred by a layout: a position worked out here would use the icon's size before it has one.
            auto *centre = new QHBoxLayout(this);
            centre->setContentsMargins(0, 0, 0, 0);
            centre->addWidget(icon, 0, Qt::AlignCenter);
        }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // The colour is read at each paint, so a repaint after a theme change picks up the new
            // outline.
            painter.setPen(QPen(currentTheme().colors().outline, 1.0));
            // A pen of width 1 lies half on each side of its path. Moved in by 0.5, the path runs
            // from 0.5 to 63.5 and the stroke from 0 to 64, so the widget's edge does not clip it.
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        }
    };
};

// An outlined block with an icon and the note that a conversation needs an initial scene.
class SceneNotice : public BoxFrame
{
public:
    explicit SceneNotice(QWidget *parent)
        : BoxFrame(BoxStyle{&OvrelColorScheme::surface, 1.0, &OvrelColorScheme::outline, 1.0}, parent)
    {
        setObjectName(QStringLiteral("persona-scene-notice"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 12, 14, 12);
        row->setSpacing(12);
        auto *icon = new GlyphIcon(sceneGlyph, 20, this);
        icon->setColorRole(QPalette::Link);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto *message = makeLabel(QStringLiteral("可以先保存人格，但初始场景为空时不能开始聊天。"
                                                 "服务端故事草案暂不可用，请在开始前手动补充场景。"),
                                  TextRole::bodyMedium, Tone::normal, this);
        message->setAccessibleName(message->text());
        row->addWidget(message, 1);
    }
};

} // namespace

// Wraps the writer into an update function and delegates. A null writer is accepted here and shows
// only when an edit is saved.
PersonaEditorPage::PersonaEditorPage(std::shared_ptr<PersonaRepository> chat,
                                     std::shared_ptr<OutboxMutationWriter> writer,
                                     std::optional<Persona> persona, Navigator *navigator, QWidget *parent)
    : PersonaEditorPage(std::move(chat), writerUpdate(std::move(writer)), std::move(persona), navigator,
                        parent)
{
}

PersonaEditorPage::PersonaEditorPage(std::shared_ptr<PersonaRepository> chat, PersonaContentUpdate update,
                                     std::optional<Persona> persona, Navigator *navigator, QWidget *parent)
    : QWidget(parent), m_chat(std::move(chat)), m_update(std::move(update)), m_persona(std::move(persona)),
      m_navigator(navigator)
{
    setObjectName(QStringLiteral("persona-editor-page"));
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(
        this, {.title = isEditing() ? QStringLiteral("编辑人格") : QStringLiteral("创建人格"),
               .backKey = QStringLiteral("persona-editor-back-button"),
               .columnMaxWidth = formMaxWidth});
    QVBoxLayout *page = scaffold.layout;
    m_back = scaffold.bar.back;
    // m_form is still unset when this is connected; the lambda reads it at the click, which comes
    // after the constructor has finished. Back does nothing while a save runs, so the page stays
    // until the result is known.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_navigator && !m_form->isSaving())
            m_navigator->pop();
    });
    m_scroll = scaffold.scroll;
    QWidget *column = scaffold.column;
    auto *form = new QVBoxLayout(column);
    form->setContentsMargins(20, 8, 20, 32);
    form->setSpacing(14);

    form->addWidget(new AvatarPlaceholder(column));
    form->addSpacing(8);

    // Taken from m_persona because the parameter has been moved from. Without a persona there is
    // no content, and the fields start empty.
    const std::optional<PersonaContent> content =
        m_persona ? std::optional<PersonaContent>(m_persona->currentVersion.content) : std::nullopt;
    m_name = new TextField(QStringLiteral("名称"), column);
    m_name->setKey(QStringLiteral("persona-name-field"));
    m_name->setHint(QStringLiteral("给人格一个清晰的名称"));
    m_name->setCounterLimit(nameLimit);
    m_name->setInputFilter(new Utf16LimitFilter(nameLimit));
    // Blanks alone do not make a name: three spaces are refused. The check works on a trimmed
    // copy, and formContent() hands over the text as typed.
    m_name->setValidator([](const QString &value) -> std::optional<QString> {
        if (value.trimmed().isEmpty())
            return QStringLiteral("请输入名称");
        return std::nullopt;
    });
    if (content)
        m_name->setText(content->name);

    // In the order of textSpecs(). A missing text and an empty one look the same in the form,
    // since the loop below turns nullopt into an empty string.
    const std::optional<QString> initialTexts[] = {
        content ? content->description : std::nullopt,   content ? content->personality : std::nullopt,
        content ? content->speakingStyle : std::nullopt, content ? content->relationship : std::nullopt,
        content ? content->worldview : std::nullopt,     content ? content->boundaries : std::nullopt,
        content ? content->initialScene : std::nullopt,  content ? content->visualAppearance : std::nullopt,
    };
    const std::array<FieldSpec, 8> specs = textSpecs();
    // The fields are created in screen order after the name, and Qt's tab order follows creation
    // by default. They get their place in the layout further down.
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const FieldSpec &spec = specs[i];
        auto *field = new MultiLineTextField(spec.label, column);
        field->setHint(spec.hint);
        field->setMaxLength(spec.limit);
        field->setLineRange(3, 6);
        if (!spec.key.isEmpty())
            field->setKey(spec.key);
        field->setText(initialTexts[i].value_or(QString()));
        m_fields.append(field);
    }

    form->addWidget(sectionTitle(QStringLiteral("基本信息"), column));
    form->addWidget(m_name);
    form->addWidget(m_fields[0]);
    form->addSpacing(8);
    form->addWidget(sectionTitle(QStringLiteral("表达与关系"), column));
    // Personality, speaking style and relationship.
    for (int i = 1; i <= 3; ++i)
        form->addWidget(m_fields[i]);
    form->addSpacing(8);
    form->addWidget(sectionTitle(QStringLiteral("世界与边界"), column));
    // Worldview, boundaries and initial scene. The scene comes last so that its notice can stand
    // directly below it.
    for (int i = 4; i <= 6; ++i)
        form->addWidget(m_fields[i]);
    m_sceneNotice = new SceneNotice(column);
    form->addWidget(m_sceneNotice);
    form->addWidget(m_fields[7]);

    m_errorLabel = makeLiveLabel(QString(), TextRole::bodyMedium, Tone::error, column);
    m_errorLabel->setObjectName(QStringLiteral("persona-editor-error"));
    // Hidden, the label takes no room in the form until setError() has something to show.
    m_errorLabel->hide();
    form->addWidget(m_errorLabel);
    form->addStretch(1);
    // A persona is handed over or new: nothing to load.
    m_form = new RecordForm(m_scroll, RecordForm::Opening::editing, {}, formMaxWidth, this);
    // The form takes the height that the bottom bar leaves. The bar is added after it, outside the
    // scroll area, and so does not scroll away with the fields.
    page->addWidget(m_form, 1);

    auto *bottom = new QWidget(this);
    setSurface(bottom, "page");
    auto *bottomRow = new QHBoxLayout(bottom);
    bottomRow->setContentsMargins(20, 10, 20, 14);
    bottomRow->addStretch(1);
    m_saveButton =
        new WorkingButton(QStringLiteral("保存人格"), QStringLiteral("正在保存"), saveGlyph, bottom);
    m_saveButton->setObjectName(QStringLiteral("persona-save-button"));
    bottomRow->addWidget(m_saveButton);
    m_form->setSaveButton(m_saveButton);
    // Only the name can hold back a save; the other fields have no validator.
    m_form->setValidator([this] { return m_name->validate(); });
    connect(m_form, &RecordForm::saveRequested, this, [this] { fireAndForget(lcPersonas(), save()); });
    connect(m_form, &RecordForm::changed, this, [this] { m_back->setEnabled(!m_form->isSaving()); });
    // A failed save reaches the label through this signal; save() itself calls setError() only to
    // clear the previous text.
    connect(m_form, &RecordForm::saveFailed, this, [this](const QString &failure) { setError(failure); });
    page->addWidget(bottom);

    // Connected after the texts were filled in, so the first state of the notice has to be set by
    // the direct call below.
    connect(m_fields[initialSceneIndex], &MultiLineTextField::textChanged, this,
            &PersonaEditorPage::updateSceneNotice);
    updateSceneNotice();
}

PersonaEditorPage::~PersonaEditorPage() = default;

bool PersonaEditorPage::isSaving() const
{
    return m_form->isSaving();
}

void PersonaEditorPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    focusShownPage(this, m_name);
}

PersonaContentUpdate PersonaEditorPage::writerUpdate(std::shared_ptr<OutboxMutationWriter> writer)
{
    // The closure owns a share of the writer. A lambda's captures live in the closure and not in
    // the coroutine frame, so whoever calls this must keep the function alive until the task is
    // done; save() holds its own copy for that.
    return [writer](Persona persona, PersonaContent content) -> QCoro::Task<PersonaMutationWriteResult> {
        // Thrown inside the coroutine, this reaches the caller at its co_await, where save()
        // handles it like any other failure.
        if (!writer)
            throw OutboxMutationWriteException(QStringLiteral("同步服务不可用，暂时无法保存修改。"));
        QCoro::Task<PersonaMutationWriteResult> call =
            writer->updatePersonaContent(std::move(persona), std::move(content));
        co_return acceptedResult(co_await std::move(call));
    };
}

PersonaMutationWriteResult PersonaEditorPage::acceptedResult(PersonaMutationWriteResult result)
{
    // Only these two verdicts are refused. Every other disposition passes through unchanged, so a
    // new one counts as accepted until it is listed here.
    if (result.disposition == PersonaMutationWriteDisposition::conflict ||
        result.disposition == PersonaMutationWriteDisposition::rejected)
        throw OutboxMutationWriteException(
            result.problem ? result.problem->title() : QStringLiteral("The Persona update was not accepted"));
    return result;
}

bool PersonaEditorPage::isSceneNoticeShown() const
{
    // isVisible() would also be false while the page itself is not on screen; isHidden() tells
    // only whether the notice was hidden itself.
    return !m_sceneNotice->isHidden();
}

PersonaContent PersonaEditorPage::formContent() const
{
    PersonaContent content;
    content.name = m_name->text();
    // Pointers into content in the order of textSpecs(), so one loop can fill them all.
    std::optional<QString> *targets[] = {
        &content.description, &content.personality, &content.speakingStyle, &content.relationship,
        &content.worldview,   &content.boundaries,  &content.initialScene,  &content.visualAppearance,
    };
    // Each target receives a string, even an empty one: a field left blank comes out as a present
    // empty text and not as nullopt.
    for (int i = 0; i < 8; ++i)
        *targets[i] = m_fields[i]->text();
    return content;
}

void PersonaEditorPage::updateSceneNotice()
{
    // Trimmed first, so a scene of only spaces and line breaks still counts as missing.
    m_sceneNotice->setVisible(m_fields[initialSceneIndex]->text().trimmed().isEmpty());
}

// Sets the member, the label's text and its visibility together, so errorText() and the screen
// agree. nullopt empties and hides the label.
void PersonaEditorPage::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    // A new failure of another save is read out again, even in the same words.
    announceLiveText(m_errorLabel, m_error.value_or(QString()), LiveRepeat::always);
    m_errorLabel->setVisible(m_error.has_value());
    // It stands at the end of a long form: brought into view once the layout has made room.
    if (m_error)
        QTimer::singleShot(0, m_errorLabel, [this] { m_scroll->ensureWidgetVisible(m_errorLabel, 0, 32); });
}

QCoro::Task<void> PersonaEditorPage::save()
{
    // A refusal ends here, before the old error is cleared or the fields are read.
    if (!m_form->beginSave())
        co_return;
    // Becomes null if the page is deleted during the wait. The copies of the repository pointer
    // and the update function keep what the running call needs alive without the page.
    QPointer<PersonaEditorPage> self(this);
    std::shared_ptr<PersonaRepository> chat = m_chat;
    PersonaContentUpdate update = m_update;
    Navigator *navigator = m_navigator;
    setError(std::nullopt);
    // Taken before the first wait, so what is typed later does not change what is sent.
    const PersonaContent content = formContent();
    std::optional<Persona> saved;
    std::optional<QString> failure;
    try {
        if (m_persona) {
            // The update takes the persona by value, so m_persona stays intact for another try
            // after a failure.
            QCoro::Task<PersonaMutationWriteResult> call = update(*m_persona, content);
            saved = (co_await std::move(call)).persona;
        } else {
            // A missing repository matters only when creating. The exception goes to the handler
            // below and ends the save as a failure.
            if (!chat)
                throw std::logic_error("no chat client");
            QCoro::Task<Persona> call = chat->createPersona(content);
            saved = co_await std::move(call);
        }
    } catch (...) {
        // Catches everything, because the form must get its endSave() after a failure too. Both
        // calls stay inside the handler, where std::current_exception() still yields the failure.
        logFailure(lcPersonas(), "persona not saved", std::current_exception());
        failure = userTextOf(fallbackFailure());
    }
    // Checked after success and failure alike: from here on the code uses m_form.
    if (!self)
        co_return;
    if (saved) {
        // The form leaves its saving state before the navigator closes the page.
        m_form->endSave(std::nullopt);
        if (navigator)
            navigator->pop(*saved);
        co_return;
    }
    // Without a saved persona an exception was caught, so failure holds a text here.
    m_form->endSave(failure);
}

} // namespace ovrel

#include "moc_persona_editor_page.cpp"
