/*
 * Builds the sticker settings form, fills it from the stored preferences and sends the edits back.
 * The first show starts load(), whose answer passes through apply() into the controls; save()
 * sends the last record read together with formChange(), and a successful answer goes through
 * apply() again. The record form tracks loading and saving, issues the load tickets and is given
 * validateForm() as its validator. m_preferences is empty until a load succeeds, and formChange()
 * may run only after that. render() follows the mode and the saving state, locking controls and
 * hiding the parts the mode does not use.
 */
#include "features/emoji/emoji_settings_page.h"

#include "core/async.h"
#include "core/failure.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/settle.h"
#include "features/chat_client/amount_text.h"
#include "features/chat_client/emoji_repository.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/column_layout.h"
#include "widgets/divider.h"
#include "widgets/field_prefix.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/record_form.h"
#include "widgets/snack_bar_host.h"
#include "widgets/switch_button.h"
#include "widgets/switch_row.h"
#include "widgets/text_field.h"
#include "widgets/wheel_guard.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <QValidator>
#include <algorithm>
#include <cmath>

namespace ovrel {
namespace {

using Mode = EmojiGenerationAuthorizationMode;

namespace icon {
// These are private use code points: they draw as icons only in a matching icon font, so they go
// to GlyphIcon and setGlyph() and not into label text.
inline constexpr char32_t keyRound = 0xE4A3;    // key-round
inline constexpr char32_t smile = 0xE164;       // smile
inline constexpr char32_t sparkles = 0xE412;    // sparkles
inline constexpr char32_t gauge = 0xE1BF;       // gauge
inline constexpr char32_t shieldAlert = 0xE1FE; // shield-alert
inline constexpr char32_t save = 0xE14D;        // save
} // namespace icon

QString savedText()
{
    return QStringLiteral("智能表情设置已保存。");
}
QString conflictText()
{
    return QStringLiteral("设置已在其他设备更新，已载入最新版本。");
}
QString saveFallbackText()
{
    return QStringLiteral("设置保存失败，请检查网络后重试。");
}
QString loadFallbackText()
{
    return QStringLiteral("智能表情设置加载失败，请检查网络后重试。");
}
QString budgetOrderText()
{
    return QStringLiteral("月度限制不能低于每日限制。");
}

QWidget *divider()
{
    return new Divider(Qt::Horizontal, Divider::Tone::outlineVariant);
}

// The panel that says who pays for generated images: an icon and the text.
class ByokNotice : public BoxFrame
{
public:
    ByokNotice() : BoxFrame(BoxStyle{&OvrelColorScheme::primary, 0.08, &OvrelColorScheme::primary, 0.24})
    {
        setObjectName(QStringLiteral("emoji-byok-notice"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(12);
        auto *mark = new GlyphIcon(icon::keyRound, 20, this);
        mark->setColorRole(QPalette::Highlight);
        row->addWidget(mark, 0, Qt::AlignTop);
        // The label is made without a parent; addWidget() gives it to this widget, because the row
        // is already installed as its layout.
        row->addWidget(
            makeLabel(
                QStringLiteral("图片只会通过你配置的图片生成服务创建。OvrelChat 不提供平台 Key 或免费额度。"),
                TextRole::bodyMedium),
            1);
    }
};

// An icon with a title and the muted subtitle under it.
class SectionTitle : public QWidget
{
public:
    SectionTitle(char32_t glyph, const QString &title, const QString &subtitle)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        auto *mark = new GlyphIcon(glyph, 22, this);
        mark->setColorRole(QPalette::Highlight);
        // Top alignment keeps the icon beside the title instead of centring it on both lines.
        row->addWidget(mark, 0, Qt::AlignTop);
        auto *texts = new QWidget(this);
        QVBoxLayout *lines = column(texts, 2);
        lines->addWidget(makeLabel(title, TextRole::titleLarge, Tone::normal, texts));
        lines->addWidget(makeLabel(subtitle, TextRole::bodyMedium, Tone::muted, texts));
        row->addWidget(texts, 1);
    }
};

// A radio button drawn in the theme's colours (the platform's indicator is barely visible on the dark
// page).
class ModeRadio : public QRadioButton
{
public:
    using QRadioButton::QRadioButton;
    // The title and subtitle are separate labels in the tile, so the radio needs room for its
    // circle alone, whatever the platform style would ask for.
    QSize sizeHint() const override { return QSize(24, 24); }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // A locked radio keeps its place: a click or an arrow key checks none (the choice waits for the
    // save to end).
    void setLocked(bool locked) { m_locked = locked; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const OvrelTheme &theme = currentTheme();
        const OvrelColorScheme &c = theme.colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // In a 24 by 24 widget the circle spans 3 to 21. The ring is drawn on 4 to 20 with a pen 2
        // wide, so its outer edge meets that circle again, and the checked dot is 9 across in the
        // middle.
        const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);
        // The focus disc fills the whole widget, so it has to be painted before the ring and the
        // dot or it would cover them.
        if (hasFocus()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(theme.focusColor());
            painter.drawEllipse(QRectF(rect()));
        }
        const QColor tint = isChecked() ? c.primary : c.mutedText;
        painter.setPen(QPen(tint, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(1, 1, -1, -1));
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(tint);
            painter.drawEllipse(circle.center(), 4.5, 4.5);
        }
    }
    // The whole square takes the click, since the platform style's own indicator area need not
    // match the circle painted here.
    bool hitButton(const QPoint &position) const override { return rect().contains(position); }
    // Only the change of state is held back: a click on a locked radio still emits its clicked
    // signals, which is why the group's handler compares the checked id. setChecked() does not
    // pass through here, so apply() can set a choice regardless of the lock.
    void nextCheckState() override
    {
        if (!m_locked)
            QRadioButton::nextCheckState();
    }

private:
    bool m_locked = false;
};

// One choice of the authorization mode: a radio button with its title and a subtitle. A click
// anywhere on the tile chooses it.
class ModeTile : public QFrame
{
public:
    ModeTile(const QString &title, const QString &subtitle, const QString &key)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(4, 6, 4, 6);
        row->setSpacing(8);
        m_radio = new ModeRadio(this);
        m_radio->setObjectName(key);
        // The radio has no text of its own, so a screen reader would find it nameless without
        // these two.
        m_radio->setAccessibleName(title);
        m_radio->setAccessibleDescription(subtitle);
        row->addWidget(m_radio, 0, Qt::AlignVCenter);
        auto *texts = new QWidget(this);
        QVBoxLayout *lines = column(texts, 2);
        lines->addWidget(makeLabel(title, TextRole::bodyLarge, Tone::normal, texts));
        lines->addWidget(makeLabel(subtitle, TextRole::bodySmall, Tone::muted, texts));
        row->addWidget(texts, 1);
        setCursor(Qt::PointingHandCursor);
    }

    ModeRadio *radio() const { return m_radio; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // The release can arrive with the pointer outside the tile after a drag, and the rect test
        // lets the user back out that way. Going through click() gives the tile the same path as
        // the radio itself, including the lock and the group's signal.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            m_radio->click();
    }

private:
    ModeRadio *m_radio;
};

// One window of the budget: its label, then the jobs field and the cost field.
class BudgetFields : public QWidget
{
public:
    // The two fields are made by the page; adding them to this layout makes this widget their
    // parent, while the page keeps its pointers to read and fill them.
    BudgetFields(const QString &label, TextField *jobs, TextField *cost)
    {
        QVBoxLayout *layout = column(this, 10);
        layout->addWidget(makeLabel(label, TextRole::labelLarge, Tone::normal, this));
        layout->addWidget(jobs);
        layout->addWidget(cost);
    }
};

// The rule that holds whatever is chosen: an icon and the text in the small style.
class SafetyNotice : public QWidget
{
public:
    SafetyNotice()
    {
        setObjectName(QStringLiteral("emoji-safety-notice"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto *mark = new GlyphIcon(icon::shieldAlert, 16, this);
        mark->setColorRole(QPalette::PlaceholderText);
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(makeLabel(QStringLiteral("严肃、危机、求助、隐私和低置信度场景始终禁止自动发送。"),
                                 TextRole::bodySmall),
                       1);
    }
};

TextField *jobsField(const char *window)
{
    auto *field = new TextField(QStringLiteral("最多请求数"));
    field->setKey(QStringLiteral("emoji-%1-jobs").arg(QLatin1String(window)));
    // The comparison with '0' and '9' is narrower than QChar::isDigit(), which also accepts the
    // digits of other scripts. An empty text or a plain 0 breaks no character rule, so the range
    // is left to the validator.
    field->setInputFilter(new CharacterFilter([](QChar c) { return c >= u'0' && c <= u'9'; }, 4));
    field->lineEdit()->setInputMethodHints(Qt::ImhDigitsOnly);
    field->setValidator(&EmojiSettingsPage::jobsError);
    return field;
}

TextField *costField(const char *window)
{
    auto *field = new TextField(QStringLiteral("金额上限（可选）"));
    field->setKey(QStringLiteral("emoji-%1-cost").arg(QLatin1String(window)));
    // Typing has to pass through unfinished texts such as a lone ".", so this filter is looser
    // than costError(), which judges the text on validation.
    field->setInputFilter(new TypingFilter(&EmojiSettingsPage::isCostTypingAllowed));
    field->lineEdit()->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    field->setValidator(&EmojiSettingsPage::costError);
    new FieldPrefix(QStringLiteral("¥ "), field->lineEdit());
    return field;
}

// The enum value doubles as the button's id, and mode() casts it back. No mode may have the value
// -1: QButtonGroup reads it as a request to pick an id, and checkedId() returns it when nothing is
// checked.
int modeIndex(Mode mode)
{
    return static_cast<int>(mode);
}

} // namespace

// ---- the pure rules

QString EmojiSettingsPage::formatMinor(std::optional<qint64> minor)
{
    return amount_text::format(minor);
}

bool EmojiSettingsPage::isReadableMinor(const QString &text)
{
    const QString trimmed = text.trimmed();
    // Blank counts as readable because it is a choice, no cost limit. formChange() then passes it
    // on to parseMinor() instead of keeping the stored limit.
    if (trimmed.isEmpty())
        return true;
    return amount_text::isReadable(trimmed);
}

std::optional<qint64> EmojiSettingsPage::parseMinor(const QString &text)
{
    // An unreadable text also gives nullopt, which elsewhere stands for no limit. A caller that
    // must tell the two apart asks isReadableMinor() first, as formChange() does.
    if (!isReadableMinor(text))
        return std::nullopt;
    return amount_text::minorUnits(text);
}

std::optional<qint64> EmojiSettingsPage::parseJobs(const QString &text)
{
    // Any number of 18 digits fits a qint64, whose largest value has 19; toLongLong() would turn
    // an overflow into 0 without a word. Unlike the cost, the text is not trimmed.
    if (!amount_text::isCount(text, 18))
        return std::nullopt;
    return text.toLongLong();
}

// Returns no text when the field is fine. Both ends are allowed: 1 and 1000 pass, while 0, 1001
// and a text that is no count get the same message.
std::optional<QString> EmojiSettingsPage::jobsError(const QString &text)
{
    const std::optional<qint64> jobs = parseJobs(text);
    if (jobs && *jobs >= 1 && *jobs <= 1000)
        return std::nullopt;
    return QStringLiteral("请输入 1 至 1000");
}

std::optional<QString> EmojiSettingsPage::costError(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The amount is optional, so blank passes. This asks isValid() while the parsing asks
    // isReadable(), so formChange() can read a hidden field that was never held to this rule.
    if (trimmed.isEmpty() || amount_text::isValid(trimmed))
        return std::nullopt;
    return QStringLiteral("请输入有效金额");
}

bool EmojiSettingsPage::isCostTypingAllowed(const QString &text)
{
    return amount_text::isTypingAllowed(text);
}

bool EmojiSettingsPage::budgetSideBySide(int availableWidth)
{
    return availableWidth >= budgetSideBySideWidth;
}

int EmojiSettingsPage::sliderPosition(double confidence)
{
    // The slider counts in hundredths, so its limits are divided by 100 before the confidence is
    // clamped to them.
    const double held = std::clamp(confidence, sliderMinimum / 100.0, sliderMaximum / 100.0);
    // Rounding is needed because the product can fall just short: 0.58 * 100 is slightly below 58
    // as a double, and a bare cast would make it 57. The result is not moved to a slider step.
    return static_cast<int>(std::llround(held * 100));
}

QString EmojiSettingsPage::percentText(double confidence)
{
    // The confidence is not clamped, so the label tells the stored value even when the slider can
    // only stand at its nearer end. 0.752 reads as 75%.
    return QString::number(std::llround(confidence * 100)) + u'%';
}

// ---- the page

EmojiSettingsPage::EmojiSettingsPage(EmojiRepository &repository, Navigator &navigator, QWidget *parent)
    : QWidget(parent), m_repository(repository), m_navigator(navigator)
{
    setObjectName(QStringLiteral("emoji-settings-page"));
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(
        this, {.title = QStringLiteral("智能表情"), .backKey = QStringLiteral("emoji-settings-back-button")});
    QVBoxLayout *page = scaffold.layout;
    // The page may be the only one on the stack, for instance when it was opened directly; the
    // back button then goes to a fixed page instead of doing nothing.
    connect(scaffold.bar.back, &QToolButton::clicked, this, [this] {
        if (m_navigator.canPop())
            m_navigator.pop();
        else
            m_navigator.go(QStringLiteral("/me"));
    });

    // The four fields must exist before buildForm() runs, because it places them in the budget
    // section.
    m_dailyJobs = jobsField("daily");
    m_monthlyJobs = jobsField("monthly");
    m_dailyCost = costField("daily");
    m_monthlyCost = costField("monthly");

    // buildForm() runs as an argument here, before m_form is assigned. Nothing it calls directly
    // may use m_form; its signal handlers may, since they run later.
    m_form =
        new RecordForm(buildForm(), RecordForm::Opening::loading,
                       {QStringLiteral("emoji-settings-loading"), QStringLiteral("emoji-settings-load-error"),
                        QStringLiteral("emoji-settings-retry-button")},
                       bodyMaxWidth, this);
    // The button is created inside buildForm(), so it can be handed over only now.
    m_form->setSaveButton(m_saveButton);
    m_form->setValidator([this] { return validateForm(); });
    connect(m_form, &RecordForm::retryRequested, this, [this] { fireAndForget(load()); });
    connect(m_form, &RecordForm::saveRequested, this, [this] { fireAndForget(save()); });
    connect(m_form, &RecordForm::saveFailed, this, &EmojiSettingsPage::showMessage);
    // Each change the form reports runs render() again, which is how the switches, the slider and
    // the radios follow the start and the end of a save.
    connect(m_form, &RecordForm::changed, this, &EmojiSettingsPage::render);
    page->addWidget(m_form, 1);

    m_snackBars = new SnackBarHost(this);
    render();
}

EmojiSettingsPage::~EmojiSettingsPage() = default;

bool EmojiSettingsPage::isLoading() const
{
    return m_form->isLoading();
}

bool EmojiSettingsPage::isSaving() const
{
    return m_form->isSaving();
}

const std::optional<QString> &EmojiSettingsPage::loadError() const
{
    return m_form->loadError();
}

QWidget *EmojiSettingsPage::buildForm()
{
    auto *scroll = new QScrollArea;
    auto *body = addCentredColumn(scroll, bodyMaxWidth);
    QVBoxLayout *list = column(body, 16);
    list->setContentsMargins(20, 12, 20, 40);

    list->addWidget(new ByokNotice);
    list->addSpacing(4);
    list->addWidget(new SectionTitle(icon::smile, QStringLiteral("已审核表情"),
                                     QStringLiteral("只从当前账号可用、已审核并缓存的素材中匹配。")));
    auto *autoSend = new SwitchRow(QStringLiteral("自动发送匹配素材"),
                                   QStringLiteral("每轮最多一张；不合适时仍只发送文字。"),
                                   QStringLiteral("emoji-auto-send-reviewed-switch"));
    m_autoSendSwitch = autoSend->toggle();
    // This and the other initial choices hold until apply() puts the loaded record in their place.
    m_autoSendSwitch->setChecked(true);
    list->addWidget(autoSend);

    list->addWidget(divider());
    list->addWidget(new SectionTitle(icon::sparkles, QStringLiteral("需要新表情时"),
                                     QStringLiteral("生成由系统编排提示词，并调用你自己的图片生成服务。")));
    auto *tiles = new QWidget(body);
    QVBoxLayout *tileList = column(tiles, 2);
    // Radio buttons exclude one another by themselves only under a common parent. Here each one
    // sits in its own tile, so the group has to do it.
    m_modeGroup = new QButtonGroup(this);
    m_modeGroup->setExclusive(true);
    const struct
    {
        Mode mode;
        QString title;
        QString subtitle;
        QString key;
    } modes[] = {
        {Mode::askEveryTime, QStringLiteral("每次确认"),
         QStringLiteral("默认模式。每次付费请求提交前由你确认。"),
         QStringLiteral("emoji-mode-ask-every-time")},
        {Mode::allowSession, QStringLiteral("本会话允许"),
         QStringLiteral("仅对你在当前设备明确开启的会话生效。"), QStringLiteral("emoji-mode-allow-session")},
        {Mode::autoWithinBudget, QStringLiteral("限额内自动生成"),
         QStringLiteral("达到每日或月度限制后停止自动提交。"),
         QStringLiteral("emoji-mode-auto-within-budget")},
    };
    for (const auto &m : modes) {
        auto *tile = new ModeTile(m.title, m.subtitle, m.key);
        m_modeGroup->addButton(tile->radio(), modeIndex(m.mode));
        tileList->addWidget(tile);
    }
    // One choice must be checked from the start: mode() casts checkedId(), which is -1 while none
    // is. The exclusive group then keeps one checked.
    m_modeGroup->button(modeIndex(Mode::askEveryTime))->setChecked(true);
    // Only a checked choice counts: a locked radio ignored the click.
    connect(m_modeGroup, &QButtonGroup::idClicked, this, [this](int id) {
        if (m_modeGroup->checkedId() == id)
            selectMode(static_cast<Mode>(id));
    });
    list->addWidget(tiles);

    auto *generation = new SwitchRow(QStringLiteral("允许按授权自动生成"),
                                     QStringLiteral("默认关闭。外部供应商可能产生费用。"),
                                     QStringLiteral("emoji-automatic-generation-switch"));
    // The row is kept besides its switch because render() hides the whole row, text included,
    // while the switch carries the state.
    m_generationRow = generation;
    m_generationSwitch = generation->toggle();
    list->addWidget(generation);

    m_budgetSection = new QWidget(body);
    QVBoxLayout *budget = column(m_budgetSection, 12);
    QLabel *heading =
        makeLabel(QStringLiteral("生成限额"), TextRole::bodyLarge, Tone::normal, m_budgetSection);
    heading->setStyleSheet(QStringLiteral("font-weight: 600;"));
    budget->addWidget(heading);
    m_budgetRow = new QWidget(m_budgetSection);
    m_budgetLayout = new QBoxLayout(QBoxLayout::LeftToRight, m_budgetRow);
    m_budgetLayout->setContentsMargins(0, 0, 0, 0);
    m_budgetLayout->setSpacing(budgetGap);
    // Equal stretch shares the width evenly, and top alignment keeps the two groups level at the
    // top if one grows taller than the other.
    m_budgetLayout->addWidget(new BudgetFields(QStringLiteral("每日"), m_dailyJobs, m_dailyCost), 1,
                              Qt::AlignTop);
    m_budgetLayout->addWidget(new BudgetFields(QStringLiteral("每月"), m_monthlyJobs, m_monthlyCost), 1,
                              Qt::AlignTop);
    // The row's own width decides the direction, and it differs from the page's by margins and the
    // width limit, so the row is watched instead of the page's resize.
    m_budgetRow->installEventFilter(this);
    budget->addWidget(m_budgetRow);
    budget->addWidget(makeLabel(QStringLiteral("金额留空时只限制请求次数；无法确认费用的请求不会自动生成。"),
                                TextRole::bodySmall, Tone::muted, m_budgetSection));
    list->addWidget(m_budgetSection);

    list->addWidget(divider());
    list->addWidget(new SectionTitle(icon::gauge, QStringLiteral("匹配严格度"),
                                     QStringLiteral("置信度不足时不发送，也不自动生成。")));
    m_slider = new QSlider(Qt::Horizontal, body);
    m_slider->setObjectName(QStringLiteral("emoji-confidence-slider"));
    // The range is set before valueChanged is connected: it can already move the value, and the
    // handler writes to a percent label that is created further down.
    m_slider->setRange(sliderMinimum, sliderMaximum);
    m_slider->setSingleStep(sliderStep);
    m_slider->setPageStep(sliderStep);
    m_slider->setTickInterval(sliderStep);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setAccessibleName(QStringLiteral("最低匹配置信度"));
    m_slider->setMinimumHeight(32);
    // The slider sits inside a scroll area, so a wheel turn meant to scroll the page could
    // otherwise change the confidence in passing.
    takeWheelOnlyWhenFocused(m_slider);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        // A move lands on one of the ten positions.
        const int snapped =
            sliderMinimum + (value - sliderMinimum + sliderStep / 2) / sliderStep * sliderStep;
        if (snapped != value) {
            // This setValue() calls the handler again with the snapped value, and that inner call
            // does the rest, so the outer one must stop here.
            m_slider->setValue(snapped);
            return;
        }
        // Once the user moves the slider, its position replaces a stored value it could not show.
        // placeSlider() blocks the signal, so filling the form does not end up here.
        m_offSliderConfidence.reset();
        updatePercent();
    });
    list->addWidget(m_slider);
    auto *ends = new QWidget(body);
    auto *endsRow = new QHBoxLayout(ends);
    endsRow->setContentsMargins(0, 0, 0, 0);
    // The three labels share the width equally, which holds the percentage in the middle even
    // though the texts at the ends differ in length.
    endsRow->addWidget(makeLabel(QStringLiteral("更灵活"), TextRole::bodySmall, Tone::muted, ends), 1);
    m_percentLabel = makeLabel(QString(), TextRole::labelLarge, Tone::normal, ends);
    m_percentLabel->setObjectName(QStringLiteral("emoji-confidence-value"));
    m_percentLabel->setAlignment(Qt::AlignHCenter);
    endsRow->addWidget(m_percentLabel, 1);
    QLabel *stricter = makeLabel(QStringLiteral("更严格"), TextRole::bodySmall, Tone::muted, ends);
    stricter->setAlignment(Qt::AlignRight);
    endsRow->addWidget(stricter, 1);
    list->addWidget(ends);

    list->addWidget(new SafetyNotice);
    list->addSpacing(8);

    m_saveButton = new OvrelButton(ButtonKind::filled, QStringLiteral("保存设置"), body);
    m_saveButton->setObjectName(QStringLiteral("emoji-settings-save-button"));
    m_saveButton->setGlyph(icon::save);
    m_saveButton->setMinimumHeight(44);
    m_saveButton->setBusyLabel(QStringLiteral("正在保存"));
    m_saveButton->setBusyRing(18, QPalette::Text); // on the disabled button's grey
    list->addWidget(m_saveButton);
    list->addStretch(1);

    // This has to wait for both the slider and the percent label, because it writes to each of
    // them.
    placeSlider(0.75);
    return scroll;
}

void EmojiSettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // While the preferences load, the form holds the focus and hands it on when they came.
    QWidget *first = m_form->firstStop();
    focusShownPage(this, first ? first : m_form);
    if (m_started)
        return;
    // Show events come again whenever the page is hidden and shown. Loading each time would
    // overwrite edits that are not saved yet, so later loads come only from the retry button or a
    // save conflict.
    m_started = true;
    fireAndForget(load());
}

bool EmojiSettingsPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_budgetRow && event->type() == QEvent::Resize)
        updateBudgetDirection();
    // The resize is only observed; passing it to the base class lets the row handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void EmojiSettingsPage::updateBudgetDirection()
{
    const QBoxLayout::Direction direction =
        budgetSideBySide(m_budgetRow->width()) ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (m_budgetLayout->direction() != direction)
        m_budgetLayout->setDirection(direction);
}

QCoro::Task<void> EmojiSettingsPage::load()
{
    // The page can be destroyed while the answer is on its way, and then even m_form must not be
    // touched. The guarded pointer is made before the first suspension and tested before any
    // member is used again.
    QPointer<EmojiSettingsPage> self(this);
    // The ticket marks this load. If a newer one has begun by the time the answer arrives,
    // isCurrentLoad() fails and the old answer changes nothing, though a failure has been logged
    // by then.
    const int ticket = m_form->beginLoad();
    QCoro::Task<Settled<EmojiPreferences>> get = settle(m_repository.getEmojiPreferences());
    const Settled<EmojiPreferences> read = co_await std::move(get);
    if (read.failure)
        logFailure(lcEmoji(), "sticker settings not read", read.failure);
    if (!self || !m_form->isCurrentLoad(ticket))
        co_return;
    // The controls are filled while the form still counts as loading, so the values are in place
    // when endLoad() ends that state.
    if (read.value)
        apply(*read.value);
    m_form->endLoad(ticket,
                    read.value ? std::nullopt : std::optional(userTextOf(read.failure, loadFallbackText())));
}

void EmojiSettingsPage::apply(const EmojiPreferences &preferences)
{
    // The whole record is kept, not just what the controls show: save() sends it along with the
    // change, and formChange() falls back on its budget.
    m_preferences = preferences;
    {
        const QSignalBlocker autoSend(m_autoSendSwitch);
        m_autoSendSwitch->setChecked(preferences.autoSendReviewedAssets);
        const QSignalBlocker generation(m_generationSwitch);
        m_generationSwitch->setChecked(preferences.automaticGenerationEnabled);
        // button() returns null for an unknown id, so each mode a record can carry needs a tile in
        // buildForm(). Checking it from code emits no idClicked, so selectMode() does not run and
        // alter the loaded values.
        m_modeGroup->button(modeIndex(preferences.generationAuthorizationMode))->setChecked(true);
    }
    const EmojiGenerationBudget &budget = preferences.generationBudget;
    m_dailyJobs->setText(QString::number(budget.daily.maxJobs));
    m_monthlyJobs->setText(QString::number(budget.monthly.maxJobs));
    m_dailyCost->setText(formatMinor(budget.daily.maxCostMinor));
    m_monthlyCost->setText(formatMinor(budget.monthly.maxCostMinor));
    // An error left from an earlier validation belongs to the replaced text and would otherwise
    // stand beside a loaded value.
    for (TextField *field : {m_dailyJobs, m_monthlyJobs, m_dailyCost, m_monthlyCost})
        field->clearError();
    placeSlider(preferences.minimumMatchConfidence);
    render();
}

EmojiGenerationAuthorizationMode EmojiSettingsPage::mode() const
{
    return static_cast<Mode>(m_modeGroup->checkedId());
}

bool EmojiSettingsPage::autoSendReviewedAssets() const
{
    return m_autoSendSwitch->isChecked();
}

bool EmojiSettingsPage::automaticGenerationEnabled() const
{
    return m_generationSwitch->isChecked();
}

double EmojiSettingsPage::minimumMatchConfidence() const
{
    // A stored value the slider cannot show exactly wins over its position, so saving without
    // touching the slider returns the same number.
    return m_offSliderConfidence.value_or(m_slider->value() / 100.0);
}

void EmojiSettingsPage::placeSlider(double confidence)
{
    // A stored value outside the range sits at the nearer end and stays what it is.
    const QSignalBlocker blocker(m_slider);
    m_slider->setValue(sliderPosition(confidence));
    // The exact comparison is intended. 0.75 equals 75 / 100.0 and needs no extra copy; 0.752 also
    // lands on 75 but differs, so it is kept beside the slider.
    if (confidence != m_slider->value() / 100.0)
        m_offSliderConfidence = confidence;
    else
        m_offSliderConfidence.reset();
    updatePercent();
}

void EmojiSettingsPage::updatePercent()
{
    const QString percent = percentText(minimumMatchConfidence());
    m_percentLabel->setText(percent);
    setPlainToolTip(m_slider, percent);
    m_slider->setAccessibleDescription(percent);
}

// Runs for a user's choice only, and adjusts the other controls to suit it; apply() sets the
// radios without coming here.
void EmojiSettingsPage::selectMode(EmojiGenerationAuthorizationMode mode)
{
    if (m_form->isSaving())
        return;
    if (mode == Mode::askEveryTime) {
        // The switch is hidden in this mode, so it is turned off here; going on to another mode
        // then needs a new, visible consent.
        const QSignalBlocker generation(m_generationSwitch);
        m_generationSwitch->setChecked(false);
    }
    if (mode == Mode::autoWithinBudget) {
        const auto atLeastOne = [](const TextField *field) {
            const std::optional<qint64> jobs = parseJobs(field->text());
            return jobs && *jobs >= 1;
        };
        // Only a field without a usable count is seeded, and a typed number stays. A daily 50
        // beside a seeded monthly 10 is therefore possible, and validateForm() catches it.
        if (!atLeastOne(m_dailyJobs))
            m_dailyJobs->setText(QStringLiteral("1"));
        if (!atLeastOne(m_monthlyJobs))
            m_monthlyJobs->setText(QStringLiteral("10"));
    }
    render();
}

// Reads the controls into the change to send. m_preferences must hold a record, because it is
// dereferenced without a check.
EmojiPreferencesChange EmojiSettingsPage::formChange() const
{
    // A hidden field can hold a text that names no number (emptied, or "."): that window keeps
    // its stored value.
    const EmojiGenerationBudget &stored = m_preferences->generationBudget;
    const auto window = [](const TextField *jobs, const TextField *cost, const EmojiBudgetWindow &kept) {
        EmojiBudgetWindow read;
        // An emptied jobs field over a stored 5 sends 5. A blank cost is different: it is
        // readable, so it replaces the stored limit instead of keeping it.
        read.maxJobs = parseJobs(jobs->text()).value_or(kept.maxJobs);
        read.maxCostMinor = isReadableMinor(cost->text()) ? parseMinor(cost->text()) : kept.maxCostMinor;
        return read;
    };
    EmojiPreferencesChange change;
    change.generationBudget.daily = window(m_dailyJobs, m_dailyCost, stored.daily);
    change.generationBudget.monthly = window(m_monthlyJobs, m_monthlyCost, stored.monthly);
    change.autoSendReviewedAssets = autoSendReviewedAssets();
    // The mode has the last word: asking every time sends false whatever the hidden switch says.
    change.automaticGenerationEnabled = mode() != Mode::askEveryTime && automaticGenerationEnabled();
    change.generationAuthorizationMode = mode();
    change.minimumMatchConfidence = minimumMatchConfidence();
    return change;
}

bool EmojiSettingsPage::validateForm()
{
    // The budget counts only while it shows.
    if (!m_preferences || mode() != Mode::autoWithinBudget)
        return m_preferences.has_value();
    bool valid = true;
    for (TextField *field : {m_dailyJobs, m_dailyCost, m_monthlyJobs, m_monthlyCost})
        valid = field->validate() && valid;
    if (!valid)
        return false;
    // Going through formChange() compares the very numbers that would be sent.
    const EmojiGenerationBudget budget = formChange().generationBudget;
    const EmojiBudgetWindow &daily = budget.daily;
    const EmojiBudgetWindow &monthly = budget.monthly;
    // Equal limits pass; 20 a day with 10 a month does not. The costs are compared only when both
    // are given, as a missing one sets no limit.
    if (monthly.maxJobs < daily.maxJobs ||
        (daily.maxCostMinor && monthly.maxCostMinor && *monthly.maxCostMinor < *daily.maxCostMinor)) {
        showMessage(budgetOrderText());
        return false;
    }
    return true;
}

QCoro::Task<void> EmojiSettingsPage::save()
{
    // The dereference of m_preferences below relies on a refusal here while no record is loaded,
    // the case validateForm() answers with false.
    if (!m_form->beginSave())
        co_return;
    QPointer<EmojiSettingsPage> self(this);
    // formChange() is evaluated before the coroutine first suspends, so the request carries the
    // controls as they stood when the save began.
    QCoro::Task<Settled<EmojiPreferences>> replace =
        settle(m_repository.replaceEmojiPreferences(*m_preferences, formChange()));
    const Settled<EmojiPreferences> outcome = co_await std::move(replace);
    if (outcome.failure)
        logFailure(lcEmoji(), "sticker settings not saved", outcome.failure);
    if (!self)
        co_return;
    if (outcome.value) {
        // The save is ended before apply(), whose render() reads isSaving() and would otherwise
        // lock the controls again. The form then shows the record from the answer, not the typed
        // text.
        m_form->endSave(std::nullopt);
        apply(*outcome.value);
        showMessage(savedText());
        co_return;
    }
    // Only the service's own conflict answer is a conflict: the record is read again.
    if (failureKindOf(outcome.failure) == FailureKind::conflict) {
        // The save ends without an error of its own, then the fresh record replaces the edits on
        // the form. The page may vanish during this second wait too, so self is tested again.
        m_form->endSave(std::nullopt);
        co_await load();
        if (self)
            showMessage(conflictText());
        co_return;
    }
    // apply() is not called here, so the edits stay in the controls and m_preferences stays the
    // base for another try.
    m_form->endSave(userTextOf(outcome.failure, saveFallbackText()));
}

void EmojiSettingsPage::showMessage(const QString &message)
{
    m_snackBars->showMessage(message, SnackBarMode::replace);
}

void EmojiSettingsPage::render()
{
    const bool saving = m_form->isSaving();
    m_autoSendSwitch->setEnabled(!saving);
    m_generationSwitch->setEnabled(!saving);
    m_slider->setEnabled(!saving);
    for (QAbstractButton *radio : m_modeGroup->buttons())
        static_cast<ModeRadio *>(radio)->setLocked(saving);
    // Hiding keeps what the controls hold. The session mode shows the switch without the budget,
    // the budget mode shows both, and asking every time shows neither.
    m_generationRow->setVisible(mode() != Mode::askEveryTime);
    m_budgetSection->setVisible(mode() == Mode::autoWithinBudget);
}

} // namespace ovrel

#include "moc_emoji_settings_page.cpp"
