/*
 * Lets the user pick a persona, a chat connection and one of its models, then starts a
 * conversation with them. The lists, the three selections, the loading and starting flags and the
 * error text are the page's state. Handlers and coroutines change that state and call render(),
 * which replaces the whole body with widgets built from it. The first show starts load(), which
 * fetches both lists and settles the selections. Coroutines hold a QPointer to the page and check
 * it after waiting, before they touch a member.
 */
#include "features/new_chat/new_chat_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "features/chat_client/chat_repository_exception.h"
#include "model/chat_models.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/empty_section.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/pull_to_refresh.h"
#include "widgets/wheel_guard.h"
#include "widgets/working_button.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QTextLayout>
#include <QVBoxLayout>
#include <stdexcept>

namespace ovrel {
namespace {

constexpr char32_t personaGlyph = 0xE19F; // user
constexpr char32_t sparklesGlyph = 0xE412;
constexpr char32_t settingsGlyph = 0xE154;
constexpr char32_t alertGlyph = 0xE077; // circle-alert
constexpr char32_t refreshGlyph = 0xE145;
constexpr char32_t startGlyph = 0xE40C;  // message-square-plus
constexpr char32_t createGlyph = 0xE1A2; // user-plus
constexpr char32_t importGlyph = 0xE22F; // import
constexpr int titleBlockMaxWidth = 560;
// This page's notices let their text run wider than other pages' empty blocks.
constexpr int noticeTextMaxWidth = 560;

QString loadFallback()
{
    return QStringLiteral("加载失败，请检查网络后重试。");
}

QString startFallback()
{
    return QStringLiteral("创建会话失败，请稍后重试。");
}

// `text` laid out in `width` and cut after `lines` lines, the last ending in an ellipsis.
QString elideToLines(const QString &text, const QFont &font, int width, int lines)
{
    // Without a usable width nothing can be laid out, so the text comes back uncut.
    if (width <= 0)
        return text;
    QTextLayout layout(text, font);
    layout.beginLayout();
    QString result;
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // The last allowed line still has text after it, so everything from its start is cut to
        // one line's width. With `lines` = 2 and text filling three lines, the first line is kept
        // as it is and the second holds the start of the rest plus an ellipsis. Text that fits
        // runs through the loop unchanged.
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
            result +=
                QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        result += part;
    }
    layout.endLayout();
    return result;
}

// A drop-down that cuts the shown entry with an ellipsis when the box is narrower than the name.
class ElidingComboBox : public QComboBox
{
public:
    explicit ElidingComboBox(QWidget *parent) : QComboBox(parent)
    {
        // The size hint comes from a minimum of 8 characters rather than the longest entry, so a
        // long connection or model name does not widen the page.
        setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        setMinimumContentsLength(8);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        view()->setTextElideMode(Qt::ElideRight);
        setMinimumHeight(40);
        takeWheelOnlyWhenFocused(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        // Only the style option's copy is shortened; the item keeps its full text. The 4 leaves a
        // little room in the edit field: a field 200 wide cuts the text at 196.
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideRight, field.width() - 4);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

// One persona of the single-choice list: a radio mark, the name and a second line.
class PersonaRow : public QAbstractButton
{
public:
    PersonaRow(const Persona &persona, bool selected, QWidget *parent) : QAbstractButton(parent)
    {
        // One choice of several: a radio button, not the check box Qt makes of a checkable button.
        setAccessibleRole(this, QAccessible::RadioButton);
        // NewChatPage::firstField() and the focus handling in render() find a row by this name, so
        // the prefix must stay the same here and there.
        setObjectName(QStringLiteral("new-chat-persona-") + persona.id);
        setCheckable(true);
        setChecked(selected);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        const PersonaContent &content = persona.currentVersion.content;
        const QString description = content.description.value_or(QString()).trimmed();
        // The second line is the trimmed description if there is one, else a note on whether the
        // initial scene is set. A description of blanks only counts as none.
        m_detail = !description.isEmpty()      ? description
                   : content.hasInitialScene() ? QStringLiteral("初始场景已设置")
                                               : QStringLiteral("初始场景待补充");
        // The button keeps the full name as its text although paintEvent() never draws it:
        // resizeEvent() cuts the visible label from it.
        setText(content.name);
        setAccessibleName(content.name);
        setAccessibleDescription(m_detail);
        auto *column = new QVBoxLayout(this);
        // The left margin of 48 leaves room for the radio mark, which paintEvent() centres at 24
        // with a radius of 9, so it spans 15 to 33.
        column->setContentsMargins(48, 12, 16, 12);
        column->setSpacing(2);
        m_name = makeLabel(content.name, TextRole::bodyLarge, Tone::normal, this);
        m_name->setWordWrap(false);
        m_second = makeLabel(m_detail, TextRole::bodySmall, Tone::muted, this);
        m_second->setWordWrap(true);
        // The labels cover much of the row; letting mouse events through makes a click on the text
        // a click on the button.
        for (QLabel *label : {m_name, m_second})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(m_name);
        column->addWidget(m_second);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    // The hinted widths are fixed and only the height follows the layout, so a long name or
    // description cannot force the list wider.
    QSize sizeHint() const override { return QSize(320, layout()->sizeHint().height()); }
    QSize minimumSizeHint() const override { return QSize(120, layout()->minimumSize().height()); }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractButton::resizeEvent(event);
        // The 64 is the layout's side margins, 48 + 16, so a row 400 wide gives its text 336. The
        // floor of 40 keeps the width positive on a very narrow row.
        const int width = qMax(40, this->width() - 64);
        // Both labels are cut again from the full strings, not from what they show now, so text
        // lost on a narrow row returns when it widens.
        m_name->setText(m_name->fontMetrics().elidedText(text(), Qt::ElideRight, width));
        m_second->setText(elideToLines(m_detail, m_second->font(), width, 2));
    }

    void paintEvent(QPaintEvent *) override
    {
        const OvrelColorScheme &c = currentTheme().colors();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The fill marks focus or hover, while the border marks the choice, so a row that is both
        // chosen and focused shows both.
        paintBox(
            painter, rect(),
            {hasFocus() || underMouse() ? &OvrelColorScheme::surfaceContainer : &OvrelColorScheme::surface,
             1.0, isChecked() ? &OvrelColorScheme::primary : &OvrelColorScheme::outline, 1.0, 10,
             isChecked() ? 1.5 : 1.0});
        const QPointF centre(24, height() / 2.0);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(isChecked() ? c.primary : c.mutedText, 2.0));
        painter.drawEllipse(centre, 9, 9);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(c.primary);
            painter.drawEllipse(centre, 5, 5);
        }
    }

    void enterEvent(QEnterEvent *event) override
    {
        // The fill depends on underMouse(), so the row must be repainted when the pointer enters,
        // and again when it leaves.
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }

private:
    QString m_detail;
    QLabel *m_name;
    QLabel *m_second;
};

// A section title with its subtitle and actions; the actions go below on a narrow line.
class SectionHeader : public QWidget
{
public:
    SectionHeader(const QString &title, const QString &subtitle, QList<QWidget *> actions, QWidget *parent)
        : QWidget(parent)
    {
        m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(12);
        auto *block = new QWidget(this);
        block->setMaximumWidth(titleBlockMaxWidth);
        auto *texts = new QVBoxLayout(block);
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(4);
        texts->addWidget(makeLabel(title, TextRole::titleLarge, Tone::normal, block));
        texts->addWidget(makeLabel(subtitle, TextRole::bodyMedium, Tone::muted, block));
        m_layout->addWidget(block, 1, Qt::AlignLeft);
        if (!actions.isEmpty()) {
            m_actions = new QWidget(this);
            auto *row = new QHBoxLayout(m_actions);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            for (QWidget *action : actions) {
                // The actions arrive without a parent or with another one; from here on this
                // header's action row owns them.
                action->setParent(m_actions);
                row->addWidget(action);
            }
            m_layout->addWidget(m_actions, 0, Qt::AlignBottom);
        }
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QWidget::resizeEvent(event);
        if (!m_actions)
            return;
        // The title block is granted 320 and the gap 12 before the actions may sit beside it. With
        // actions 240 wide the header stacks below 572.
        const bool narrow = width() < 320 + 12 + m_actions->sizeHint().width();
        const auto direction = narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
        // The layout is touched only when the direction really changes, so ordinary resizing does
        // not trigger more layout work. The alignment has to change with it: bottom beside the
        // title, left below it.
        if (m_layout->direction() != direction) {
            m_layout->setDirection(direction);
            m_layout->setAlignment(m_actions, narrow ? Qt::AlignLeft : Qt::AlignBottom);
        }
    }

private:
    QBoxLayout *m_layout;
    QWidget *m_actions = nullptr;
};

// The failure with a retry button; a live region, so a new error is announced.
class ErrorNotice : public BoxFrame
{
public:
    ErrorNotice(const QString &message, std::function<void()> retry, QWidget *parent)
        : BoxFrame(BoxStyle{.fill = &OvrelColorScheme::surface, .border = &OvrelColorScheme::error}, parent)
    {
        setObjectName(QStringLiteral("new-chat-error"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 8, 10);
        row->setSpacing(12);
        auto *icon = new GlyphIcon(alertGlyph, 20, this);
        row->addWidget(icon, 0, Qt::AlignVCenter);
        m_label = makeLiveLabel(message, TextRole::bodyMedium, Tone::error, this);
        row->addWidget(m_label, 1);
        auto *button = new IconButton(refreshGlyph, QStringLiteral("重试"), this);
        button->setObjectName(QStringLiteral("new-chat-retry-button"));
        // The callback is stored in the connection, which ends with this notice. Retrying makes
        // the page replace its body, notice included; render() deletes the old body later, so the
        // callback can finish first.
        connect(button, &QToolButton::clicked, this, [retry = std::move(retry)] { retry(); });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }

private:
    QLabel *m_label;
};

// The button is returned without a parent, and the layout or section that receives it adopts it.
// An empty key leaves it unnamed, in which case render() cannot give it the focus back after a
// rebuild. A glyph of 0 means no icon.
OvrelButton *button(ButtonKind kind, const QString &label, const QString &key, char32_t glyph = 0)
{
    auto *result = new OvrelButton(kind, label);
    if (!key.isEmpty())
        result->setObjectName(key);
    if (glyph)
        result->setGlyph(glyph);
    return result;
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    return makeLabel(text, TextRole::bodySmall, Tone::muted, parent);
}

} // namespace

NewChatPage::NewChatPage(std::shared_ptr<PersonaRepository> personaRepository,
                         std::shared_ptr<ConversationRepository> conversationRepository,
                         std::shared_ptr<AiServiceRepository> aiServices, Navigator *navigator,
                         QWidget *parent)
    : QWidget(parent), m_personaRepository(std::move(personaRepository)),
      m_conversationRepository(std::move(conversationRepository)), m_aiServices(std::move(aiServices)),
      m_navigator(navigator)
{
    setObjectName(QStringLiteral("new-chat-page"));
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(this, {.title = QStringLiteral("新建聊天"),
                                                           .backKey = QStringLiteral("new-chat-back-button"),
                                                           .columnMaxWidth = bodyMaxWidth});
    QVBoxLayout *page = scaffold.layout;
    m_back = scaffold.bar.back;
    // Leaving is refused while a conversation is being started, in line with updateControls(),
    // which disables the button for that time.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (m_navigator && !m_starting)
            m_navigator->pop();
    });
    m_scroll = scaffold.scroll;
    m_scroll->setObjectName(QStringLiteral("new-chat-content"));
    m_bodyLayout = new QVBoxLayout(scaffold.column);
    m_bodyLayout->setContentsMargins(20, 8, 20, 32);
    // A pull during a load is ignored, so it does not send the same requests a second time.
    m_pull = new PullToRefresh(m_scroll, [this] {
        if (!m_loading)
            fireAndForget(lcNewChat(), load());
    });

    m_bottomBar = new QWidget(this);
    setSurface(m_bottomBar, "page");
    auto *bottomRow = new QHBoxLayout(m_bottomBar);
    bottomRow->setContentsMargins(20, 10, 20, 14);
    bottomRow->addStretch(1);
    m_startButton =
        new WorkingButton(QStringLiteral("开始聊天"), QStringLiteral("正在创建"), startGlyph, m_bottomBar);
    m_startButton->setObjectName(QStringLiteral("start-conversation-button"));
    connect(m_startButton, &QPushButton::clicked, this,
            [this] { fireAndForget(lcNewChat(), startConversation()); });
    bottomRow->addWidget(m_startButton);
    page->addWidget(m_bottomBar);

    // This must come last: render() uses the body layout, the scroll area, the back and start
    // buttons, the bottom bar and the pull control, all created above.
    render();
}

NewChatPage::~NewChatPage() = default;

void NewChatPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // While the lists load, the content area holds the focus; render() hands it on.
    focusShownPage(this, m_loading ? m_scroll : firstField());
    // The page loads by itself on its first show only. Coming back to it later moves the focus but
    // keeps the lists and choices as they were.
    if (m_loadStarted)
        return;
    m_loadStarted = true;
    fireAndForget(lcNewChat(), load());
}

// Prefers the row of the chosen persona, so the keyboard starts at the current choice, and
// otherwise takes the body's first tab stop. Null before the first render().
QWidget *NewChatPage::firstField() const
{
    if (!m_body)
        return nullptr;
    if (m_persona)
        if (auto *chosen = m_body->findChild<QWidget *>(QStringLiteral("new-chat-persona-") + m_persona->id))
            return chosen;
    return firstTabStop(m_body);
}

// Keeps the connection's own order, which matters because selectUsableModel() falls back to the
// first entry. No connection gives an empty list. A model must pass both tests: enabled, and with
// a capability other than disabled.
QList<AiServiceModel> NewChatPage::usableModels(const std::optional<AiServiceConnection> &connection)
{
    QList<AiServiceModel> usable;
    if (!connection)
        return usable;
    for (const AiServiceModel &model : connection->models)
        if (model.enabled && model.capability != AiServiceModelCapability::disabled)
            usable.append(model);
    return usable;
}

// Decides whether the start button is enabled. startConversation() tests the same conditions
// itself, so the two must be changed together.
bool NewChatPage::canStart() const
{
    return !m_starting && m_persona && m_connection && m_model;
}

// An id that is no longer in the list changes nothing. The selection is a copy of the entry, so it
// stays valid when the list is replaced.
void NewChatPage::selectPersona(const QString &personaId)
{
    for (const Persona &persona : std::as_const(m_personas))
        if (persona.id == personaId) {
            m_persona = persona;
            render();
            return;
        }
}

void NewChatPage::selectConnection(const QString &connectionId)
{
    for (const AiServiceConnection &connection : std::as_const(m_connections))
        if (connection.id == connectionId) {
            m_connection = connection;
            // The model must be chosen after the connection is set, because the candidates come
            // from m_connection. A model whose id the new connection also offers stays chosen;
            // otherwise its first usable model is taken.
            selectUsableModel();
            render();
            return;
        }
}

// Looks only among the usable models of the current connection, so a model from another connection
// or a disabled one cannot become the choice.
void NewChatPage::selectModel(const QString &modelId)
{
    for (const AiServiceModel &model : usableModels(m_connection))
        if (model.id == modelId) {
            m_model = model;
            render();
            return;
        }
}

// The parameters are taken by value because load() passes m_persona and m_connection themselves:
// by reference, reset() would clear the id before it was compared. A match is copied from the new
// list, so the selection carries the fresh data. With b chosen from a and b, a new list of a and c
// selects a; an empty list leaves no selection.
void NewChatPage::retainSelections(std::optional<Persona> persona,
                                   std::optional<AiServiceConnection> connection)
{
    m_persona.reset();
    if (persona)
        for (const Persona &candidate : std::as_const(m_personas))
            if (candidate.id == persona->id) {
                m_persona = candidate;
                break;
            }
    if (!m_persona && !m_personas.isEmpty())
        m_persona = m_personas.first();

    m_connection.reset();
    if (connection)
        for (const AiServiceConnection &candidate : std::as_const(m_connections))
            if (candidate.id == connection->id) {
                m_connection = candidate;
                break;
            }
    if (!m_connection && !m_connections.isEmpty())
        m_connection = m_connections.first();
}

void NewChatPage::selectUsableModel()
{
    const QList<AiServiceModel> usable = usableModels(m_connection);
    // The id is saved before the reset, which would otherwise lose it. If it is not among the
    // usable models the first one is taken, and with none m_model stays empty, which keeps the
    // start button off.
    const std::optional<QString> wanted = m_model ? std::optional<QString>(m_model->id) : std::nullopt;
    m_model.reset();
    if (wanted)
        for (const AiServiceModel &model : usable)
            if (model.id == *wanted) {
                m_model = model;
                return;
            }
    if (!usable.isEmpty())
        m_model = usable.first();
}

// Shows the progress ring, requests both lists, and replaces the page's lists only if both arrive.
// On failure the earlier lists and selections stay, and the content returns with the error notice.
QCoro::Task<void> NewChatPage::load()
{
    QPointer<NewChatPage> self(this);
    // The coroutine holds its own references to both repositories, so they outlive the page if it
    // is closed while a request is running.
    std::shared_ptr<PersonaRepository> chat = m_personaRepository;
    std::shared_ptr<AiServiceRepository> aiServices = m_aiServices;
    m_loading = true;
    m_error.reset();
    render();

    // Both requests are under way before either is awaited.
    std::optional<QCoro::Task<QList<Persona>>> personasCall;
    std::optional<QCoro::Task<QList<AiServiceConnection>>> connectionsCall;
    std::optional<QString> failure;
    auto describe = [](std::exception_ptr error) {
        logFailure(lcNewChat(), "new chat choices not loaded", error);
        return userTextOf(error, loadFallback());
    };
    // Holds the first failure caught, and later ones do not replace it, so one notice covers both
    // requests. The order is: starting the persona call, starting the connection call, awaiting
    // personas, awaiting connections.
    std::exception_ptr firstFailure;
    try {
        if (!chat)
            throw std::logic_error("no chat client");
        personasCall.emplace(chat->listPersonas());
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // Has its own try block, so a persona call that fails to start does not keep the connection
    // call from being made and awaited.
    try {
        if (!aiServices)
            throw std::logic_error("no AI-connection client");
        connectionsCall.emplace(aiServices->listConnections());
    } catch (...) {
        if (!firstFailure)
            firstFailure = std::current_exception();
    }
    std::optional<QList<Persona>> personas;
    std::optional<QList<AiServiceConnection>> connections;
    if (personasCall) {
        try {
            personas = co_await std::move(*personasCall);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    if (connectionsCall) {
        try {
            connections = co_await std::move(*connectionsCall);
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
    }
    // The page may have been destroyed during either wait. Up to here only locals are used after
    // the first wait; from here on members are.
    if (!self)
        co_return;
    if (firstFailure || !personas || !connections) {
        m_loading = false;
        m_error = firstFailure ? describe(firstFailure) : loadFallback();
        render();
        co_return;
    }
    m_personas = *personas;
    // Only enabled connections of the chat kind are offered, so the list can end up empty even
    // when the service returned connections. The body then shows the notice that leads to the
    // settings.
    m_connections.clear();
    for (const AiServiceConnection &connection : std::as_const(*connections))
        if (connection.kind == AiServiceKind::chat && connection.enabled)
            m_connections.append(connection);
    // The order matters: this settles m_connection, from which selectUsableModel() then picks the
    // model.
    retainSelections(m_persona, m_connection);
    selectUsableModel();
    m_loading = false;
    render();
}

// Runs in up to two stages. A persona without an initial scene first goes through the story setup
// page, which must return a story version; then the conversation is created and its chat page
// replaces this one. Backing out of the setup ends the start without an error.
QCoro::Task<void> NewChatPage::startConversation()
{
    // A second click while a start is running ends here, so it does not create a second
    // conversation.
    if (!m_persona || !m_connection || !m_model || m_starting)
        co_return;
    QPointer<NewChatPage> self(this);
    std::shared_ptr<ConversationRepository> chat = m_conversationRepository;
    Navigator *navigator = m_navigator;
    // The choices as they stand now; later changes on the page do not reach this start.
    const Persona persona = *m_persona;
    const QString connectionId = m_connection->id;
    const QString modelId = m_model->id;
    // Set before the first wait, and render() passes it on to the controls: the start button shows
    // its working state and the back button is off until the start ends.
    m_starting = true;
    m_error.reset();
    render();

    std::optional<QString> failure;
    try {
        std::optional<QString> storyBibleVersionId;
        bool proceed = true;
        if (!persona.currentVersion.content.hasInitialScene()) {
            QCoro::Task<std::any> setup = navigator->push(QStringLiteral("/new-chat/story"),
                                                          StorySetupLaunch{persona, connectionId, modelId});
            const std::any result = co_await std::move(setup);
            if (!self)
                co_return;
            // The pointer form of any_cast gives null for an empty or different result instead of
            // throwing. So leaving the setup without a version is treated as a cancellation, not a
            // failure.
            if (const auto *version = std::any_cast<StoryBibleVersion>(&result))
                storyBibleVersionId = version->id;
            else
                proceed = false;
        }
        if (proceed) {
            if (!chat)
                throw std::logic_error("no chat client");
            QCoro::Task<Conversation> create = chat->createConversation(persona, storyBibleVersionId);
            const Conversation conversation = co_await std::move(create);
            if (!self)
                co_return;
            // This path returns without render(), as the chat page takes over; the flag is
            // therefore cleared here and not by the code at the end.
            m_starting = false;
            navigator->pushReplacement(QStringLiteral("/chat/") + conversation.id,
                                       ChatLaunchOptions{connectionId, modelId});
            co_return;
        }
    } catch (...) {
        logFailure(lcNewChat(), "conversation not started", std::current_exception());
        failure = userTextOf(startFallback());
    }
    // Checked again because an exception thrown out of a wait skips the checks inside the try
    // block, and the page may be gone by then.
    if (!self)
        co_return;
    m_starting = false;
    // After a cancelled setup `failure` is empty, so no notice appears and the start button can be
    // used again.
    m_error = failure;
    render();
}

// With no persona the editor creates one, otherwise it edits the one given. The persona is taken
// by value so that it stays valid across the wait. Leaving the editor without a persona changes
// nothing.
QCoro::Task<void> NewChatPage::openPersonaEditor(std::optional<Persona> persona)
{
    QPointer<NewChatPage> self(this);
    const bool editing = persona.has_value();
    QCoro::Task<std::any> push =
        m_navigator->push(QStringLiteral("/new-chat/persona"), editing ? std::any(*persona) : std::any());
    const std::any result = co_await std::move(push);
    const auto *returned = std::any_cast<Persona>(&result);
    if (!self || !returned)
        co_return;
    if (editing) {
        bool replaced = false;
        // An edited persona keeps its place in the list: editing b in a, b, c leaves it second. A
        // newly created d goes to the front, giving d, a, b, c. Either way the returned persona
        // becomes the selection.
        for (Persona &entry : m_personas)
            if (entry.id == returned->id) {
                entry = *returned;
                replaced = true;
            }
        // Gone from the list meanwhile: shown first, so the selection is always a row.
        if (!replaced)
            m_personas.prepend(*returned);
    } else {
        m_personas.prepend(*returned);
    }
    m_persona = *returned;
    render();
}

QCoro::Task<void> NewChatPage::openPersonaImport()
{
    QPointer<NewChatPage> self(this);
    QCoro::Task<std::any> push = m_navigator->push(QStringLiteral("/new-chat/persona-import"));
    const std::any result = co_await std::move(push);
    const auto *returned = std::any_cast<Persona>(&result);
    if (!self || !returned)
        co_return;
    const QString id = returned->id;
    // An entry with the same id is removed before the imported one goes to the front, so the list
    // does not show it twice. Importing b into a, b, c gives b, a, c.
    m_personas.removeIf([&id](const Persona &entry) { return entry.id == id; });
    m_personas.prepend(*returned);
    m_persona = *returned;
    render();
}

QCoro::Task<void> NewChatPage::openAiServices()
{
    QPointer<NewChatPage> self(this);
    QCoro::Task<std::any> push = m_navigator->push(QStringLiteral("/me/ai-services"));
    // The result is ignored: connections or models may have changed there whichever way the user
    // came back, so the lists are loaded again. load() keeps the current choices where their ids
    // still exist.
    co_await std::move(push);
    if (!self)
        co_return;
    QCoro::Task<void> again = load();
    co_await std::move(again);
}

// Sets the controls outside the body, which render() does not rebuild. It runs at the end of each
// rebuild, so a change to m_loading or m_starting must be followed by render() to become visible.
void NewChatPage::updateControls()
{
    m_back->setEnabled(!m_starting);
    m_startButton->setWorking(m_starting);
    m_startButton->setEnabled(canStart());
    m_bottomBar->setVisible(!m_loading);
    m_pull->setEnabled(!m_loading);
}

// Rebuilds the body from the current state and carries the keyboard focus across. Since the
// widgets are replaced, anything held only in a widget is lost; what must survive belongs in a
// member.
void NewChatPage::render()
{
    // The focus is remembered by object name, because the widget itself goes away with the old
    // body. It has to be read before that body is removed.
    QString focusedKey;
    QWidget *focused = window()->focusWidget();
    const bool focusInBody = focused && m_body && m_body->isAncestorOf(focused);
    if (focusInBody)
        focusedKey = focused->objectName();

    QWidget *body = nullptr;
    if (m_loading) {
        body = new QWidget;
        auto *layout = new QVBoxLayout(body);
        layout->setContentsMargins(0, 48, 0, 0);
        auto *ring = new ProgressRing(32, 3, body);
        ring->setObjectName(QStringLiteral("new-chat-loading"));
        layout->addWidget(ring, 0, Qt::AlignHCenter);
    } else {
        body = buildContent();
    }

    // The old body may hold the control whose signal is running: it leaves now, deleted later.
    if (m_body) {
        m_bodyLayout->removeWidget(m_body);
        m_body->hide();
        // Once detached, the old widgets are no longer found by name under the page, where the new
        // ones carry the same names.
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = body;
    m_bodyLayout->addWidget(body);
    body->show();
    updateControls();

    // Names are built from fixed keys or ids, so the same control is found in the new body: after
    // a persona is clicked, the row that had the focus gets it back. During a load the body holds
    // only the ring and nothing matches.
    QWidget *again = focusedKey.isEmpty() ? nullptr : body->findChild<QWidget *>(focusedKey);
    if (again && again->isEnabled())
        again->setFocus(Qt::OtherFocusReason);
    else if (focusInBody)
        // Not to the back button with the old body: the content area keeps it until the content is back.
        m_scroll->setFocus(Qt::OtherFocusReason);
    else if (!m_loading)
        passFocusOn(m_scroll, firstField());
}

// Builds the body from the members without changing them. The result has no parent; render() puts
// it into the layout, which adopts it. Handlers take ids by value or read the members when
// clicked, since the lists may be replaced in the meantime.
QWidget *NewChatPage::buildContent()
{
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    auto *importButton = button(ButtonKind::outlined, QStringLiteral("导入人格"),
                                QStringLiteral("import-persona-button"), importGlyph);
    connect(importButton, &QPushButton::clicked, this,
            [this] { fireAndForget(lcNewChat(), openPersonaImport()); });
    auto *createButton = button(ButtonKind::filled, QStringLiteral("创建人格"),
                                QStringLiteral("create-persona-button"), createGlyph);
    connect(createButton, &QPushButton::clicked, this,
            [this] { fireAndForget(lcNewChat(), openPersonaEditor(std::nullopt)); });
    layout->addWidget(new SectionHeader(QStringLiteral("选择人格"),
                                        QStringLiteral("人格从这里创建和管理，不占用底部导航。"),
                                        {importButton, createButton}, body));

    if (m_personas.isEmpty()) {
        auto *create = button(ButtonKind::outlined, QStringLiteral("创建人格"),
                              QStringLiteral("empty-personas-create-button"));
        connect(create, &QPushButton::clicked, this,
                [this] { fireAndForget(lcNewChat(), openPersonaEditor(std::nullopt)); });
        auto *empty = new EmptySection(personaGlyph, QStringLiteral("还没有人格"),
                                       QStringLiteral("从空白表单创建第一个人格。头像保持为空，"
                                                      "不会放入示例人物或自动生成图片。"),
                                       create, body);
        empty->setObjectName(QStringLiteral("new-chat-empty-personas"));
        empty->setMessageMaxWidth(noticeTextMaxWidth);
        layout->addWidget(empty);
    } else {
        auto *list = new QWidget(body);
        list->setObjectName(QStringLiteral("new-chat-persona-list"));
        list->setAccessibleName(QStringLiteral("选择人格"));
        auto *rows = new QVBoxLayout(list);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(8);
        for (const Persona &persona : std::as_const(m_personas)) {
            auto *row = new PersonaRow(persona, m_persona && m_persona->id == persona.id, list);
            const QString id = persona.id;
            // The click toggles the row's own check mark, but selectPersona() then rebuilds the
            // list from m_persona. That keeps exactly one row marked, and clicking the chosen row
            // leaves it chosen.
            connect(row, &QAbstractButton::clicked, this, [this, id] { selectPersona(id); });
            rows->addWidget(row);
        }
        layout->addWidget(list);
    }

    if (m_persona) {
        auto *edit = button(ButtonKind::text, QStringLiteral("编辑所选人格"),
                            QStringLiteral("edit-selected-persona-button"));
        // Reads the selection at the moment of the click and passes a copy of it to the editor.
        connect(edit, &QPushButton::clicked, this, [this] {
            if (m_persona)
                fireAndForget(lcNewChat(), openPersonaEditor(*m_persona));
        });
        layout->addWidget(edit, 0, Qt::AlignRight);
        // The same test sends startConversation() through the story setup, so the notice appears
        // just when that step lies ahead.
        if (!m_persona->currentVersion.content.hasInitialScene()) {
            auto *editPersona = button(ButtonKind::outlined, QStringLiteral("编辑人格"),
                                       QStringLiteral("scene-notice-edit-button"));
            connect(editPersona, &QPushButton::clicked, this, [this] {
                if (m_persona)
                    fireAndForget(lcNewChat(), openPersonaEditor(*m_persona));
            });
            auto *notice =
                new EmptySection(sparklesGlyph, QStringLiteral("将生成故事设定"),
                                 QStringLiteral("初始场景留空时，将由所选聊天模型生成可编辑的故事设定。"
                                                "你确认后才会创建正式会话。"),
                                 editPersona, body);
            notice->setObjectName(QStringLiteral("new-chat-scene-notice"));
            notice->setMessageMaxWidth(noticeTextMaxWidth);
            layout->addWidget(notice);
        }
    }

    layout->addSpacing(8);
    layout->addWidget(new SectionHeader(QStringLiteral("选择聊天模型"),
                                        QStringLiteral("请求会直接使用你添加的聊天服务。"), {}, body));
    if (!m_connections.isEmpty()) {
        auto *fields = new QWidget(body);
        auto *grid = new QVBoxLayout(fields);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setSpacing(6);
        // On Linux Qt names a drop-down by its value; its label comes to a screen reader as labelled-by.
        QLabel *connectionLabel = fieldLabel(QStringLiteral("AI 服务"), fields);
        grid->addWidget(connectionLabel);
        auto *connectionBox = new ElidingComboBox(fields);
        connectionLabel->setBuddy(connectionBox);
        connectionBox->setObjectName(QStringLiteral("chat-connection-field"));
        connectionBox->setAccessibleName(QStringLiteral("AI 服务"));
        for (const AiServiceConnection &connection : std::as_const(m_connections)) {
            connectionBox->addItem(connection.name, connection.id);
            // Both the closed box and its list may shorten the name; the tool tip gives it in
            // full.
            connectionBox->setItemData(connectionBox->count() - 1, connection.name, Qt::ToolTipRole);
        }
        if (m_connection)
            connectionBox->setCurrentIndex(connectionBox->findData(m_connection->id));
        // Unlike the index signal, activated comes only from the user's choice, so setting the
        // current entry above does not start another render(). The box is still alive when the
        // handler returns, because the old body is deleted later.
        connect(connectionBox, &QComboBox::activated, this, [this, connectionBox](int index) {
            selectConnection(connectionBox->itemData(index).toString());
        });
        grid->addWidget(connectionBox);
        grid->addSpacing(8);

        QLabel *modelLabel = fieldLabel(QStringLiteral("模型"), fields);
        grid->addWidget(modelLabel);
        auto *modelBox = new ElidingComboBox(fields);
        modelLabel->setBuddy(modelBox);
        // Keyed by the connection: a new connection gives a new box.
        modelBox->setObjectName(m_connection ? m_connection->id : QString());
        modelBox->setAccessibleName(QStringLiteral("模型"));
        const QList<AiServiceModel> usable = usableModels(m_connection);
        for (const AiServiceModel &model : usable)
            modelBox->addItem(model.displayName, model.id);
        // With no model chosen the index is -1 and the box shows no entry.
        modelBox->setCurrentIndex(m_model ? modelBox->findData(m_model->id) : -1);
        connect(modelBox, &QComboBox::activated, this,
                [this, modelBox](int index) { selectModel(modelBox->itemData(index).toString()); });
        grid->addWidget(modelBox);
        // In this case m_model is empty too, so the hint goes together with a disabled start
        // button.
        if (usable.isEmpty()) {
            auto *none = makeLabel(QStringLiteral("此连接还没有可用模型，请先在 AI 服务中添加模型。"),
                                   TextRole::bodyMedium, Tone::muted, fields);
            none->setObjectName(QStringLiteral("new-chat-no-models"));
            grid->addWidget(none);
        }
        layout->addWidget(fields);
    } else {
        // With no chat connection the model fields are replaced by a way to the settings;
        // openAiServices() reloads the lists on return, so a connection added there shows up at
        // once.
        auto *settings = button(ButtonKind::filled, QStringLiteral("前往设置"),
                                QStringLiteral("open-ai-services-button"), settingsGlyph);
        connect(settings, &QPushButton::clicked, this,
                [this] { fireAndForget(lcNewChat(), openAiServices()); });
        auto *missing = new EmptySection(
            settingsGlyph, QStringLiteral("尚未配置聊天服务"),
            QStringLiteral("添加自己的聊天模型 API 后即可开始。OvrelChat 不会使用平台密钥替代。"), settings,
            body);
        missing->setObjectName(QStringLiteral("new-chat-missing-service"));
        missing->setMessageMaxWidth(noticeTextMaxWidth);
        layout->addWidget(missing);
    }

    if (m_error)
        layout->addWidget(new ErrorNotice(
            *m_error, [this] { fireAndForget(lcNewChat(), load()); }, body));
    // Takes up the spare height, so the sections stay together at the top.
    layout->addStretch(1);
    return body;
}

} // namespace ovrel

#include "moc_new_chat_page.cpp"
