#include "widgets/text_field.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/buttons.h"
#include "widgets/field_box.h"
#include "widgets/glyph_icon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr int boxHeight = 58;
constexpr int editHeight = 24;
constexpr int trailingSize = 36;
constexpr int trailingMargin = 8;

} // namespace

// The filled box with its border and floating label; the line edit sits inside it.
class TextFieldBox : public FieldBox
{
public:
    explicit TextFieldBox(TextField *field) : FieldBox(field), m_field(field) { setFixedHeight(boxHeight); }

protected:
    FieldBoxLook look() const override
    {
        const int padding = currentTheme().shapes().fieldPaddingHorizontal;
        const int right = width() - padding - (m_field->m_trailing ? trailingSize + trailingMargin : 0);
        FieldBoxLook look = FieldBox::look();
        look.failed = m_field->m_error.has_value();
        look.label = m_field->m_label;
        look.floating = m_field->isLabelFloating();
        look.floatingArea = QRect(padding, fieldFloatingLabelTop, right - padding, 18);
        look.restingArea = QRect(padding, 0, right - padding, height());
        return look;
    }

    void resizeEvent(QResizeEvent *) override { m_field->layoutBox(); }

private:
    TextField *m_field;
};

TextField::TextField(const QString &label, QWidget *parent) : QWidget(parent), m_label(label)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *box = new TextFieldBox(this);
    m_box = box;
    m_edit = new QLineEdit(m_box);
    prepareFieldEditor(m_edit);
    m_edit->setFont(OvrelTheme::font(TextRole::bodyLarge));
    box->setEditor(m_edit);
    m_edit->setAccessibleName(label);
    m_edit->installEventFilter(this);
    column->addWidget(m_box);

    m_bottomLine = new FieldBottomLine(this);
    column->addWidget(m_bottomLine);

    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(m_edit, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_box->update();
        updateHint();
        updateBottomLine();
        Q_EMIT textChanged(text);
    });
    connect(m_edit, &QLineEdit::returnPressed, this, &TextField::onReturn);
    updateBottomLine();
}

void TextField::setKey(const QString &key)
{
    m_edit->setObjectName(key);
}

void TextField::setLabel(const QString &label)
{
    m_label = label;
    m_edit->setAccessibleName(label);
    m_box->update();
}

void TextField::setHint(const QString &hint)
{
    m_hint = hint;
    updateHint();
}

void TextField::setHelperText(const QString &helper)
{
    m_helper = helper;
    updateBottomLine();
}

void TextField::setCounterLimit(int limit)
{
    m_counterLimit = limit;
    updateBottomLine();
}

bool TextField::validate()
{
    m_error = m_validator ? m_validator(m_edit->text()) : std::nullopt;
    updateBottomLine();
    m_box->update();
    return !m_error.has_value();
}

void TextField::clearError()
{
    if (!m_error)
        return;
    m_error.reset();
    updateBottomLine();
    m_box->update();
}

void TextField::setInputFilter(QValidator *filter)
{
    if (filter)
        filter->setParent(this);
    m_edit->setValidator(filter);
}

IconButton *TextField::setTrailingAction(char32_t codePoint, const QString &toolTip,
                                         std::function<void()> action)
{
    delete m_trailing;
    m_trailing = new IconButton(codePoint, toolTip, m_box);
    m_trailing->setFixedSize(trailingSize, trailingSize);
    connect(m_trailing, &QToolButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    m_trailing->show();
    layoutBox();
    return m_trailing;
}

void TextField::setTextInputAction(TextInputAction action, std::function<void()> onDone)
{
    m_action = action;
    m_onDone = std::move(onDone);
}

bool TextField::isLabelFloating() const
{
    return m_edit->hasFocus() || !m_edit->text().isEmpty();
}

QSize TextField::sizeHint() const
{
    return QSize(280, QWidget::sizeHint().height());
}

QSize TextField::minimumSizeHint() const
{
    return QSize(120, QWidget::minimumSizeHint().height());
}

void TextField::layoutBox()
{
    const int padding = currentTheme().shapes().fieldPaddingHorizontal;
    int right = m_box->width() - padding;
    if (m_trailing) {
        m_trailing->move(m_box->width() - trailingMargin - trailingSize, (boxHeight - trailingSize) / 2);
        right = m_trailing->x() - 4;
    }
    const bool withLabel = !m_label.isEmpty();
    const int top = withLabel ? fieldEditTop : (boxHeight - editHeight) / 2;
    // QLineEdit keeps 2 pixels before its text; the text then lines up with the label.
    m_edit->setGeometry(padding - 2, top, qMax(0, right - padding + 2), editHeight);
}

void TextField::onReturn()
{
    if (m_action == TextInputAction::next) {
        // On to the next field that takes text; buttons such as a trailing action are skipped.
        QWidget *next = m_edit->nextInFocusChain();
        while (next && next != m_edit) {
            if (qobject_cast<QLineEdit *>(next) && next->isVisible() && next->isEnabled()) {
                next->setFocus(Qt::TabFocusReason);
                return;
            }
            next = next->nextInFocusChain();
        }
    } else if (m_action == TextInputAction::done && m_onDone) {
        m_onDone();
    }
}

void TextField::updateHint()
{
    m_edit->setPlaceholderText(fieldPlaceholder(isLabelFloating(), m_label, m_hint));
}

void TextField::updateBottomLine()
{
    m_bottomLine->showState(m_error, m_helper, m_edit->text().size(), m_counterLimit);
}

bool TextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && event->type() == QEvent::Show && !m_styleSeen) {
        // QLineEdit takes its password character from the style only on a style change, and the
        // stylesheet's rule for it reaches the widget only when it is polished.
        m_styleSeen = true;
        QEvent styleChange(QEvent::StyleChange);
        QCoreApplication::sendEvent(m_edit, &styleChange);
    }
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateHint();
    return QWidget::eventFilter(watched, event);
}

void TextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        m_box->update();
    QWidget::changeEvent(event);
}

CharacterFilter::CharacterFilter(std::function<bool(QChar)> accept, int maxLength, QObject *parent)
    : QValidator(parent), m_accept(std::move(accept)), m_maxLength(maxLength)
{
}

QValidator::State CharacterFilter::validate(QString &input, int &position) const
{
    QString kept;
    int keptBeforeCursor = 0;
    for (int i = 0; i < input.size(); ++i) {
        if (!m_accept(input.at(i)))
            continue;
        if (kept.size() >= m_maxLength)
            break;
        kept.append(input.at(i));
        if (i < position)
            ++keptBeforeCursor;
    }
    input = kept;
    position = keptBeforeCursor;
    return Acceptable;
}

QString CharacterFilter::apply(const QString &input) const
{
    QString text = input;
    int position = static_cast<int>(text.size());
    validate(text, position);
    return text;
}

PasswordField::PasswordField(const QString &label, QWidget *parent) : TextField(label, parent)
{
    lineEdit()->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                                    Qt::ImhNoAutoUppercase);
    // The mask bullet from a Latin font: the CJK fonts draw it on a full-width cell.
    QFont font = lineEdit()->font();
    font.setFamilies(QStringList{QStringLiteral("Segoe UI"), QStringLiteral("DejaVu Sans")} +
                     OvrelTheme::fontFamilies());
    lineEdit()->setFont(font);
    // In the Tab chain right after the field, so the keyboard reaches it; a click leaves the focus in
    // the field.
    setTrailingAction(glyph::eye, QStringLiteral("显示密码"), [this] { setObscured(!m_obscured); });
    m_obscured = false;
    setObscured(true);
}

void PasswordField::setObscured(bool obscured)
{
    if (obscured == m_obscured &&
        lineEdit()->echoMode() == (obscured ? QLineEdit::Password : QLineEdit::Normal))
        return;
    m_obscured = obscured;
    lineEdit()->setEchoMode(obscured ? QLineEdit::Password : QLineEdit::Normal);
    updateToggle();
}

void PasswordField::setToggleToolTips(const QString &whileHidden, const QString &whileShown)
{
    m_showTip = whileHidden;
    m_hideTip = whileShown;
    updateToggle();
}

void PasswordField::updateToggle()
{
    IconButton *toggle = trailingButton();
    toggle->setCodePoint(m_obscured ? glyph::eye : glyph::eyeOff);
    toggle->setToolTipText(m_obscured ? m_showTip : m_hideTip);
}

} // namespace ovrel

#include "moc_text_field.cpp"
