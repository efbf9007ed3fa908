/*
 * Draws the chat composer and turns the page's state into what it shows. State comes down through
 * ComposerPanel::setData, which decides between the notices and the writing area and passes values
 * on to the drop-downs, quote, attachment cards, field and buttons. User actions go back up
 * through the stored callbacks, and the display changes when the page answers with new state,
 * apart from the text, which lives in the document shared with the page. Several parts work out
 * their own geometry from their width: the drop-downs change rows, the quote is cut again and the
 * field recounts its lines on each resize.
 */
#include "features/chat/composer_panel.h"

#include "features/chat/chat_status_views.h"
#include "features/chat/composer_attachment_view.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/box_frame.h"
#include "widgets/busy_ring.h"
#include "widgets/buttons.h"
#include "widgets/field_box.h"
#include "widgets/flow_layout.h"
#include "widgets/glyph_caching_text_layout.h"
#include "widgets/glyph_icon.h"
#include "widgets/multi_line_text_field.h"
#include "widgets/plain_text.h"
#include "widgets/text_input_dialog.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace ovrel {
namespace {

QString keyOf(const ComposerPanelData::Card &card)
{
    // The address of the attachment object is its identity, so the same object keeps its card when
    // the list is sent again, and a fresh object gets a new card even if it stands for the same
    // file.
    return QString::number(reinterpret_cast<quintptr>(card.attachment.get()));
}

constexpr char32_t attachGlyph = 0xE12D;     // paperclip
constexpr char32_t stopGlyph = 0xE167;       // square
constexpr char32_t quoteGlyph = 0xE239;      // quote
constexpr char32_t connectionGlyph = 0xE37F; // plug
constexpr char32_t modelGlyph = 0xE0A9;      // cpu
constexpr char32_t archiveGlyph = 0xE041;    // archive

// updateHeight counts up to one line more than this, to tell a full field from one that has to
// scroll.
constexpr int maxFieldLines = 6;

// Around the editor inside the field's painted box.
constexpr int fieldPaddingX = 12;
constexpr int fieldPaddingY = 6;

// The painted box around the message field: rounder than a form's field, on the page's colour.
class ComposerFieldBox : public FieldBox
{
public:
    explicit ComposerFieldBox(QWidget *parent) : FieldBox(parent) { setFocusOnClick(false); }

protected:
    FieldBoxLook look() const override
    {
        // Starts from the base look, so that whatever else the base works out is kept and just the
        // fill and the radius differ.
        FieldBoxLook look = FieldBox::look();
        look.fill = FieldFill::page;
        look.radius = 12;
        return look;
    }
};

// The attachment cards in wrapping rows, as tall as they are up to the strip's bound and
// scrolling beyond it, so that a message's full set of cards leaves the transcript its room.
class AttachmentStripArea final : public QScrollArea
{
public:
    // The cards widget must already have its layout here, because the height of the strip is read
    // from it. setWidget makes the scroll area its owner, which is why ComposerPanel can create it
    // without a parent.
    AttachmentStripArea(QWidget *cards, QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("composer-attachment-scroll"));
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        setWidgetResizable(true);
        setSurface(this, "transparent");
        setSurface(cards, "transparent");
        viewport()->setAutoFillBackground(false);
        setWidget(cards);
        // A layout request reaches the cards widget, not this area, so it has to be watched for
        // the strip to grow or shrink along with its rows.
        cards->installEventFilter(this);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // heightForWidth is negative when the widget has no height that depends on its width; the
        // size hint is used then. Either result is capped, and what lies beyond the cap is reached
        // by scrolling.
        const int cards = widget()->heightForWidth(width);
        return std::min(cards < 0 ? widget()->sizeHint().height() : cards, composer_limits::maxStripHeight);
    }
    QSize sizeHint() const override
    {
        const int width = widget()->sizeHint().width();
        return QSize(width, heightForWidth(width));
    }
    // Zero lets a narrow or low window squeeze the strip rather than have the cards dictate a
    // minimum size to the panel.
    QSize minimumSizeHint() const override { return QSize(0, 0); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Cards came, went or changed their height: the strip's own height follows.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        // The event still has to go to the base class: QScrollArea filters the same widget to
        // adjust its scroll bars when that widget is resized.
        return QScrollArea::eventFilter(watched, event);
    }
};

} // namespace

// No width means it is not known yet, as in the ModelControls constructor, and gives one row; the
// first resize then decides. A width of exactly oneRowWidth still counts as wide enough.
ModelControlsLayout modelControlsLayout(std::optional<int> width)
{
    if (!width || *width >= composer_limits::oneRowWidth)
        return ModelControlsLayout::oneRow;
    return ModelControlsLayout::twoRows;
}

QString quotePreviewText(const ChatTurn &turn)
{
    // \s in a Unicode pattern covers every white space, the ideographic space included.
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    // Runs of white space shrink to one space before the ends are trimmed, so "  a\n\n b " becomes
    // " a b " and then "a b". A turn without visible text ends up empty and gets the fixed label,
    // so the result is never empty.
    QString text = turn.plainText();
    text.replace(blanks, QStringLiteral(" "));
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("引用消息") : text;
}

// The order here is the order in the drop-down. ModelControls stores each mode as an int in the
// item's data and casts it back when the user picks one, so the labels can change without touching
// the logic.
QList<std::pair<ChatDisplayMode, QString>> displayModeChoices()
{
    return {{ChatDisplayMode::instant, QStringLiteral("即时")},
            {ChatDisplayMode::natural, QStringLiteral("自然")},
            {ChatDisplayMode::immersive, QStringLiteral("沉浸")},
            {ChatDisplayMode::showAllNow, QStringLiteral("立即显示全部")}};
}

// ---- Drop-downs ----------------------------------------------------------------------------

ComposerDropdown::ComposerDropdown(QWidget *parent) : QComboBox(parent)
{
    // The width hint comes from four characters instead of the longest entry. A long model name
    // therefore cannot push the row wider; the box expands into the room it is given and
    // paintEvent shortens the text.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(4);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    view()->setTextElideMode(Qt::ElideRight);
    setMinimumHeight(36);
}

// Paints the box as QComboBox does, but with the current text shortened to the edit field. The
// shortening touches just the style option, so currentText() still gives the whole name, which
// setData uses for the tool tip.
void ComposerDropdown::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect field =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

// The mode choices are fixed and filled in once here; connections and models arrive with setData.
// The cells must exist before applyLayout puts them in the grid.
ModelControls::ModelControls(Callbacks callbacks, QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("chat-model-controls"));
    m_connection = new ComposerDropdown(this);
    m_connection->setObjectName(QStringLiteral("chat-connection-dropdown"));
    m_connection->setAccessibleName(QStringLiteral("聊天连接"));
    m_model = new ComposerDropdown(this);
    m_model->setObjectName(QStringLiteral("chat-model-dropdown"));
    m_model->setAccessibleName(QStringLiteral("模型"));
    m_mode = new ComposerDropdown(this);
    m_mode->setObjectName(QStringLiteral("chat-display-mode-dropdown"));
    m_mode->setAccessibleName(QStringLiteral("显示方式"));
    for (const auto &[mode, label] : displayModeChoices())
        m_mode->addItem(label, static_cast<int>(mode));

    m_connectionCell = dropdown(connectionGlyph, m_connection);
    m_modelCell = dropdown(modelGlyph, m_model);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(8);
    m_grid->setVerticalSpacing(8);
    applyLayout(modelControlsLayout(std::nullopt));

    // activated: the user's picks only, never the changes setData makes.
    connect(m_connection, &QComboBox::activated, this, [this](int index) {
        // The callback is copied before it is called, so the function object stays alive even if
        // the call leads to this widget being destroyed. The button handlers further down do the
        // same.
        if (const auto changed = m_callbacks.onConnectionChanged; changed && index >= 0)
            changed(m_connection->itemData(index).toString());
    });
    connect(m_model, &QComboBox::activated, this, [this](int index) {
        if (const auto changed = m_callbacks.onModelChanged; changed && index >= 0)
            changed(m_model->itemData(index).toString());
    });
    connect(m_mode, &QComboBox::activated, this, [this](int index) {
        // An index without an item gives an invalid QVariant, which would turn into 0 and pass for
        // a real mode, hence the check before the cast.
        const QVariant value = m_mode->itemData(index);
        if (const auto changed = m_callbacks.onDisplayModeChanged; changed && value.isValid())
            changed(static_cast<ChatDisplayMode>(value.toInt()));
    });
}

// Puts an icon and the box into one cell, so that applyLayout can move them as a unit. The box
// becomes a child of the cell. The mode drop-down has no icon and goes into the grid directly.
QWidget *ModelControls::dropdown(char32_t glyph, QComboBox *box)
{
    auto *cell = new QWidget(this);
    auto *row = new QHBoxLayout(cell);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *icon = new GlyphIcon(glyph, 16, cell);
    icon->setColorRole(QPalette::Highlight); // the primary colour
    row->addWidget(icon, 0, Qt::AlignVCenter);
    box->setParent(cell);
    row->addWidget(box, 1);
    return cell;
}

// Both the last data and what the boxes show are compared. If the page keeps model A while the
// user has picked B, the data is equal but the box says B, so the boxes are filled again and A
// comes back.
void ModelControls::setData(const Data &data)
{
    // The page sends its state on every event of a run: boxes filled again would repaint each time.
    // A choice the page did not take is put back.
    if (m_data == data && m_connection->currentData().toString() == data.selectedConnection.id &&
        m_model->currentData().toString() == data.selectedModel.id &&
        m_mode->currentData().toInt() == static_cast<int>(data.displayMode))
        return;
    m_data = data;
    // The blockers last until the function returns. Clearing and filling move the current index
    // several times, and none of those steps should look like a change to a listener.
    const QSignalBlocker connectionBlock(m_connection);
    const QSignalBlocker modelBlock(m_model);
    const QSignalBlocker modeBlock(m_mode);
    m_connection->clear();
    for (const AiServiceConnection &connection : data.connections)
        m_connection->addItem(connection.name, connection.id);
    // findData gives -1 for an id that is not in the list, which leaves the box without a
    // selection instead of showing a wrong connection.
    m_connection->setCurrentIndex(m_connection->findData(data.selectedConnection.id));
    m_model->clear();
    for (const AiServiceModel &model : data.models)
        m_model->addItem(model.displayName, model.id);
    m_model->setCurrentIndex(m_model->findData(data.selectedModel.id));
    m_mode->setCurrentIndex(m_mode->findData(static_cast<int>(data.displayMode)));
    for (QComboBox *box : {m_connection, m_model, m_mode}) {
        box->setEnabled(data.enabled);
        // The whole name when the box shows it cut short.
        setPlainToolTip(box, box->currentText());
    }
}

void ModelControls::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Runs on each step of a resize; applyLayout returns at once unless the width has crossed the
    // limit.
    applyLayout(modelControlsLayout(width()));
}

// Takes all three parts out of the grid and puts them back for the wanted layout. m_placed marks
// the first call: m_layout alone cannot tell that nothing has been placed yet, and an equal value
// would leave the grid empty.
void ModelControls::applyLayout(ModelControlsLayout layout)
{
    if (m_placed && layout == m_layout)
        return;
    m_placed = true;
    m_layout = layout;
    m_grid->removeWidget(m_connectionCell);
    m_grid->removeWidget(m_modelCell);
    m_grid->removeWidget(m_mode);
    // Stretch and minimum width belong to the column, not to the widget in it, and would outlive
    // the removal. Without the reset, column 2 could keep settings from the layout before.
    for (int column = 0; column < 3; ++column) {
        m_grid->setColumnStretch(column, 0);
        m_grid->setColumnMinimumWidth(column, 0);
    }
    m_grid->addWidget(m_connectionCell, 0, 0);
    m_grid->addWidget(m_modelCell, 0, 1);
    m_grid->setColumnStretch(0, 1);
    m_grid->setColumnStretch(1, 1);
    if (layout == ModelControlsLayout::oneRow) {
        // setFixedWidth sets the minimum and the maximum. The other branch has to lift both, or
        // the box would keep this width when it should span the two columns of the second row.
        m_mode->setFixedWidth(composer_limits::displayModeWidth);
        m_grid->addWidget(m_mode, 0, 2);
    } else {
        m_mode->setMinimumWidth(0);
        m_mode->setMaximumWidth(QWIDGETSIZE_MAX);
        m_grid->addWidget(m_mode, 1, 0, 1, 2);
    }
}

// ---- Quote preview -------------------------------------------------------------------------

QuoteComposerPreview::QuoteComposerPreview(std::function<void()> onRemove, QWidget *parent)
    : QWidget(parent), m_onRemove(std::move(onRemove))
{
    setObjectName(QStringLiteral("quote-composer-preview"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 4, 6);
    row->setSpacing(8);
    auto *icon = new GlyphIcon(quoteGlyph, 16, this);
    icon->setColorRole(QPalette::PlaceholderText);
    row->addWidget(icon, 0, Qt::AlignTop);
    m_text = makeLabel(QString(), TextRole::bodySmall, Tone::muted, this);
    m_text->setObjectName(QStringLiteral("quote-composer-text"));
    m_text->setWordWrap(true);
    // With Ignored the length of the text does not count towards the width of the row. The label
    // takes what is left beside the icon and the button, and elide cuts the text to that.
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    m_remove = new IconButton(glyph::close, QStringLiteral("取消引用"), this);
    m_remove->setObjectName(QStringLiteral("remove-quote-button"));
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    connect(m_remove, &QToolButton::clicked, this, [this] {
        if (const std::function<void()> remove = m_onRemove)
            remove();
    });
}

void QuoteComposerPreview::setData(const ChatTurn &turn, bool canRemove)
{
    // The whole text is kept apart from the label, which may hold a cut version. A later widening
    // can then show more again, and assistive tools get the full quote as the name.
    m_full = quotePreviewText(turn);
    setAccessibleName(QStringLiteral("引用 ") + m_full);
    m_remove->setEnabled(canRemove);
    elide();
}

void QuoteComposerPreview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

// Breaks the text into lines itself, because QLabel can wrap but not end a wrapped text in an
// ellipsis. Until the label has a width, 400 pixels stand in; the next resize cuts again with the
// real one.
void QuoteComposerPreview::elide()
{
    // Two lines at most, the second ending in an ellipsis when the text goes on.
    const int width = m_text->width() > 0 ? m_text->width() : 400;
    const QFontMetrics metrics(m_text->font());
    QTextLayout layout(m_full, m_text->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    // Stays as it is when everything fits on the first line.
    QString shown = m_full;
    if (first.isValid()) {
        first.setLineWidth(width);
        QTextLine second = layout.createLine();
        if (second.isValid()) {
            second.setLineWidth(width);
            // The third line is created just to see whether text is left over. If the second line
            // starts at 20 and a third exists, the label gets the first 20 characters, a line
            // break, and the rest from 20 on cut to one line's width. Without a third line the
            // rest is shown whole.
            const int secondStart = second.textStart();
            if (layout.createLine().isValid()) {
                const QString rest = m_full.mid(secondStart);
                shown = m_full.left(secondStart) + QLatin1Char('\n') +
                        metrics.elidedText(rest, Qt::ElideRight, width);
            } else {
                shown = m_full.left(secondStart) + QLatin1Char('\n') + m_full.mid(secondStart);
            }
        }
    }
    layout.endLayout();
    m_text->setText(shown);
    m_text->setToolTip(QString());
}

void QuoteComposerPreview::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The box goes first, as it covers the whole widget; the three pixel bar is then painted over
    // its left edge. The row's left margin of 12 keeps the icon clear of the bar.
    paintBox(painter, rect(), {.fill = &OvrelColorScheme::surfaceContainer});
    painter.fillRect(QRect(0, 0, 3, height()), currentTheme().colors().primary);
}

// ---- Notices -------------------------------------------------------------------------------

NoModelNotice::NoModelNotice(std::function<void()> onOpenSettings, QWidget *parent)
    : QWidget(parent), m_onOpenSettings(std::move(onOpenSettings))
{
    setObjectName(QStringLiteral("chat-no-model-notice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *text = makeLabel(QStringLiteral("没有可用的聊天模型。"), TextRole::bodyMedium, Tone::muted, this);
    row->addWidget(text, 1, Qt::AlignVCenter);
    m_settings = new OvrelButton(ButtonKind::outlined, QStringLiteral("前往设置"), this);
    m_settings->setObjectName(QStringLiteral("open-ai-settings-button"));
    row->addWidget(m_settings, 0, Qt::AlignVCenter);
    connect(m_settings, &QAbstractButton::clicked, this, [this] {
        if (const std::function<void()> open = m_onOpenSettings)
            open();
    });
}

// Shown for an archived conversation, where ComposerPanel::setData hides the whole writing area.
ReadOnlyNotice::ReadOnlyNotice(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chat-read-only-notice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(8);
    auto *icon = new GlyphIcon(archiveGlyph, 18, this);
    icon->setColorRole(QPalette::PlaceholderText);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(makeLabel(QStringLiteral("该会话已归档，请先在会话列表恢复后再发送消息。"),
                             TextRole::bodyMedium, Tone::muted, this),
                   1, Qt::AlignVCenter);
}

// ---- Message field -------------------------------------------------------------------------

ComposerField::ComposerField(QTextDocument *document, QWidget *parent) : LimitedPlainTextEdit(parent)
{
    setObjectName(QStringLiteral("chat-composer-field"));
    prepareFieldEditor(this);
    setAccessibleName(QStringLiteral("消息"));
    // A draft can be one paragraph of many thousand characters: its glyphs are kept between keys.
    if (!qobject_cast<QPlainTextDocumentLayout *>(document->documentLayout()))
        document->setDocumentLayout(new GlyphCachingTextLayout(document));
    // QPlainTextEdit accepts a document only if its layout is a QPlainTextDocumentLayout, so the
    // layout had to be in place before this call. A document that already has such a layout keeps
    // it.
    setDocument(document);
    GlyphCachingTextLayout::repaintOnlyChangedLines(this);
    // The page's document can go before this editor does.
    connect(document, &QObject::destroyed, this, [this] { setDocument(nullptr); });
    setPlaceholderText(QStringLiteral("输入消息"));
    // Tab leads on to the next control instead of putting a tab character into the message.
    setTabChangesFocus(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The document was set before this connection, so a draft it already holds sends no signal;
    // the direct call after it gives the field its first height.
    connect(this, &QPlainTextEdit::textChanged, this, [this] { updateHeight(); });
    updateHeight();
}

// Returns the part of an insertion that still fits under the character limit: all of it, its
// beginning, or nothing. The selection is left out of the count because the insertion replaces it.
QString ComposerField::fitting(const QString &insert) const
{
    const QTextCursor cursor = textCursor();
    const qsizetype selected = cursor.selectionEnd() - cursor.selectionStart();
    // characterCount includes the closing paragraph separator, hence the 1 taken off. For "hello"
    // with two letters selected this is 6 - 1 - 2 = 3. The figure is cheap to get, so the slower
    // count of perceived characters below runs just for texts near or over the limit.
    const qsizetype units = document()->characterCount() - 1 - selected;
    // A user-perceived character takes at least one UTF-16 unit: below the limit in units, all fits.
    if (units + insert.size() <= composer_limits::maxCharacters)
        return insert;
    // Document positions match positions in the plain text, as each paragraph break is one
    // character in both, so the cursor's positions can be used on the string.
    QString kept = toPlainText();
    kept.remove(cursor.selectionStart(), selected);
    // With room for three more perceived characters, a five letter insertion is cut to its first
    // three. A text already over the limit gives a negative room, and nothing is inserted.
    const int room = composer_limits::maxCharacters - perceivedLength(kept);
    return room > 0 ? cutToPerceivedLength(insert, room) : QString();
}

// Holds typed text to the limit before the editor sees it. A read-only field hands its keys to the
// editor untouched.
void ComposerField::keyPressEvent(QKeyEvent *event)
{
    if (isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Every Return is a line break: sending is the send button's alone.
        if (!fitting(QStringLiteral("\n")).isEmpty()) {
            textCursor().insertText(QStringLiteral("\n"));
            ensureCursorVisible();
        }
        // Accepted even when there was no room for the line break, so that the key does not travel
        // on to a parent widget.
        event->accept();
        return;
    }
    const QString typed = event->text();
    // Arrow keys, Backspace and the like carry no printable text, and shortcuts with Control or
    // Meta are not typing; they go to the editor even when the field is full.
    const bool inserts = !typed.isEmpty() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)) &&
                         typed.at(0).isPrint();
    // Typed text goes in whole or not at all, so a key that yields several UTF-16 units is never
    // inserted in part.
    if (inserts && fitting(typed).size() < typed.size()) {
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void ComposerField::resizeEvent(QResizeEvent *event)
{
    QPlainTextEdit::resizeEvent(event);
    // Another width wraps the text differently. Setting the height from here causes one more
    // resize, which ends there because the height then already matches.
    updateHeight();
}

// Counts wrapped lines from the top and gives up at stopAfter, so a very long draft costs no more
// than a short one past that point. An unknown or used up width counts as one line.
int ComposerField::countLines(int stopAfter) const
{
    // The margin of the document lies inside the viewport on both sides, so the text has that much
    // less to wrap in.
    const int width = viewport()->width() - 2 * int(document()->documentMargin());
    if (width <= 0)
        return 1;
    QTextOption option = document()->defaultTextOption();
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    int lines = 0;
    // Each paragraph gets just the lines still open as its limit. With stopAfter at 7 and a first
    // paragraph of three lines, the second is asked for at most four.
    for (QTextBlock block = document()->begin(); block.isValid() && lines < stopAfter; block = block.next())
        lines += wrappedLineCount(block, font(), option, width, stopAfter - lines);
    return qMax(1, lines);
}

// For three lines with a line spacing of 20, a document margin of 4 and no contents margins this
// gives 60 + 8 + 0 + 2 = 70.
int ComposerField::heightFor(int lines) const
{
    const QMargins margins = contentsMargins();
    // Two pixels over the lines themselves, so a full box never shows a scroll bar for rounding.
    return lines * fontMetrics().lineSpacing() + 2 * int(document()->documentMargin()) + margins.top() +
           margins.bottom() + 2;
}

void ComposerField::updateHeight()
{
    // Counting to seven is enough: six means the text just fits, seven means it goes on. The
    // height is then bound to six lines in both cases, while the scroll bar depends on the
    // difference.
    const int counted = countLines(maxFieldLines + 1);
    const int lines = qBound(1, counted, maxFieldLines);
    // Stored before the height changes, because sizeHint reads it when the layout asks again.
    m_lines = lines;
    // Past six lines the text scrolls; below, a bar would only take room. Set only when it changes:
    // each setting lays the editor's bars and viewport out again, on every key.
    const Qt::ScrollBarPolicy bar = counted > maxFieldLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
    if (verticalScrollBarPolicy() != bar)
        setVerticalScrollBarPolicy(bar);
    // Setting an equal height is skipped, which spares a new layout for keys that do not change
    // the line count and ends the round trip through resizeEvent.
    const int height = heightFor(lines);
    if (height != this->height())
        setFixedHeight(height);
}

QSize ComposerField::sizeHint() const
{
    return QSize(240, heightFor(m_lines));
}

QSize ComposerField::minimumSizeHint() const
{
    // One line is the least the field asks for, whatever the draft holds.
    return QSize(80, heightFor(1));
}

// ---- Send and stop -------------------------------------------------------------------------

ComposerActionButton::ComposerActionButton(char32_t glyph, const QString &toolTip, QWidget *parent)
    : QPushButton(parent), m_glyph(glyph)
{
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    // The button takes focus by Tab but not by a click, so the cursor stays in the message field
    // when the user sends with the mouse.
    setFocusPolicy(Qt::TabFocus);
    setPlainToolTip(this, toolTip);
    setAccessibleName(toolTip);
    // The ring also holds the busy state; the button keeps no flag of its own that could differ
    // from it.
    m_busy = new BusyRing(this, 18, QPalette::HighlightedText);
}

bool ComposerActionButton::isBusy() const
{
    return m_busy->isBusy();
}

void ComposerActionButton::setBusy(bool busy)
{
    if (busy == m_busy->isBusy())
        return;
    m_busy->setBusy(busy);
    // The ring replaces the glyph, so the button has to be painted again when the state flips.
    update();
}

void ComposerActionButton::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool busy = m_busy->isBusy();
    // A busy button keeps its full colour although it may be disabled: ComposerPanel::setData
    // disables the send button while a message is on its way, and it should not look unavailable
    // then.
    const bool active = isEnabled() || busy;
    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? c.primary : withOpacity(c.text, 0.12));
    // The circle is drawn one pixel inside the widget. The focus outline below follows the same
    // path with a pen two pixels wide, which reaches one pixel outwards and so just fits.
    painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(c.primary, 2));
        painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
    if (busy)
        return;
    painter.setFont(iconFont(18));
    painter.setPen(active ? c.onPrimary : withOpacity(c.text, 0.38));
    painter.drawText(rect(), Qt::AlignCenter, glyphText(m_glyph));
}

// ---- Panel ---------------------------------------------------------------------------------

ComposerPanel::ComposerPanel(QTextDocument *document, ComposerPanelCallbacks callbacks, QWidget *parent)
    : QWidget(parent), m_callbacks(std::move(callbacks))
{
    setObjectName(QStringLiteral("chat-composer"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(12, 8, 12, 12);
    outer->setSpacing(0);
    m_content = new QWidget(this);
    m_content->setMaximumWidth(composer_limits::maxWidth);
    m_content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The content takes up to its maximum; what is left goes to both sides evenly.
    outer->addStretch(1);
    // Of a width of 1000 pixels each side stretch would get about a hundredth of a pixel, so the
    // content practically fills the row until it reaches its maximum.
    outer->addWidget(m_content, 100000, Qt::AlignTop);
    outer->addStretch(1);

    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    m_banner = new StreamError(QString(), false, m_callbacks.onResume, m_content);
    column->addWidget(m_banner);
    m_readOnly = new ReadOnlyNotice(m_content);
    column->addWidget(m_readOnly);
    m_noModel = new NoModelNotice(m_callbacks.onOpenSettings, m_content);
    column->addWidget(m_noModel);

    // Groups everything apart from the banner and the notices, so that setData can hide it in one
    // step.
    m_writer = new QWidget(m_content);
    auto *writer = new QVBoxLayout(m_writer);
    writer->setContentsMargins(0, 0, 0, 0);
    writer->setSpacing(8);
    m_controls = new ModelControls(m_callbacks.controls, m_writer);
    writer->addWidget(m_controls);
    m_quote = new QuoteComposerPreview(m_callbacks.onRemoveQuote, m_writer);
    writer->addWidget(m_quote);
    // Created without a parent because the scroll area takes it over, and given its flow layout
    // before that happens.
    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("composer-attachment-strip"));
    auto *flow = new FlowLayout(m_strip, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    m_stripArea = new AttachmentStripArea(m_strip, m_writer);
    writer->addWidget(m_stripArea);

    // The input row shows only while a model is chosen.
    m_inputRow = new QWidget(m_writer);
    auto *inputRow = new QHBoxLayout(m_inputRow);
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->setSpacing(8);
    m_attach = new IconButton(attachGlyph, QStringLiteral("添加附件"), m_writer);
    m_attach->setObjectName(QStringLiteral("attach-message-button"));
    m_attachBusy = new BusyRing(m_attach, 16, QPalette::Highlight);
    connect(m_attach, &QToolButton::clicked, this, [this] {
        if (const std::function<void()> attach = m_callbacks.onAttach)
            attach();
    });
    // Adding the button to this layout makes it a child of m_inputRow, so it disappears together
    // with the row. The bottom alignment keeps the buttons level with the last line while the
    // field grows upwards.
    inputRow->addWidget(m_attach, 0, Qt::AlignBottom);

    auto *frame = new ComposerFieldBox(m_writer);
    auto *frameLayout = new QVBoxLayout(frame);
    frameLayout->setContentsMargins(fieldPaddingX, fieldPaddingY, fieldPaddingX - 4, fieldPaddingY);
    m_field = new ComposerField(document, frame);
    frame->setEditor(m_field);
    frameLayout->addWidget(m_field);
    // Focus given to the painted box ends up in the editor inside it.
    frame->setFocusProxy(m_field);
    inputRow->addWidget(frame, 1, Qt::AlignBottom);

    m_send = new ComposerActionButton(glyph::send, QStringLiteral("发送"), m_writer);
    m_send->setObjectName(QStringLiteral("send-message-button"));
    connect(m_send, &QAbstractButton::clicked, this, [this] {
        if (const std::function<void()> send = m_callbacks.onSend)
            send();
    });
    m_stop = new ComposerActionButton(stopGlyph, QStringLiteral("停止生成"), m_writer);
    m_stop->setObjectName(QStringLiteral("stop-generation-button"));
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (const std::function<void()> stop = m_callbacks.onStop)
            stop();
    });
    // Send and stop share the end of the row; setData shows one of them at a time, depending on
    // whether a run is going on.
    inputRow->addWidget(m_send, 0, Qt::AlignBottom);
    inputRow->addWidget(m_stop, 0, Qt::AlignBottom);
    writer->addWidget(m_inputRow);
    column->addWidget(m_writer);
}

QAbstractButton *ComposerPanel::stopButton() const
{
    return m_stop;
}

QAbstractButton *ComposerPanel::sendButton() const
{
    return m_send;
}

// Applies a full state and can be called as often as the page likes, since the parts skip work for
// values they already have. It must run before the panel is first relied on, because the
// constructor leaves all parts visible.
void ComposerPanel::setData(const ComposerPanelData &data)
{
    m_banner->setVisible(data.statusMessage.has_value());
    if (data.statusMessage)
        m_banner->setState(*data.statusMessage, data.canResume, m_callbacks.onResume);
    m_readOnly->setVisible(data.archived);
    // Archived shows the archive notice alone. Without controls there is just the notice about the
    // model. With controls but canWrite false, that notice stands above the drop-downs and the
    // input row is hidden. With both, the input row shows and the notice goes.
    const bool choosing = !data.archived && data.controls.has_value();
    const bool writing = choosing && data.canWrite;
    m_noModel->setVisible(!data.archived && !writing);
    m_writer->setVisible(choosing);
    // Below this point data.controls is known to hold a value. The hidden parts keep their last
    // state until the writing area shows again.
    if (!choosing)
        return;

    m_controls->setData(*data.controls);
    m_inputRow->setVisible(writing);
    m_quote->setVisible(writing && data.quotedTurn.has_value());
    if (data.quotedTurn)
        m_quote->setData(*data.quotedTurn, data.canRemoveQuote);

    // The cards by attachment, in list order; gone attachments lose theirs. The same cards in the
    // same order keep their places in the strip.
    auto *flow = static_cast<FlowLayout *>(m_strip->layout());
    // The cards match when the count is equal and each place in the layout holds the view kept for
    // that attachment. An empty list against an empty strip also matches.
    bool sameCards = flow->count() == data.attachments.size();
    for (int i = 0; sameCards && i < data.attachments.size(); ++i) {
        const auto existing = m_cards.find(keyOf(data.attachments[i]));
        sameCards = existing != m_cards.end() && flow->itemAt(i)->widget() == existing->second;
    }
    // Each key was found in the loop above, so at() cannot throw here. Keeping the views in place
    // avoids a new layout for states that change just the buttons of a card.
    if (sameCards) {
        for (const ComposerPanelData::Card &card : data.attachments)
            m_cards.at(keyOf(card))->update(card.canRetry, card.canRemove);
        m_stripArea->setVisible(!data.attachments.isEmpty());
    } else {
        placeCards(data);
    }

    m_attachBusy->setBusy(data.picking);
    m_attach->setEnabled(data.attachEnabled);
    // The paperclip makes way for the ring while a file is being picked. The icon is built anew
    // just when that changes, not on each state the page sends.
    if (m_attachPicking != data.picking) {
        m_attach->setIcon(data.picking ? QIcon() : glyphIcon(attachGlyph, QPalette::ButtonText));
        m_attachPicking = data.picking;
    }
    m_field->setEnabled(data.fieldEnabled);
    m_send->setVisible(!data.running);
    m_send->setBusy(data.sending);
    // Disabled while sending, so a second click cannot send the message again; the busy ring keeps
    // the button in full colour.
    m_send->setEnabled(data.sendEnabled && !data.sending);
    m_stop->setVisible(data.running);
    m_stop->setBusy(data.stopping);
}

// Rebuilds the strip in the order of the list. Views of attachments that are still there move into
// the new map, so whatever is left in m_cards afterwards belongs to attachments that have gone.
void ComposerPanel::placeCards(const ComposerPanelData &data)
{
    auto *flow = static_cast<FlowLayout *>(m_strip->layout());
    // takeAt hands over the layout item, which has to be deleted here. Deleting it leaves the
    // widget alone, so the views survive to be placed again.
    while (QLayoutItem *item = flow->takeAt(0))
        delete item;
    std::map<QString, ComposerAttachmentView *> cards;
    ComposerAttachmentView *added = nullptr;
    for (const ComposerPanelData::Card &card : data.attachments) {
        const QString key = keyOf(card);
        ComposerAttachmentView *view = nullptr;
        if (auto existing = m_cards.find(key); existing != m_cards.end()) {
            view = existing->second;
            // Taken out of the old map, or the loop at the end would delete a view that is still
            // in use.
            m_cards.erase(existing);
            view->update(card.canRetry, card.canRemove);
        } else {
            // The callbacks capture the shared pointer rather than a reference to the card, since
            // data lasts just for this call while the buttons can be pressed much later.
            const std::shared_ptr<ComposerAttachment> attachment = card.attachment;
            view = new ComposerAttachmentView(
                attachment, card.canRetry, card.canRemove,
                [this, attachment] {
                    if (const auto retry = m_callbacks.onRetryAttachment)
                        retry(attachment);
                },
                [this, attachment] {
                    if (const auto remove = m_callbacks.onRemoveAttachment)
                        remove(attachment);
                },
                m_strip);
            added = view;
        }
        flow->addWidget(view);
        // A child added to a parent that is already on screen stays hidden until it is shown.
        view->show();
        cards.emplace(key, view);
    }
    // A card's own button may be removing it: it goes once its click has returned.
    for (const auto &[key, view] : m_cards) {
        // Hidden at once because deletion waits for the event loop. Its object name is cleared as
        // well, so a lookup by name does not find a card that is about to go.
        view->hide();
        view->setObjectName(QString());
        view->deleteLater();
    }
    m_cards = std::move(cards);
    m_stripArea->setVisible(!data.attachments.isEmpty());
    // A card added below the strip's bound is scrolled into view once the rows are laid out.
    if (added) {
        // The call is queued, and the card may be deleted before it runs; the pointer is null then
        // and nothing is scrolled. When several cards are added together, the last of them is the
        // one brought into view.
        QPointer<QWidget> card = added;
        QMetaObject::invokeMethod(
            m_stripArea,
            [area = m_stripArea, card] {
                if (card)
                    area->ensureWidgetVisible(card, 0, 0);
            },
            Qt::QueuedConnection);
    }
}

void ComposerPanel::paintEvent(QPaintEvent *)
{
    const OvrelColorScheme &c = currentTheme().colors();
    QPainter painter(this);
    painter.fillRect(rect(), c.surface);
    // Painted after the fill, which would cover it: a line one pixel high along the top edge that
    // sets the composer off from what lies above.
    painter.fillRect(QRect(0, 0, width(), 1), c.outlineVariant);
}

} // namespace ovrel

#include "moc_composer_panel.cpp"
