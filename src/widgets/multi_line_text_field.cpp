#include "widgets/multi_line_text_field.h"

#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/field_box.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr int editBottom = 10;
// Without a label the text sits this far from the box's top and bottom.
constexpr int bareMargin = 16;

// Where to cut `text` to keep `units` UTF-16 units or fewer, moved back off a pair's high half.
qsizetype safeCut(const QString &text, qsizetype units)
{
    if (units <= 0)
        return 0;
    if (units >= text.size())
        return text.size();
    if (text.at(units - 1).isHighSurrogate() && text.at(units).isLowSurrogate())
        return units - 1;
    return units;
}

} // namespace

QString cutToUtf16Limit(const QString &text, int limit)
{
    if (limit <= 0 || text.size() <= limit)
        return text;
    return text.left(safeCut(text, limit));
}

int wrappedLineCount(const QTextBlock &block, const QFont &font, const QTextOption &option, qreal width,
                     int stopAfter)
{
    stopAfter = qMax(1, stopAfter);
    // A plain-text editor lays out the block a change touched before it says the text changed, and
    // forgets every layout when its width changes.
    if (const QTextLayout *own = block.layout(); own && own->lineCount() > 0)
        return qMin(own->lineCount(), stopAfter);
    const QString text = block.text();
    // The lines of a start of the text are its lines, but for the last one or two (a break can
    // depend on what follows it): a start that makes two lines more than needed settles the count.
    for (qsizetype length = 256;; length *= 2) {
        const bool whole = length >= text.size();
        QTextLayout layout(whole ? text : text.left(safeCut(text, length)), font);
        layout.setTextOption(option);
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (++lines >= stopAfter + 2)
                break;
        }
        layout.endLayout();
        if (whole || lines >= stopAfter + 2)
            return qBound(1, lines, stopAfter);
    }
}

LimitedPlainTextEdit::LimitedPlainTextEdit(QWidget *parent) : QPlainTextEdit(parent) {}

void LimitedPlainTextEdit::setMaxLength(int limit)
{
    m_maxLength = qMax(0, limit);
    if (m_maxLength > 0 && toPlainText().size() > m_maxLength)
        setPlainText(cutToUtf16Limit(toPlainText(), m_maxLength));
}

QString LimitedPlainTextEdit::fitting(const QString &insert) const
{
    if (m_maxLength <= 0)
        return insert;
    const QTextCursor cursor = textCursor();
    const qsizetype kept = toPlainText().size() - (cursor.selectionEnd() - cursor.selectionStart());
    return insert.left(safeCut(insert, m_maxLength - kept));
}

void LimitedPlainTextEdit::keyPressEvent(QKeyEvent *event)
{
    const QString typed = event->text();
    const bool inserts = limitsInput() && !typed.isEmpty() && !isReadOnly() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                         (typed.at(0).isPrint() || event->key() == Qt::Key_Return ||
                          event->key() == Qt::Key_Enter || event->key() == Qt::Key_Tab);
    if (inserts && fitting(typed).size() < typed.size()) {
        // Nothing of a key's text is typed in part: a character that does not fit is refused.
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void LimitedPlainTextEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!limitsInput() || event->commitString().isEmpty() || event->replacementLength() != 0) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    const QString fit = fitting(event->commitString());
    if (fit.size() == event->commitString().size()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent cut(event->preeditString(), event->attributes());
    cut.setCommitString(fit, event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&cut);
    event->accept();
}

void LimitedPlainTextEdit::insertFromMimeData(const QMimeData *source)
{
    if (!limitsInput() || !source || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString fit = fitting(source->text());
    if (!fit.isEmpty()) {
        textCursor().insertText(fit);
        ensureCursorVisible();
    }
}

// The filled box with its border and floating label; the editor sits inside it.
class MultiLineFieldBox : public FieldBox
{
public:
    explicit MultiLineFieldBox(MultiLineTextField *field) : FieldBox(field), m_field(field) {}

protected:
    FieldBoxLook look() const override
    {
        const int padding = currentTheme().shapes().fieldPaddingHorizontal;
        const int lineHeight = m_field->m_edit->fontMetrics().lineSpacing();
        FieldBoxLook look = FieldBox::look();
        look.failed = m_field->m_error.has_value();
        look.label = m_field->m_label;
        look.floating = m_field->isLabelFloating();
        look.floatingArea = QRect(padding, fieldFloatingLabelTop, width() - 2 * padding, 18);
        look.restingArea = QRect(padding, fieldEditTop, width() - 2 * padding, lineHeight);
        return look;
    }

    void resizeEvent(QResizeEvent *) override { m_field->layoutBox(); }

private:
    MultiLineTextField *m_field;
};

MultiLineTextField::MultiLineTextField(const QString &label, QWidget *parent)
    : QWidget(parent), m_label(label)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    auto *box = new MultiLineFieldBox(this);
    m_box = box;
    m_edit = new LimitedPlainTextEdit(m_box);
    prepareFieldEditor(m_edit);
    m_edit->setFont(OvrelTheme::font(TextRole::bodyLarge));
    box->setEditor(m_edit);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_edit->setTabChangesFocus(true);
    m_edit->document()->setDocumentMargin(0);
    m_edit->setAccessibleName(label);
    m_edit->installEventFilter(this);
    m_edit->viewport()->installEventFilter(this);
    column->addWidget(m_box);

    m_bottomLine = new FieldBottomLine(this);
    column->addWidget(m_bottomLine);

    setFocusProxy(m_edit);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    connect(m_edit, &QPlainTextEdit::textChanged, this, [this] {
        m_box->update();
        updateHint();
        updateBottomLine();
        updateHeight();
        Q_EMIT textChanged(m_edit->toPlainText());
    });
    updateBottomLine();
    updateHeight();
}

void MultiLineTextField::setKey(const QString &key)
{
    m_edit->setObjectName(key);
}

void MultiLineTextField::setText(const QString &text)
{
    m_edit->setPlainText(cutToUtf16Limit(text, m_edit->maxLength()));
}

void MultiLineTextField::setLabel(const QString &label)
{
    m_label = label;
    m_edit->setAccessibleName(label);
    layoutBox();
    m_box->update();
}

void MultiLineTextField::setHint(const QString &hint)
{
    m_hint = hint;
    updateHint();
}

void MultiLineTextField::setHelperText(const QString &helper)
{
    m_helper = helper;
    updateBottomLine();
}

void MultiLineTextField::setMaxLength(int limit)
{
    m_edit->setMaxLength(limit);
    updateBottomLine();
}

void MultiLineTextField::setLineRange(int minLines, int maxLines)
{
    m_minLines = qMax(1, minLines);
    m_maxLines = qMax(m_minLines, maxLines);
    updateHeight();
}

bool MultiLineTextField::validate()
{
    m_error = m_validator ? m_validator(text()) : std::nullopt;
    updateBottomLine();
    m_box->update();
    return !m_error.has_value();
}

void MultiLineTextField::clearError()
{
    if (!m_error)
        return;
    m_error.reset();
    updateBottomLine();
    m_box->update();
}

bool MultiLineTextField::isLabelFloating() const
{
    return m_edit->hasFocus() || !m_edit->document()->isEmpty();
}

QSize MultiLineTextField::sizeHint() const
{
    return QSize(280, QWidget::sizeHint().height());
}

QSize MultiLineTextField::minimumSizeHint() const
{
    return QSize(120, QWidget::minimumSizeHint().height());
}

int MultiLineTextField::countLines(int stopAfter) const
{
    const int width = m_edit->viewport()->width();
    if (width <= 0)
        return 1;
    QTextOption option = m_edit->document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    for (QTextBlock block = m_edit->document()->begin(); block.isValid() && lines <= stopAfter;
         block = block.next())
        lines += wrappedLineCount(block, m_edit->font(), option, width, stopAfter + 1 - lines);
    return qMax(1, lines);
}

void MultiLineTextField::updateHeight()
{
    const int lines = qBound(m_minLines, countLines(m_maxLines), m_maxLines);
    const int lineHeight = m_edit->fontMetrics().lineSpacing();
    const int top = m_label.isEmpty() ? bareMargin : fieldEditTop;
    const int bottom = m_label.isEmpty() ? bareMargin : editBottom;
    m_visibleLines = lines;
    // A couple of pixels spare so the last line's descenders are not clipped.
    m_box->setFixedHeight(top + lines * lineHeight + 2 + bottom);
    layoutBox();
}

void MultiLineTextField::layoutBox()
{
    const int padding = currentTheme().shapes().fieldPaddingHorizontal;
    const int top = m_label.isEmpty() ? bareMargin : fieldEditTop;
    const int bottom = m_label.isEmpty() ? bareMargin : editBottom;
    const int oldWidth = m_edit->viewport()->width();
    // The document has no margin: the text starts where the editor does, under the label.
    m_edit->setGeometry(padding, top, qMax(0, m_box->width() - 2 * padding),
                        qMax(0, m_box->height() - top - bottom));
    // A new width rewraps the text, which may need another line count.
    if (m_edit->viewport()->width() != oldWidth) {
        const int lines = qBound(m_minLines, countLines(m_maxLines), m_maxLines);
        if (lines != m_visibleLines)
            updateHeight();
    }
}

void MultiLineTextField::updateHint()
{
    m_edit->setPlaceholderText(fieldPlaceholder(isLabelFloating(), m_label, m_hint));
}

void MultiLineTextField::updateBottomLine()
{
    m_bottomLine->showState(m_error, m_helper, m_edit->toPlainText().size(), m_edit->maxLength());
}

bool MultiLineTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_edit && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        updateHint();
    // A stylesheet may change the font when the editor is polished, and with it the line height.
    if ((watched == m_edit->viewport() && event->type() == QEvent::Resize) ||
        (watched == m_edit && event->type() == QEvent::FontChange))
        updateHeight();
    return QWidget::eventFilter(watched, event);
}

void MultiLineTextField::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        m_box->update();
    QWidget::changeEvent(event);
}

Utf16LimitFilter::Utf16LimitFilter(int limit, QObject *parent) : QValidator(parent), m_limit(limit) {}

QValidator::State Utf16LimitFilter::validate(QString &input, int &position) const
{
    if (m_limit <= 0 || input.size() <= m_limit)
        return Acceptable;
    // The new text ends at the cursor: cut its tail, keeping pairs whole.
    const qsizetype excess = input.size() - m_limit;
    const qsizetype end = qBound(qsizetype(0), qsizetype(position), input.size());
    qsizetype start = qMax<qsizetype>(0, end - excess);
    if (start > 0 && start < input.size() && input.at(start - 1).isHighSurrogate() &&
        input.at(start).isLowSurrogate())
        --start;
    input.remove(start, end - start);
    position = static_cast<int>(start);
    if (input.size() > m_limit) {
        input = cutToUtf16Limit(input, m_limit);
        position = qMin(position, static_cast<int>(input.size()));
    }
    return Acceptable;
}

} // namespace ovrel

#include "moc_multi_line_text_field.cpp"
