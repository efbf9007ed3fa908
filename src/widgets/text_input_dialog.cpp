#include "widgets/text_input_dialog.h"

#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextDocument>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr int fieldMaxWidth = 520;
constexpr int fieldPadding = 12;

// The rounded box around the bare editor; its outline takes the primary colour while focused.
class DialogFieldBox : public QWidget
{
public:
    explicit DialogFieldBox(QWidget *parent) : QWidget(parent) {}
    QPlainTextEdit *editor = nullptr;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const bool focused = editor && editor->hasFocus();
        paintBox(painter, rect(),
                 {&OvrelColorScheme::surface, 1.0,
                  focused ? &OvrelColorScheme::primary : &OvrelColorScheme::outline, 1.0, 6,
                  focused ? 2.0 : 1.0});
    }
};

} // namespace

int perceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString cutToPerceivedLength(const QString &text, int limit)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    qsizetype position = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        position = next;
        ++count;
    }
    return text.left(position);
}

TextInputDialog::TextInputDialog(TextInputDialogOptions options, QWidget *parent)
    : QWidget(parent), m_options(std::move(options))
{
    m_options.minLines = qMax(1, m_options.minLines);
    m_options.maxLines = qMax(m_options.minLines, m_options.maxLines);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *title = makeLabel(m_options.title, TextRole::titleLarge, Tone::normal, this);
    title->setObjectName(QStringLiteral("dialog-title"));
    column->addWidget(title);

    auto *fieldColumn = new QVBoxLayout;
    fieldColumn->setSpacing(4);
    if (m_options.labelText) {
        auto *label = makeLabel(*m_options.labelText, TextRole::bodySmall, Tone::muted, this);
        fieldColumn->addWidget(label);
    }
    auto *box = new DialogFieldBox(this);
    m_box = box;
    box->setMaximumWidth(fieldMaxWidth);
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(fieldPadding, 8, fieldPadding, 8);
    m_field = new QPlainTextEdit(box);
    box->editor = m_field;
    m_field->setObjectName(m_options.fieldKey);
    m_field->setProperty("ovrelField", QStringLiteral("true"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setTabChangesFocus(true);
    m_field->setLineWrapMode(m_options.maxLines == 1 ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->document()->setDocumentMargin(0);
    if (m_options.hintText)
        m_field->setPlaceholderText(*m_options.hintText);
    if (m_options.labelText)
        m_field->setAccessibleName(*m_options.labelText);
    m_field->setPlainText(m_options.maxLength > 0
                              ? cutToPerceivedLength(m_options.initialText, m_options.maxLength)
                              : m_options.initialText);
    m_field->moveCursor(QTextCursor::End);
    m_field->installEventFilter(this);
    // The overlay focuses its content when it opens: the field takes it at once.
    setFocusProxy(m_field);
    boxLayout->addWidget(m_field);
    fieldColumn->addWidget(box);

    m_counter = makeLabel(QString(), TextRole::bodySmall, Tone::muted, this);
    m_counter->setAlignment(Qt::AlignRight);
    m_counter->setMaximumWidth(fieldMaxWidth);
    m_counter->setVisible(m_options.maxLength > 0);
    fieldColumn->addWidget(m_counter);
    m_error = makeLabel(QString(), TextRole::bodySmall, Tone::error, this);
    m_error->setObjectName(QStringLiteral("dialog-error"));
    m_error->setMaximumWidth(fieldMaxWidth);
    m_error->hide();
    fieldColumn->addWidget(m_error);
    column->addLayout(fieldColumn);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"), this);
    m_submit = new OvrelButton(ButtonKind::filled, m_options.submitLabel, this);
    m_submit->setObjectName(m_options.submitKey);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_submit);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (ModalOverlay *overlay = ModalOverlay::of(this))
            overlay->dismiss();
    });
    connect(m_submit, &QPushButton::clicked, this, &TextInputDialog::submit);
    connect(m_field, &QPlainTextEdit::textChanged, this, &TextInputDialog::onTextChanged);
    if (m_options.submit)
        m_submission = new DialogSubmission(
            this, m_submit, [this](bool locked) { lock(locked); },
            [this](const QString &message) {
                m_error->setText(message);
                m_error->show();
                m_field->setFocus(Qt::OtherFocusReason);
            });
    onTextChanged();
}

void TextInputDialog::lock(bool locked)
{
    m_field->setReadOnly(locked);
    m_cancel->setEnabled(!locked);
    if (locked)
        m_error->hide();
}

void TextInputDialog::submit()
{
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty())
        return;
    if (m_submission) {
        if (!m_submission->isRunning())
            m_submission->run(m_options.submit(text), text);
        return;
    }
    if (ModalOverlay *overlay = ModalOverlay::of(this))
        overlay->finish(text);
}

void TextInputDialog::onTextChanged()
{
    if (m_adjusting)
        return;
    QString text = m_field->toPlainText();
    QString fitted = text;
    if (m_options.maxLines == 1)
        fitted.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (m_options.maxLength > 0)
        fitted = cutToPerceivedLength(fitted, m_options.maxLength);
    if (fitted != text) {
        // Keep the cursor where it was, as far as the shortened text allows.
        const int position = qMin(m_field->textCursor().position(), int(fitted.size()));
        m_adjusting = true;
        QTextCursor cursor(m_field->document());
        cursor.select(QTextCursor::Document);
        cursor.insertText(fitted);
        cursor.setPosition(position);
        m_field->setTextCursor(cursor);
        m_adjusting = false;
    }
    if (m_options.maxLength > 0)
        m_counter->setText(QStringLiteral("%1/%2").arg(perceivedLength(fitted)).arg(m_options.maxLength));
    fitHeight();
}

void TextInputDialog::fitHeight()
{
    int lines = 0;
    if (m_field->lineWrapMode() == QPlainTextEdit::NoWrap || m_field->viewport()->width() <= 0) {
        lines = m_field->document()->blockCount();
    } else {
        for (QTextBlock block = m_field->document()->begin(); block.isValid(); block = block.next())
            lines += qMax(1, block.layout() ? block.layout()->lineCount() : 1);
    }
    m_lines = qBound(m_options.minLines, lines, m_options.maxLines);
    const int lineHeight = m_field->fontMetrics().lineSpacing();
    m_field->setFixedHeight(m_lines * lineHeight + 4);
    m_field->setVerticalScrollBarPolicy(lines > m_options.maxLines ? Qt::ScrollBarAsNeeded
                                                                   : Qt::ScrollBarAlwaysOff);
}

bool TextInputDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field) {
        if (event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && m_options.maxLines == 1) {
                submit();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            m_box->update();
        } else if (event->type() == QEvent::Resize) {
            fitHeight();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TextInputDialog::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_field->setFocus(Qt::OtherFocusReason);
    fitHeight();
}

QCoro::Task<std::optional<QString>> showTextInputDialog(QWidget *owner, TextInputDialogOptions options)
{
    ModalOptions modal;
    modal.style = ModalStyle::dialog;
    modal.maxWidth = fieldMaxWidth + 48;
    QCoro::Task<std::optional<QString>> wait =
        showModalFor<QString>(owner, new TextInputDialog(std::move(options)), modal);
    std::optional<QString> answer = co_await std::move(wait);
    co_return answer;
}

} // namespace ovrel

#include "moc_text_input_dialog.cpp"
