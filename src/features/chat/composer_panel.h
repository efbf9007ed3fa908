#pragma once

#include "features/ai_services/ai_service_connection.h"
#include "features/chat/composer_attachment.h"
#include "model/chat_models.h"
#include "widgets/multi_line_text_field.h"

#include <QComboBox>
#include <QList>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QGridLayout;
class QLabel;
class QScrollArea;
class QTextDocument;
class QVBoxLayout;

namespace ovrel {

class BusyRing;
class ComposerAttachmentView;
class GlyphIcon;
class IconButton;
class OvrelButton;
class StreamError;

namespace composer_limits {
inline constexpr int maxCharacters = 100000;
inline constexpr int maxAttachments = 18;
inline constexpr int maxWidth = 980;
// The attachment strip scrolls beyond this height: two rows of cards and a part of the third.
inline constexpr int maxStripHeight = 220;
// The model controls take one row from this width on.
inline constexpr int oneRowWidth = 560;
inline constexpr int displayModeWidth = 150;
} // namespace composer_limits

// How the model controls are laid out at the width available to them (none: unbounded).
enum class ModelControlsLayout
{
    oneRow,  // connection and model share the free width, the mode 150 wide at the end
    twoRows, // connection and model, and under them the mode across the full width
};
ModelControlsLayout modelControlsLayout(std::optional<int> width);

// The quoted turn's plain text with every run of white space made one blank and the ends trimmed;
// "引用消息" when nothing is left.
QString quotePreviewText(const ChatTurn &turn);

// The display modes in the order the drop-down lists them, with their labels.
QList<std::pair<ChatDisplayMode, QString>> displayModeChoices();

// A drop-down that ends its shown entry in an ellipsis when the box is narrower than the text.
class ComposerDropdown : public QComboBox
{
    Q_OBJECT

public:
    explicit ComposerDropdown(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The connection, model and display-mode drop-downs. The drop-downs report only the user's picks.
class ModelControls : public QWidget
{
    Q_OBJECT

public:
    struct Data
    {
        QList<AiServiceConnection> connections;
        AiServiceConnection selectedConnection;
        AiServiceModel selectedModel;
        QList<AiServiceModel> models; // the usable models of the selected connection
        ChatDisplayMode displayMode = ChatDisplayMode::natural;
        bool enabled = true;

        bool operator==(const Data &) const = default;
    };
    struct Callbacks
    {
        std::function<void(const QString &connectionId)> onConnectionChanged;
        std::function<void(const QString &modelId)> onModelChanged;
        std::function<void(ChatDisplayMode)> onDisplayModeChanged;
    };

    explicit ModelControls(Callbacks callbacks, QWidget *parent = nullptr);
    void setData(const Data &data);

    QComboBox *connectionBox() const { return m_connection; }
    QComboBox *modelBox() const { return m_model; }
    QComboBox *displayModeBox() const { return m_mode; }
    ModelControlsLayout currentLayout() const { return m_layout; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // One labelled drop-down: an optional glyph in the primary colour before the box.
    QWidget *dropdown(char32_t glyph, QComboBox *box);
    void applyLayout(ModelControlsLayout layout);

    Callbacks m_callbacks;
    QComboBox *m_connection;
    QComboBox *m_model;
    QComboBox *m_mode;
    QWidget *m_connectionCell;
    QWidget *m_modelCell;
    QGridLayout *m_grid;
    ModelControlsLayout m_layout = ModelControlsLayout::oneRow;
    bool m_placed = false;
    std::optional<Data> m_data; // what the boxes show
};

// The quoted turn above the input row: a primary bar on the left, a quote glyph, two lines of its
// text and the remove button.
class QuoteComposerPreview : public QWidget
{
    Q_OBJECT

public:
    explicit QuoteComposerPreview(std::function<void()> onRemove, QWidget *parent = nullptr);
    void setData(const ChatTurn &turn, bool canRemove);

    QString text() const { return m_full; }
    QLabel *textLabel() const { return m_text; }
    IconButton *removeButton() const { return m_remove; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    std::function<void()> m_onRemove;
    QString m_full;
    QLabel *m_text;
    IconButton *m_remove;
};

// "没有可用的聊天模型。" with the outlined "前往设置".
class NoModelNotice : public QWidget
{
    Q_OBJECT

public:
    explicit NoModelNotice(std::function<void()> onOpenSettings, QWidget *parent = nullptr);
    OvrelButton *settingsButton() const { return m_settings; }

private:
    std::function<void()> m_onOpenSettings;
    OvrelButton *m_settings;
};

// The archived conversation's notice in place of everything that writes.
class ReadOnlyNotice : public QWidget
{
    Q_OBJECT

public:
    explicit ReadOnlyNotice(QWidget *parent = nullptr);
};

// The message field: plain text over the composer's document, 1 to 6 lines high and then
// scrolling. Return and Enter insert a line break. At most `maxCharacters` user-perceived
// characters: an insert is cut at the limit, never inside a character.
class ComposerField : public LimitedPlainTextEdit
{
    Q_OBJECT

public:
    explicit ComposerField(QTextDocument *document, QWidget *parent = nullptr);

    // How much of `insert` fits in place of the current selection, counted in user-perceived
    // characters.
    QString fitting(const QString &insert) const override;
    int visibleLines() const { return m_lines; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool limitsInput() const override { return true; }
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int countLines(int stopAfter) const;
    void updateHeight();
    int heightFor(int lines) const;

    int m_lines = 1;
};

// A filled round button for send and stop whose glyph gives way to a small spinner while busy.
class ComposerActionButton : public QPushButton
{
    Q_OBJECT

public:
    ComposerActionButton(char32_t glyph, const QString &toolTip, QWidget *parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const;

    QSize sizeHint() const override { return QSize(40, 40); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    char32_t m_glyph;
    BusyRing *m_busy;
};

// Everything the composer panel shows, read from the chat screen's state on every change.
struct ComposerPanelData
{
    std::optional<QString> statusMessage;
    bool canResume = false;
    bool archived = false;
    // Set when a connection is chosen and a model too, or another connection could be; the
    // no-model notice shows unless `canWrite`.
    std::optional<ModelControls::Data> controls;
    // A model is chosen: the quote, the attachments and the input row show.
    bool canWrite = false;
    std::optional<ChatTurn> quotedTurn;
    bool canRemoveQuote = false;
    struct Card
    {
        std::shared_ptr<ComposerAttachment> attachment;
        bool canRetry = false;
        bool canRemove = false;
    };
    QList<Card> attachments;
    bool attachEnabled = false;
    bool picking = false;
    bool fieldEnabled = false;
    bool running = false; // stop in place of send
    bool sendEnabled = false;
    bool sending = false;
    bool stopping = false;
};

struct ComposerPanelCallbacks
{
    std::function<void()> onResume;
    ModelControls::Callbacks controls;
    std::function<void()> onRemoveQuote;
    std::function<void(std::shared_ptr<ComposerAttachment>)> onRetryAttachment;
    std::function<void(std::shared_ptr<ComposerAttachment>)> onRemoveAttachment;
    std::function<void()> onAttach;
    std::function<void()> onSend;
    std::function<void()> onStop;
    std::function<void()> onOpenSettings;
};

// The lower panel of the chat screen: the banner, then the read-only notice, the model controls,
// quote, attachments and input row, or the no-model notice. It keeps no state: setData shows what
// the screen's state says; only the field's text lives on, in the screen's document.
class ComposerPanel : public QWidget
{
    Q_OBJECT

public:
    ComposerPanel(QTextDocument *document, ComposerPanelCallbacks callbacks, QWidget *parent = nullptr);
    void setData(const ComposerPanelData &data);

    StreamError *banner() const { return m_banner; }
    // The attachment cards' scrolling box.
    QScrollArea *attachmentStrip() const { return m_stripArea; }
    ModelControls *modelControls() const { return m_controls; }
    QuoteComposerPreview *quotePreview() const { return m_quote; }
    ComposerField *field() const { return m_field; }
    QAbstractButton *stopButton() const;
    QAbstractButton *sendButton() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void placeCards(const ComposerPanelData &data);

    ComposerPanelCallbacks m_callbacks;
    QWidget *m_content;
    StreamError *m_banner;
    ReadOnlyNotice *m_readOnly;
    NoModelNotice *m_noModel;
    QWidget *m_writer; // controls, quote, attachments and the input row
    QWidget *m_inputRow;
    ModelControls *m_controls;
    QuoteComposerPreview *m_quote;
    QScrollArea *m_stripArea;
    QWidget *m_strip;
    std::map<QString, ComposerAttachmentView *> m_cards; // by SHA-256 hex
    IconButton *m_attach;
    std::optional<bool> m_attachPicking; // the attach button's icon shows this state
    BusyRing *m_attachBusy;              // while the file dialog is open
    ComposerField *m_field;
    ComposerActionButton *m_send;
    ComposerActionButton *m_stop;
};

} // namespace ovrel
