/*
 * Lets the user pick a file, has the service analyse it and creates a persona from the preview
 * once the user confirms. m_phase steers the page: selectFile() leads from choosing through
 * reading and analyzing to ready, commit() from ready to committing, and render() rebuilds the
 * body after each of these steps. A preview is stored only if it can be committed; a failed
 * selection drops it, a failed commit keeps it. Both coroutines share the isBusy() guard, so only
 * one of them runs at a time. After each wait they check a QPointer, because the page may be gone
 * by then.
 */
#include "features/personas/persona_import_page.h"

#include "core/async.h"
#include "core/failure_log.h"
#include "core/log_categories.h"
#include "core/utf8.h"
#include "features/chat_client/chat_repository_exception.h"
#include "features/chat_client/persona_repository.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "widgets/box_frame.h"
#include "widgets/buttons.h"
#include "widgets/divider.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/main_action_button.h"
#include "widgets/page_frame.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/wrapping_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ovrel {
namespace {

constexpr char32_t importGlyph = 0xE22F;  // import
constexpr char32_t shieldGlyph = 0xE1FF;  // shield-check
constexpr char32_t warningGlyph = 0xE193; // triangle-alert
constexpr char32_t confirmGlyph = 0xE226; // circle-check
constexpr int columnMaxWidth = 900;

QString tooLarge()
{
    // Shared by both size checks: the one on the size the picker reports and the one on the bytes
    // really read.
    return QStringLiteral("文件超过 200 KB，请精简后重新选择。");
}

// Malformed UTF-8: told apart from the other failures of reading.
struct NotUtf8
{
};

QString formatLabel(PersonaImportFormat format)
{
    // There is no default case, so compilers can warn about a format without a label. The empty
    // string below covers a value outside the enumerators.
    switch (format) {
    case PersonaImportFormat::text:
        return QStringLiteral("UTF-8 文本");
    case PersonaImportFormat::ovrelChatJsonV1:
        return QStringLiteral("OvrelChat JSON v1");
    case PersonaImportFormat::skillV1:
        return QStringLiteral("Skill v1");
    }
    return QString();
}

QString warningLabel(PersonaImportWarningCode code)
{
    // Also without a default case. A code that had no label would leave only the bullet and the
    // path in the warnings list.
    switch (code) {
    case PersonaImportWarningCode::unknownFieldIgnored:
        return QStringLiteral("已忽略不支持的字段");
    case PersonaImportWarningCode::executableContentIgnored:
        return QStringLiteral("已移除脚本、命令或模板内容");
    case PersonaImportWarningCode::externalResourceIgnored:
        return QStringLiteral("已忽略外部资源和链接");
    case PersonaImportWarningCode::unsupportedFileIgnored:
        return QStringLiteral("已忽略不支持的 Skill 内容");
    case PersonaImportWarningCode::valueTruncated:
        return QStringLiteral("部分内容已按字段上限截断");
    }
    return QString();
}

QHBoxLayout *iconRow(QWidget *owner, char32_t glyph, int size, QPalette::ColorRole role, QWidget *text,
                     int spacing = 10)
{
    // The row has no parent until the caller adds it to a layout, which then owns it; the icon
    // belongs to the owner from the start.
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    auto *icon = new GlyphIcon(glyph, size, owner);
    icon->setColorRole(role);
    // Aligned to the top, the icon stays beside the first line when the text takes several. The
    // text gets the remaining width.
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

QWidget *introduction(QWidget *parent)
{
    // Made once by the constructor and placed above the part that render() replaces, so it stays
    // the same in every phase.
    auto *intro = new QWidget(parent);
    auto *column = new QVBoxLayout(intro);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto *head = new QHBoxLayout;
    head->setSpacing(14);
    auto *badge = new BoxFrame(BoxFrame::Look::primaryTint, intro);
    badge->setFixedSize(48, 48);
    auto *badgeLayout = new QVBoxLayout(badge);
    badgeLayout->setContentsMargins(0, 0, 0, 0);
    auto *badgeIcon = new GlyphIcon(importGlyph, 24, badge);
    badgeIcon->setColorRole(QPalette::Highlight);
    badgeLayout->addWidget(badgeIcon, 0, Qt::AlignCenter);
    head->addWidget(badge, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(makeLabel(QStringLiteral("从文件导入"), TextRole::headlineSmall, Tone::normal, intro));
    texts->addWidget(
        makeLabel(QStringLiteral("支持 UTF-8 文本、OvrelChat JSON v1 和受支持的 Skill v1 文件。"),
                  TextRole::bodyMedium, Tone::muted, intro));
    head->addLayout(texts, 1);
    column->addLayout(head);

    column->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, intro));
    auto *notice = makeLabel(
        QStringLiteral("导入内容按不可信数据处理。脚本、命令和外部资源不会执行，服务端分析完成后才可确认。"),
        TextRole::bodyMedium, Tone::normal, intro);
    column->addLayout(iconRow(intro, shieldGlyph, 20, QPalette::Highlight, notice));
    column->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, intro));
    return intro;
}

} // namespace

PersonaImportPage::PersonaImportPage(PersonaRepository &chat, PersonaImportFilePicker &picker,
                                     Navigator &navigator, QWidget *parent)
    : QWidget(parent), m_chat(chat), m_picker(picker), m_navigator(navigator)
{
    setObjectName(QStringLiteral("persona-import-page"));
    setSurface(this, "page");
    const PageScaffold scaffold =
        buildPageScaffold(this, {.title = QStringLiteral("导入人格"),
                                 .backKey = QStringLiteral("persona-import-back-button"),
                                 .columnMaxWidth = columnMaxWidth});
    QVBoxLayout *page = scaffold.layout;
    m_back = scaffold.bar.back;
    // Leaving is refused in the busy phases, in line with the disabled state that render() gives
    // the button.
    connect(m_back, &QToolButton::clicked, this, [this] {
        if (!isBusy())
            m_navigator.pop();
    });
    m_scroll = scaffold.scroll;
    m_scroll->setObjectName(QStringLiteral("persona-import-content"));
    QWidget *column = scaffold.column;
    auto *columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(20, 8, 20, 32);
    columnLayout->setSpacing(20);
    columnLayout->addWidget(introduction(column));
    // The lasting slot for the body: render() swaps the widget in it, while the introduction above
    // and the stretch below stay in place.
    m_bodyLayout = new QVBoxLayout;
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->addLayout(m_bodyLayout);
    columnLayout->addStretch(1);

    m_bottomBar = new QWidget(this);
    setSurface(m_bottomBar, "page");
    auto *bottom = new QVBoxLayout(m_bottomBar);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    bottom->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, m_bottomBar));
    auto *bottomRow = new QHBoxLayout;
    bottomRow->setContentsMargins(20, 12, 20, 16);
    // The button stands outside the body, so render() can show it running without replacing the
    // button whose click started commit().
    m_confirm = new MainActionButton(QStringLiteral("确认导入并创建人格"), QStringLiteral("正在创建人格"),
                                     confirmGlyph, m_bottomBar);
    m_confirm->setObjectName(QStringLiteral("persona-import-confirm-button"));
    m_confirm->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_confirm, &QPushButton::clicked, this, [this] { fireAndForget(lcPersonas(), commit()); });
    bottomRow->addWidget(m_confirm);
    bottom->addLayout(bottomRow);
    page->addWidget(m_bottomBar);

    // Comes last because render() already uses the back button, the scroll area, the body's slot
    // and the bottom bar.
    render();
}

PersonaImportPage::~PersonaImportPage() = default;

void PersonaImportPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The search is limited to the body, so the back button is not what takes the focus.
    focusShownPage(this, firstTabStop(m_body));
}

// True while a step is waiting for the user, the file or the service. The phases are listed one by
// one, so a new waiting phase has to be added here, or a second selection or commit could start
// during it.
bool PersonaImportPage::isBusy() const
{
    return m_phase == ImportPhase::choosing || m_phase == ImportPhase::reading ||
           m_phase == ImportPhase::analyzing || m_phase == ImportPhase::committing;
}

bool PersonaImportPage::hasUsablePreview() const
{
    // Depends on the preview alone and not on the phase: an earlier preview stays usable while the
    // file dialog is open and while the commit runs.
    return m_preview && m_preview->canCommit();
}

// The file name alone decides, without a look at the content. " Hero.JSON " becomes "hero.json"
// and counts as JSON, while "hero.json.txt" counts as text. Any other ending throws, which
// selectFile() turns into the message on the page.
PersonaImportFormat PersonaImportPage::formatFor(const QString &fileName)
{
    const QString name = fileName.trimmed().toLower();
    if (name.endsWith(QStringLiteral(".json")))
        return PersonaImportFormat::ovrelChatJsonV1;
    if (name.endsWith(QStringLiteral(".md")))
        return PersonaImportFormat::skillV1;
    if (name.endsWith(QStringLiteral(".txt")))
        return PersonaImportFormat::text;
    throw PersonaImportFileException(QStringLiteral("仅支持 .txt、.json 和 Skill .md 文件。"));
}

// Takes over the stream and collects its chunks until the end or the limit. It counts the bytes
// itself and does not rely on the size the picker reported.
QCoro::Task<QByteArray> PersonaImportPage::readLimited(std::unique_ptr<ByteChunkStream> stream)
{
    // Cancelled on every way out: the end, the limit and a failure of the stream.
    struct CancelOnExit
    {
        // A plain pointer is enough: the parameter owns the stream, and the parameters of a
        // coroutine outlive the local variables of its body.
        ByteChunkStream *stream;
        ~CancelOnExit() { stream->cancel(); }
    } cancelOnExit{stream.get()};

    QByteArray bytes;
    for (;;) {
        auto reading = stream->next();
        std::optional<QByteArray> chunk = co_await std::move(reading);
        // An empty optional marks the end of the stream; an empty chunk would just add nothing.
        if (!chunk)
            break;
        // Checked before appending, so the buffer never grows past the limit. Taking the 200 KB of
        // the message, 180 KB held and a chunk of 30 KB are refused at once, while exactly 200 KB
        // pass.
        if (bytes.size() + chunk->size() > sizeLimit)
            throw PersonaImportFileException(tooLarge());
        bytes.append(*chunk);
    }
    co_return bytes;
}

QString PersonaImportPage::formatBytes(qint64 bytes)
{
    // Counts 1024 bytes to the KB and keeps one decimal: 1536 bytes give "1.5 KB", and 10 bytes
    // give "0.0 KB". QString::number() writes a decimal point in every locale.
    return QString::number(static_cast<double>(bytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

// Runs one selection from the dialog to the preview. Each problem along the way is thrown, so the
// messages come together in the handlers and showFailure() puts the page back in order once.
QCoro::Task<void> PersonaImportPage::selectFile()
{
    if (isBusy())
        co_return;
    QPointer<PersonaImportPage> self(this);
    const bool hadUsablePreview = hasUsablePreview();
    m_phase = ImportPhase::choosing;
    m_error.reset();
    render();

    std::optional<QString> failure;
    try {
        auto picking = m_picker.pick();
        std::optional<PersonaImportFileSelection> selection = co_await std::move(picking);
        // The page may have been closed while the dialog was open; from here on its members are
        // used again.
        if (!self)
            co_return;
        if (!selection) {
            // A cancelled dialog costs no preview: it is dropped only once a new file has been
            // accepted, so an earlier one can be confirmed again. Without one the page returns to
            // idle.
            m_phase = hadUsablePreview ? ImportPhase::ready : ImportPhase::idle;
            render();
            co_return;
        }
        // The checks that need no content come first, so a wrong ending or a size known to be too
        // large is refused before anything is read.
        const PersonaImportFormat format = formatFor(selection->name);
        if (selection->size > sizeLimit)
            throw PersonaImportFileException(tooLarge());

        m_phase = ImportPhase::reading;
        // The old preview goes as soon as the new file is accepted. The render() below then hides
        // the bottom bar, so the previous file's content cannot be confirmed under the new name.
        m_preview.reset();
        m_fileName = selection->name;
        m_fileSize = selection->size;
        render();

        // The stream moves into the reading coroutine, which cancels it however the reading ends.
        auto reading = readLimited(std::move(selection->stream));
        const QByteArray bytes = co_await std::move(reading);
        if (!self)
            co_return;
        // Decoded in one piece after all chunks are joined. A Chinese character of three bytes may
        // be split between two chunks and would look malformed if each were decoded alone.
        std::optional<QString> text = decodeUtf8Strict(bytes);
        if (!text)
            throw NotUtf8{};
        // Drops a byte order mark, so the service does not get it as the first character. This
        // comes before the check for empty text: a file of only the bytes EF BB BF is then refused
        // as empty.
        if (text->startsWith(QChar(0xFEFF)))
            text->remove(0, 1);
        // Only a text without any character is refused here; one of spaces or line breaks still
        // goes to the service.
        if (text->isEmpty())
            throw PersonaImportFileException(QStringLiteral("文件内容为空，请重新选择。"));

        m_phase = ImportPhase::analyzing;
        render();
        auto analysing = m_chat.analyzePersonaImport(format, *text);
        PersonaImportPreview preview = co_await std::move(analysing);
        if (!self)
            co_return;
        // An answer that cannot be confirmed is handled as a failure and is not stored, so the
        // ready phase does not appear without a usable preview.
        if (!preview.canCommit())
            throw ChatRepositoryException(FailureKind::protocol,
                                          QStringLiteral("服务端未生成可确认的安全预览，请重新选择文件。"));
        m_preview = std::move(preview);
        m_phase = ImportPhase::ready;
        render();
        co_return;
    } catch (const NotUtf8 &) {
        // This handler has to stand before the general one, which would otherwise take the
        // exception and show its own text. It writes nothing to the log.
        failure = QStringLiteral("文件不是有效的 UTF-8 文本，请转换编码后重试。");
    } catch (...) {
        logFailure(lcPersonas(), "persona import not analysed", std::current_exception());
        failure = userTextOf(QStringLiteral("读取文件失败，请重新选择。"));
    }
    // Reached only through a handler, since the try block ends each path with co_return or an
    // exception; failure therefore holds a text.
    if (self)
        showFailure(*failure);
}

QCoro::Task<void> PersonaImportPage::commit()
{
    // Without a usable preview there is nothing to commit, and the busy check stops a second click
    // from creating a second persona.
    if (!hasUsablePreview() || isBusy())
        co_return;
    QPointer<PersonaImportPage> self(this);
    m_phase = ImportPhase::committing;
    m_error.reset();
    render();

    std::optional<QString> failure;
    try {
        // The preview stays in place during the wait, because selectFile() returns at once while
        // the page is busy.
        auto committing = m_chat.commitPersonaImport(*m_preview);
        Persona persona = co_await std::move(committing);
        if (!self)
            co_return;
        // The phase stays committing until the page is gone.
        m_navigator.pop(std::any(std::move(persona)));
        co_return;
    } catch (...) {
        logFailure(lcPersonas(), "persona import not committed", std::current_exception());
        failure = userTextOf(QStringLiteral("创建人格失败，请稍后重试。"));
    }
    if (!self)
        co_return;
    // Back to ready with the preview kept, so the user can confirm again without choosing the file
    // anew. The error then stands above the preview.
    m_phase = ImportPhase::ready;
    m_error = failure;
    render();
}

// Ends a failed selection. The preview goes and the page is idle again, but a file name already
// stored stays, so the row with the file remains and the button offers to choose again.
void PersonaImportPage::showFailure(const QString &text)
{
    m_preview.reset();
    m_phase = ImportPhase::idle;
    m_error = text;
    render();
}

// Builds a new body from the phase, the file, the error and the preview, then swaps it for the old
// one. Nothing else updates the body, so each change of these members needs a call afterwards.
void PersonaImportPage::render()
{
    // The window's focus, also while the file dialog has it: it comes back to the page afterwards.
    QWidget *focused = window()->focusWidget();
    // Found out before the swap, because the old body loses the focus when it leaves the tree.
    const bool focusInBody = focused && m_body && m_body->isAncestorOf(focused);

    // Put together without a parent and unseen; the old body stays in place until the new one is
    // complete.
    auto *body = new QWidget;
    auto *layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    // The file section.
    auto *files = new BoxFrame(BoxFrame::Look::outlined, body);
    files->setObjectName(QStringLiteral("persona-import-file-section"));
    auto *filesLayout = new QVBoxLayout(files);
    filesLayout->setContentsMargins(18, 16, 18, 16);
    filesLayout->setSpacing(10);
    filesLayout->addWidget(makeLabel(QStringLiteral("人格文件"), TextRole::titleLarge, Tone::normal, files));
    filesLayout->addWidget(makeLabel(QStringLiteral(".txt / .json / Skill .md，最大 200 KB"),
                                     TextRole::bodySmall, Tone::muted, files));
    if (m_fileName) {
        QString line = *m_fileName;
        // The size is added only when it is known: a file of 1536 bytes reads "hero.txt · 1.5 KB".
        if (m_fileSize)
            line += QStringLiteral(" · ") + formatBytes(*m_fileSize);
        auto *label = makeLabel(line, TextRole::bodyMedium, Tone::normal, files);
        label->setObjectName(QStringLiteral("persona-import-selected-file"));
        filesLayout->addLayout(iconRow(files, glyph::fileText, 18, QPalette::WindowText, label, 8));
    }
    // While a file is being chosen, read or analysed, progress takes the place of the button.
    // Committing is left out, as the confirm button shows that progress.
    if (m_phase == ImportPhase::choosing || m_phase == ImportPhase::reading ||
        m_phase == ImportPhase::analyzing) {
        const QString text = m_phase == ImportPhase::choosing  ? QStringLiteral("等待选择文件")
                             : m_phase == ImportPhase::reading ? QStringLiteral("正在校验文件")
                                                               : QStringLiteral("服务端正在安全分析");
        auto *progress = new QWidget(files);
        progress->setObjectName(QStringLiteral("persona-import-progress"));
        progress->setAccessibleName(text);
        auto *row = new QHBoxLayout(progress);
        row->setContentsMargins(0, 4, 0, 4);
        row->setSpacing(10);
        row->addWidget(new ProgressRing(16, 2, progress), 0, Qt::AlignVCenter);
        row->addWidget(makeLabel(text, TextRole::bodyMedium, Tone::muted, progress), 1);
        filesLayout->addWidget(progress);
    } else {
        auto *pick =
            new OvrelButton(ButtonKind::outlined,
                            m_fileName ? QStringLiteral("重新选择") : QStringLiteral("选择文件"), files);
        pick->setObjectName(QStringLiteral("persona-import-pick-button"));
        pick->setGlyph(glyph::fileText);
        // Of the phases that get here only committing is busy, so the button is disabled just
        // while the persona is being created.
        pick->setEnabled(!isBusy());
        // Each render makes a new button and connects it again; the old connection ends with the
        // old button.
        connect(pick, &QPushButton::clicked, this, [this] { fireAndForget(lcPersonas(), selectFile()); });
        filesLayout->addWidget(pick, 0, Qt::AlignLeft);
    }
    layout->addWidget(files);

    // Independent of the preview below: after a failed commit both are shown.
    if (m_error) {
        auto *box = new BoxFrame(BoxFrame::Look::errorTint, body);
        box->setObjectName(QStringLiteral("persona-import-error"));
        auto *boxLayout = new QVBoxLayout(box);
        boxLayout->setContentsMargins(14, 12, 14, 12);
        auto *text = makeLabel(*m_error, TextRole::bodyMedium, Tone::error, box);
        text->setObjectName(QStringLiteral("persona-import-error-text"));
        boxLayout->addLayout(iconRow(box, glyph::circleAlert, 18, QPalette::BrightText, text));
        layout->addWidget(box);
    }

    if (hasUsablePreview()) {
        const PersonaImportPreview &preview = *m_preview;
        auto *section = new QWidget(body);
        section->setObjectName(QStringLiteral("persona-import-preview"));
        auto *sectionLayout = new QVBoxLayout(section);
        sectionLayout->setContentsMargins(0, 8, 0, 0);
        sectionLayout->setSpacing(12);
        sectionLayout->addWidget(
            makeLabel(QStringLiteral("安全预览"), TextRole::titleLarge, Tone::normal, section));
        sectionLayout->addWidget(makeLabel(QStringLiteral("格式：") + formatLabel(preview.format) +
                                               QStringLiteral("。确认后将按以下内容创建人格。"),
                                           TextRole::bodyMedium, Tone::muted, section));
        // hasUsablePreview() is the only guard before this access, so canCommit() must not be true
        // for a preview without content.
        const PersonaContent &content = *preview.content;
        // The name goes through the same optional type as the other texts, so one loop shows them
        // all in this order.
        const std::pair<QString, std::optional<QString>> fields[] = {
            {QStringLiteral("名称"), content.name},
            {QStringLiteral("描述"), content.description},
            {QStringLiteral("性格"), content.personality},
            {QStringLiteral("说话方式"), content.speakingStyle},
            {QStringLiteral("关系"), content.relationship},
            {QStringLiteral("世界观"), content.worldview},
            {QStringLiteral("边界"), content.boundaries},
            {QStringLiteral("初始场景"), content.initialScene},
            {QStringLiteral("视觉外观"), content.visualAppearance},
        };
        for (const auto &[label, value] : fields) {
            // Missing and blank texts get no row, so the preview lists only what would really fill
            // a field.
            if (!value || value->trimmed().isEmpty())
                continue;
            auto *field = new QWidget(section);
            field->setObjectName(QStringLiteral("persona-import-field"));
            auto *fieldLayout = new QVBoxLayout(field);
            fieldLayout->setContentsMargins(0, 0, 0, 0);
            fieldLayout->setSpacing(4);
            fieldLayout->addWidget(makeLabel(label, TextRole::labelLarge, Tone::muted, field));
            // Imported text may hold a line without spaces (a link, a key): it wraps inside the column.
            fieldLayout->addWidget(new WrappingText(*value, TextRole::bodyMedium, Tone::normal, field));
            sectionLayout->addWidget(field);
        }

        // One of the two branches always adds something, so the outcome of the analysis is stated
        // even when nothing was changed.
        if (preview.warnings.isEmpty()) {
            auto *line = makeLabel(QStringLiteral("已完成安全分析，没有需要确认的内容调整。"),
                                   TextRole::bodyMedium, Tone::normal, section);
            line->setObjectName(QStringLiteral("persona-import-no-warnings"));
            sectionLayout->addLayout(iconRow(section, glyph::circleCheck, 18, QPalette::Highlight, line));
        } else {
            auto *warnings = new QWidget(section);
            warnings->setObjectName(QStringLiteral("persona-import-warnings"));
            auto *warningsLayout = new QVBoxLayout(warnings);
            warningsLayout->setContentsMargins(0, 0, 0, 0);
            warningsLayout->setSpacing(10);
            warningsLayout->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, warnings));
            auto *lines = new QWidget(warnings);
            auto *linesLayout = new QVBoxLayout(lines);
            linesLayout->setContentsMargins(0, 0, 0, 0);
            linesLayout->setSpacing(6);
            linesLayout->addWidget(makeLabel(QStringLiteral("安全分析调整了 ") +
                                                 QString::number(preview.warnings.size()) +
                                                 QStringLiteral(" 项内容"),
                                             TextRole::labelLarge, Tone::normal, lines));
            // One line for each warning, with the path in brackets if there is one. An ignored
            // external resource at "worldview" reads "• 已忽略外部资源和链接（worldview）".
            for (const PersonaImportWarning &warning : preview.warnings) {
                QString text = QStringLiteral("• ") + warningLabel(warning.code);
                if (warning.path)
                    text += QStringLiteral("（") + *warning.path + QStringLiteral("）");
                auto *line = makeLabel(text, TextRole::bodyMedium, Tone::normal, lines);
                line->setObjectName(QStringLiteral("persona-import-warning"));
                linesLayout->addWidget(line);
            }
            // The lines were gathered in a widget of their own because iconRow() takes a single
            // widget beside its icon.
            warningsLayout->addLayout(iconRow(warnings, warningGlyph, 20, QPalette::BrightText, lines));
            warningsLayout->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant, warnings));
            sectionLayout->addWidget(warnings);
        }
        layout->addWidget(section);
    }

    // The old body may hold the button whose click is running: it leaves the tree at once and is
    // deleted from the event loop.
    if (m_body) {
        // The first call has no old body. Later the old one is hidden before it loses its parent,
        // since a widget without a parent is a window of its own.
        m_bodyLayout->removeWidget(m_body);
        m_body->hide();
        m_body->setParent(nullptr);
        m_body->deleteLater();
    }
    m_body = body;
    m_bodyLayout->addWidget(body);
    // A child added to a page already on screen stays hidden until it is shown, and a hidden
    // widget cannot hold the focus that is set next.
    body->show();

    // The focus stays in the content (the content area holds it while nothing there takes it), so
    // it never falls to the back button with the old body.
    if (focusInBody) {
        // While progress is shown the body may have nothing to focus, and the scroll area then
        // holds the focus.
        QWidget *next = firstTabStop(body);
        (next ? next : m_scroll)->setFocus(Qt::OtherFocusReason);
    } else {
        // Here the focus was outside the old body, perhaps on the scroll area since a busy phase;
        // from there it can go on into the new content.
        passFocusOn(m_scroll, firstTabStop(body));
    }

    m_back->setEnabled(!isBusy());
    // The bar follows the preview and not the phase. If the dialog is opened again over a usable
    // preview, the bar stays visible and only its button is disabled.
    m_bottomBar->setVisible(hasUsablePreview());
    // The running look belongs to committing alone, while the button is disabled in all the busy
    // phases.
    m_confirm->setRunning(m_phase == ImportPhase::committing);
    m_confirm->setEnabled(!isBusy());
}

} // namespace ovrel

#include "moc_persona_import_page.cpp"
