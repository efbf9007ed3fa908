/*
 * Drives the page that exports the account's data and deletes the account. Both jobs run as
 * coroutines: createExport() creates an export and polls it, downloadExport() saves the finished
 * file, and deleteAccount() goes through a challenge, a typed confirmation and a closing notice.
 * The export flows write their results into shared members and then call rebuildPanel(), which
 * builds the export panel again from them. Deletion has its own flag, shown by
 * updateDeleteButton(). The page may be destroyed while a flow is suspended, so the flows hold a
 * QPointer and test it before they touch members again.
 */
#include "features/account_security/data_privacy_page.h"

#include "core/log_categories.h"
#include "features/account_security/account_security_exception.h"
#include "features/account_security/account_security_repository.h"
#include "features/account_security/account_security_views.h"
#include "navigation/navigator.h"
#include "theme/styling.h"
#include "theme/theme_controller.h"
#include "widgets/accessibility.h"
#include "widgets/buttons.h"
#include "widgets/dialog_submission.h"
#include "widgets/divider.h"
#include "widgets/focus.h"
#include "widgets/glyph_icon.h"
#include "widgets/modal_host.h"
#include "widgets/plain_text.h"
#include "widgets/progress_ring.h"
#include "widgets/snack_bar_host.h"
#include "widgets/text_field.h"
#include "widgets/working_button.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace ovrel {
namespace {

QString statusText(AccountExportStatus status)
{
    // There is no default case, so a compiler that checks enum switches can point out a status
    // added later without a label.
    switch (status) {
    case AccountExportStatus::queued:
        return QStringLiteral("排队中");
    case AccountExportStatus::running:
        return QStringLiteral("正在整理");
    case AccountExportStatus::succeeded:
        return QStringLiteral("可以下载");
    case AccountExportStatus::failed:
        return QStringLiteral("导出失败");
    case AccountExportStatus::cancelled:
        return QStringLiteral("已取消");
    case AccountExportStatus::expired:
        return QStringLiteral("已过期");
    }
    // Reached for a value outside the six cases; the status line then shows its prefix with
    // nothing after it.
    return QString();
}

// True for the two states that can still change by themselves. createExport() polls while this
// holds, and rebuildPanel() uses it to choose between ring and icon.
bool inProgress(const AccountExportJob &job)
{
    return job.status == AccountExportStatus::queued || job.status == AccountExportStatus::running;
}

// The input and the two buttons of the deletion confirmation; the answer is the typed text, once
// `submit` sent it. It stays open while that runs and keeps the text when it is refused.
class DeletionConfirmationDialog : public AccountDialog
{
public:
    // Used both as the hard limit of the input and as the number the counter shows, so the two
    // cannot drift apart.
    static constexpr int maxLength = 80;

    DeletionConfirmationDialog(AccountDeletionChallenge challenge, SubmitFunction<QString> submit)
        : AccountDialog(QStringLiteral("确认注销账号")), m_phrase(challenge.confirmationPhrase),
          m_submit(std::move(submit))
    {
        setObjectName(QStringLiteral("delete-confirmation-dialog"));
        content()->addWidget(makeLabel(QStringLiteral("此操作不能撤销。请输入下方完整文字："),
                                       TextRole::bodyMedium, Tone::normal, contentParent()));
        QLabel *phrase = makeLabel(m_phrase, TextRole::bodyLarge, Tone::error, contentParent());
        phrase->setObjectName(QStringLiteral("delete-confirmation-phrase"));
        // Selectable by mouse and keyboard, so the phrase can be copied into the field instead of
        // being retyped.
        phrase->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        content()->addWidget(phrase);
        m_field = new TextField(QStringLiteral("确认文字"), contentParent());
        m_field->setKey(QStringLiteral("delete-confirmation-field"));
        m_field->lineEdit()->setMaxLength(maxLength);
        m_field->setCounterLimit(maxLength);
        content()->addWidget(m_field);

        auto *cancel = new OvrelButton(ButtonKind::text, QStringLiteral("取消"));
        cancel->setObjectName(QStringLiteral("cancel-delete-account-button"));
        m_confirm = new OvrelButton(ButtonKind::filled, QStringLiteral("永久注销"));
        m_confirm->setObjectName(QStringLiteral("confirm-delete-account-button"));
        // The field starts empty, so the button waits for the textChanged handler below to find a
        // match.
        m_confirm->setEnabled(false);
        addButton(cancel);
        addButton(m_confirm);
        connect(cancel, &QPushButton::clicked, this, [this] {
            if (ModalOverlay *overlay = ModalOverlay::of(this))
                overlay->dismiss();
        });
        // Takes the confirm button, so it is created after it; the click and textChanged handlers
        // below dereference m_submission and rely on it being set by then.
        m_submission = new DialogSubmission(
            this, m_confirm,
            [this](bool locked) {
                lockForSubmission(locked);
                // Unlocking after a refused try does not simply enable the button: the text has to
                // match the phrase at that moment too.
                m_confirm->setEnabled(!locked && matches());
            },
            [this](const QString &message) {
                showError(message);
                // The refused text stays in the field, so the focus returns there for a correction
                // or another try.
                m_field->lineEdit()->setFocus(Qt::OtherFocusReason);
            });
        connect(m_confirm, &QPushButton::clicked, this, [this] {
            // Both conditions are tested again at the click, so a second click during a running
            // request sends nothing. The first argument is the task to run, the second the answer
            // the dialog gives once that task reports no message.
            if (matches() && !m_submission->isRunning())
                m_submission->run(m_submit(m_field->text()), m_field->text());
        });
        // Runs on each edit. While a submission is running the button stays disabled even if the
        // text matches.
        connect(m_field->lineEdit(), &QLineEdit::textChanged, this,
                [this] { m_confirm->setEnabled(matches() && !m_submission->isRunning()); });
        // Focused once the overlay has placed the dialog.
        QTimer::singleShot(0, m_field->lineEdit(), [edit = m_field->lineEdit()] { edit->setFocus(); });
    }

private:
    // The same characters in the same case; nothing trimmed.
    bool matches() const { return m_field->text() == m_phrase; }

    // Copied from the challenge; matches() compares the input with this text, and the label above
    // the field shows the same text.
    QString m_phrase;
    // Called anew for each try, so every attempt gets its own task.
    SubmitFunction<QString> m_submit;
    DialogSubmission *m_submission;
    TextField *m_field;
    OvrelButton *m_confirm;
};

// How the deletion request ended: accepted, or refused with a challenge that cannot be used again.
struct DeletionOutcome
{
    // Set once the service has answered the request; deleteAccount() goes on to the closing notice
    // only when it holds a value.
    std::optional<AccountDeletionRequest> accepted;
    // The message of the refusal, shown in a snack bar after the dialog has closed. At most one of
    // the two fields is set, and both stay empty after a cancelled dialog.
    std::optional<QString> challengeRefused;
};

// Sends the typed phrase. None closes the dialog: the request was accepted, or the service refused
// the challenge itself (a new one is needed). Any other failure answers its message, and the dialog
// stays open with the typed text for another try.
QCoro::Task<std::optional<QString>> requestDeletion(AccountSecurityRepository *repository,
                                                    AccountDeletionChallenge challenge, QString typed,
                                                    std::shared_ptr<DeletionOutcome> outcome)
{
    // The parameters are taken by value, so the coroutine keeps its own challenge, text and share
    // of the outcome while suspended. The repository is a plain pointer and has to outlive the
    // request.
    try {
        auto requesting = repository->createDeletionRequest({challenge, typed});
        outcome->accepted = co_await std::move(requesting);
    } catch (const AccountSecurityException &failure) {
        const std::optional<int> status = failure.statusCode();
        // A failure without a status code compares unequal to both numbers and takes the path
        // below. For example, 422 stores the message and closes the dialog, while 500 returns the
        // message and leaves the dialog open.
        if (status == 400 || status == 422) {
            outcome->challengeRefused = failure.message();
            // Returns the same empty value as a success; the caller tells the two apart by looking
            // at the outcome.
            co_return std::nullopt;
        }
        co_return failure.message();
    } catch (...) {
        co_return caughtAccountFailureText("deletion not sent");
    }
    co_return std::nullopt;
}

// Builds the notice shown after an accepted request, with the date by which the backups expire.
// Its one button finishes the dialog, which lets deleteAccount() go on to the sign-out.
QWidget *acceptedDialog(const AccountDeletionRequest &request)
{
    auto *dialog = new AccountDialog(QStringLiteral("注销请求已受理"));
    dialog->setObjectName(QStringLiteral("deletion-accepted-dialog"));
    dialog->content()->addWidget(makeLabel(
        QStringLiteral("账号数据已停止访问，所有设备均已退出。备份最迟于 ") +
            keptOnOneLine(formatLongDate(request.backupExpiryDeadline)) + QStringLiteral(" 到期清理。"),
        TextRole::bodyMedium, Tone::normal, dialog->contentParent()));
    auto *back = new OvrelButton(ButtonKind::filled, QStringLiteral("返回登录"));
    back->setObjectName(QStringLiteral("deletion-accepted-button"));
    dialog->addButton(back);
    // The value only ends the dialog; deleteAccount() awaits the result without reading it.
    QObject::connect(back, &QPushButton::clicked, dialog, [dialog] { dialog->finishWith(true); });
    return dialog;
}

// Options for the two deletion dialogs, which are meant to end through their own buttons: a
// half-sent confirmation or an unread notice should not vanish by a stray click.
ModalOptions undismissible(int maxWidth)
{
    ModalOptions options;
    options.maxWidth = maxWidth;
    options.dismissible = false;
    return options;
}

} // namespace

DataPrivacyPage::DataPrivacyPage(AccountSecurityRepository *repository,
                                 std::function<QCoro::Task<void>()> onAccountDeleted, Navigator *navigator,
                                 DelayFunction pause, QWidget *parent)
    : QWidget(parent), m_repository(repository), m_onAccountDeleted(std::move(onAccountDeleted)),
      m_navigator(navigator), m_pause(pause ? std::move(pause) : realDelay())
{
    setSurface(this, "page");
    const PageScaffold scaffold = buildPageScaffold(
        this, accountPageScaffold(QStringLiteral("数据与隐私"), QStringLiteral("data-privacy-back-button")));
    connect(scaffold.bar.back, &QAbstractButton::clicked, this, [this] {
        // The navigator may be null; the back button then does nothing.
        if (m_navigator)
            m_navigator->pop();
    });
    m_scroll = scaffold.scroll;

    auto *column = new QVBoxLayout(scaffold.column);
    column->setContentsMargins(accountColumnMargins);
    column->setSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("导出账号数据"), TextRole::titleLarge));
    column->addWidget(makeLabel(QStringLiteral("生成 JSON ZIP，包含账号、人设、会话和设置。API "
                                               "Key、令牌、内部风控信号与对象存储路径不会进入导出文件。"),
                                TextRole::bodyMedium, Tone::muted));
    // The holder keeps the panel's place in the column, so rebuildPanel() can exchange the panel
    // without knowing what stands above or below it.
    auto *panelHolder = new QWidget;
    m_panelLayout = new QVBoxLayout(panelHolder);
    m_panelLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(panelHolder);
    column->addSpacing(12);
    column->addWidget(new Divider(Qt::Horizontal, Divider::Tone::outlineVariant));
    column->addSpacing(12);
    column->addWidget(makeLabel(QStringLiteral("注销账号"), TextRole::titleLarge, Tone::error));
    column->addWidget(
        makeLabel(QStringLiteral("注销后，账号会立即停止访问，所有设备退出，聊天、人格、附件与表情等数据"
                                 "进入清理流程。此操作不能撤销。"),
                  TextRole::bodyMedium));
    // The label, the border, the icon and the ring while busy all in the error colour.
    m_deleteButton = new WorkingButton(QStringLiteral("申请注销账号"), QStringLiteral("申请注销账号"),
                                       account_glyph::deleteAccount, nullptr, ButtonKind::outlined);
    m_deleteButton->setObjectName(QStringLiteral("delete-account-button"));
    m_deleteButton->setGlyphColor(&OvrelColorScheme::error);
    setThemedStyleSheet(m_deleteButton, [](const OvrelTheme &theme) {
        // Both %1 markers are replaced by the single arg() call, so text and border get the same
        // colour. The function takes the theme as a parameter instead of capturing a colour that
        // would go stale.
        return QStringLiteral("QPushButton#delete-account-button { color: %1; border-color: %1; }")
            .arg(theme.colors().error.name());
    });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { fireAndForget(deleteAccount()); });
    column->addWidget(m_deleteButton, 0, Qt::AlignLeft);

    m_snackBars = new SnackBarHost(this);
    // Builds the first panel, still without a job. It needs m_panelLayout, so it comes after the
    // holder has been set up.
    rebuildPanel();
}

void DataPrivacyPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // m_panel is a QPointer and may be null; the focus is then requested without a preferred
    // widget.
    focusShownPage(this, m_panel ? firstTabStop(m_panel) : nullptr);
}

QString DataPrivacyPage::progressLabel(const ExportSaveProgress &progress)
{
    // Divides by 1024 twice and keeps one decimal: 1572864 bytes become "1.5".
    const auto megabytes = [](qint64 bytes) {
        return QString::number(double(bytes) / (1024.0 * 1024.0), 'f', 1);
    };
    QString label = QStringLiteral("已保存 ") + megabytes(progress.savedBytes);
    // The unit is added once at the end. With 1572864 of 3145728 bytes the result is "已保存 1.5 /
    // 3.0 MB", and without a total it is "已保存 1.5 MB".
    if (progress.totalBytes)
        label += QStringLiteral(" / ") + megabytes(*progress.totalBytes);
    return label + QStringLiteral(" MB");
}

void DataPrivacyPage::showDownloadProgress(const ExportSaveProgress &progress)
{
    // A report that arrives after the download has ended is dropped, so it cannot leave old
    // numbers behind.
    if (!m_downloadingExport)
        return;
    // Kept as well as shown, so that a panel rebuilt during the download starts from the latest
    // numbers.
    m_downloadProgress = progress;
    // Only the line changes: the panel is not built again for each chunk.
    const QString label = progressLabel(progress);
    // The label is null when its panel has been deleted. Comparing first skips updates that change
    // nothing visible, since many chunks round to the same tenth of a megabyte.
    if (m_progressLabel && m_progressLabel->text() != label)
        m_progressLabel->setText(label);
}

QString DataPrivacyPage::statusLabel(const std::optional<AccountExportJob> &job)
{
    return QStringLiteral("真实状态：") + (job ? statusText(job->status) : QStringLiteral("正在创建"));
}

// Brings the button in line with m_deletingAccount. The button stands outside the export panel, so
// rebuildPanel() does not refresh it and each change of the flag needs this call.
void DataPrivacyPage::updateDeleteButton()
{
    m_deleteButton->setWorking(m_deletingAccount);
    m_deleteButton->setEnabled(!m_deletingAccount);
}

// Replaces the whole export panel with one built from the current members. Callers change the
// members first and then call this; nothing in the old panel is updated in place.
void DataPrivacyPage::rebuildPanel()
{
    // The focused control of the panel that leaves comes back by its key, so the focus never falls
    // to the back button.
    QWidget *focused = window()->focusWidget();
    // Recorded before the old panel is hidden, because Qt moves the focus away from a widget that
    // gets hidden.
    const bool focusInPanel = focused && m_panel && m_panel->isAncestorOf(focused);
    const QString focusedKey = focusInPanel ? focused->objectName() : QString();
    if (m_panel) {
        m_panel->hide();
        // Deleted later rather than at once: a click on a button in this panel starts a coroutine
        // that reaches this line while the button is still emitting its signal.
        m_panel->deleteLater();
    }
    auto *panel = new FramedBox;
    panel->setObjectName(QStringLiteral("export-panel"));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    if (m_job || m_creatingExport) {
        auto *line = new QWidget(panel);
        makeLiveText(line);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The ring needs both a running flow and an unfinished job. If an earlier job has
        // succeeded and a new one is being requested, the success icon stays until the new job
        // arrives. A job still running when polling has ended gets the neutral icon.
        if (m_creatingExport && (!m_job || inProgress(*m_job))) {
            auto *ring = new ProgressRing(16, 2, line);
            ring->setObjectName(QStringLiteral("export-status-progress"));
            row->addWidget(ring);
        } else {
            const bool succeeded = m_job && m_job->status == AccountExportStatus::succeeded;
            auto *icon =
                new GlyphIcon(succeeded ? account_glyph::succeeded : account_glyph::otherStatus, 18, line);
            icon->setObjectName(QStringLiteral("export-status-icon"));
            icon->setColorRole(succeeded ? QPalette::Highlight : QPalette::PlaceholderText);
            row->addWidget(icon);
        }
        QLabel *status = makeLabel(statusLabel(m_job), TextRole::bodyLarge, Tone::normal, line);
        status->setObjectName(QStringLiteral("export-status-line"));
        row->addWidget(status, 1);
        // Made anew with the panel: read out only when the status changed.
        if (status->text() == std::exchange(m_announcedExportStatus, status->text()))
            keepLiveTextQuiet(line);
        // The exchange above has stored the new text already. Two polls that both find "正在整理"
        // therefore stay quiet, and a change to "可以下载" is read out.
        announceLiveText(line, status->text());
        column->addWidget(line);
    } else {
        QLabel *none =
            makeLabel(QStringLiteral("尚未创建导出任务。"), TextRole::bodyMedium, Tone::muted, panel);
        none->setObjectName(QStringLiteral("export-status-line"));
        column->addWidget(none);
    }
    if (m_job)
        column->addWidget(makeLabel(QStringLiteral("文件有效期至 ") + formatMonthDayTime(m_job->expiresAt),
                                    TextRole::bodySmall, Tone::muted, panel));
    if (m_exportError) {
        QLabel *error = makeLabel(*m_exportError, TextRole::bodyMedium, Tone::error, panel);
        error->setObjectName(QStringLiteral("export-error"));
        column->addWidget(error);
    }
    if (m_downloadingExport) {
        // Empty until the first progress report; showDownloadProgress() then writes into this
        // label directly.
        m_progressLabel = makeLabel(m_downloadProgress ? progressLabel(*m_downloadProgress) : QString(),
                                    TextRole::bodySmall, Tone::muted, panel);
        m_progressLabel->setObjectName(QStringLiteral("export-download-progress"));
        column->addWidget(m_progressLabel);
    }
    // A receipt exists only after a finished download, and both export flows clear it when they
    // start, so an old path never stands beside a new attempt.
    if (m_receipt) {
        QLabel *saved = makeLabel(m_receipt->message, TextRole::bodyMedium, Tone::normal, panel);
        saved->setObjectName(QStringLiteral("export-saved-message"));
        column->addWidget(saved);
        QLabel *path = makeLabel(m_receipt->path, TextRole::bodySmall, Tone::muted, panel);
        path->setObjectName(QStringLiteral("export-saved-path"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(path);
    }

    auto *buttons = new QWidget(panel);
    auto *row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 4, 0, 0);
    row->setSpacing(8);
    auto *create = new OvrelButton(ButtonKind::outlined,
                                   m_job ? QStringLiteral("重新创建") : QStringLiteral("创建导出"), buttons);
    create->setObjectName(QStringLiteral("create-export-button"));
    create->setGlyph(account_glyph::exportFile);
    // A new export cannot be started during a download, since it would replace the job the
    // download belongs to.
    create->setEnabled(!m_creatingExport && !m_downloadingExport);
    connect(create, &QPushButton::clicked, this, [this] { fireAndForget(createExport()); });
    row->addWidget(create);
    // Offered for a succeeded job alone, the same condition that downloadExport() tests again when
    // it starts.
    if (m_job && m_job->status == AccountExportStatus::succeeded) {
        auto *download = new OvrelButton(ButtonKind::filled, QStringLiteral("下载 ZIP"), buttons);
        download->setObjectName(QStringLiteral("download-export-button"));
        download->setGlyph(account_glyph::download);
        download->setBusy(m_downloadingExport);
        connect(download, &QPushButton::clicked, this, [this] { fireAndForget(downloadExport()); });
        row->addWidget(download);
    }
    row->addStretch(1);
    column->addWidget(buttons);

    m_panel = panel;
    // The old panel is still in the layout until its deferred deletion, so the new one is put in
    // front of it.
    m_panelLayout->insertWidget(0, panel);
    if (focusInPanel) {
        QWidget *again = focusedKey.isEmpty() ? nullptr : panel->findChild<QWidget *>(focusedKey);
        // The same control may be missing or disabled now. After a click on the create button, for
        // instance, it is found but disabled, so the first tab stop of the panel takes over, or
        // the scroll area if there is none.
        if (!again || !again->isEnabled())
            again = firstTabStop(panel);
        (again ? again : m_scroll)->setFocus(Qt::OtherFocusReason);
    }
}

// Creates an export and follows it until it leaves the queued and running states or maxPolls
// queries are used up. m_job is not cleared at the start, so an earlier export survives a failed
// creation.
QCoro::Task<void> DataPrivacyPage::createExport()
{
    QPointer<DataPrivacyPage> self(this);
    m_creatingExport = true;
    m_exportError.reset();
    m_receipt.reset();
    rebuildPanel();
    try {
        auto creating = m_repository->createExport();
        AccountExportJob created = co_await std::move(creating);
        if (!self)
            co_return;
        m_job = created;
        rebuildPanel();
        // The status is tested before waiting, so a job that is finished at creation is never
        // queried. With a pause of 1 second and 120 queries the pauses add up to two minutes;
        // after that the last known status stays, without an error.
        for (int query = 0; query < maxPolls; ++query) {
            if (!inProgress(*m_job))
                break;
            auto waiting = m_pause(std::chrono::duration_cast<std::chrono::milliseconds>(pollInterval));
            co_await std::move(waiting);
            // Tested after every suspension, because the page can be closed during the pause as
            // well as during the query.
            if (!self)
                co_return;
            auto reading = m_repository->getExport(m_job->id);
            AccountExportJob latest = co_await std::move(reading);
            if (!self)
                co_return;
            m_job = latest;
            rebuildPanel();
        }
    } catch (...) {
        // Taken before the page is tested, so the failure is still handled by this call when the
        // page has gone.
        const QString failureText = caughtAccountFailureText("export not followed");
        if (!self)
            co_return;
        m_exportError = failureText;
    }
    // Success, used-up polls and failures all meet here. A failed query keeps the last known job
    // and adds the error below it.
    m_creatingExport = false;
    rebuildPanel();
}

QCoro::Task<void> DataPrivacyPage::downloadExport()
{
    // Guards the dereference of *m_job further down, whatever the caller's button showed.
    if (!m_job || m_job->status != AccountExportStatus::succeeded)
        co_return;
    QPointer<DataPrivacyPage> self(this);
    m_downloadingExport = true;
    m_exportError.reset();
    m_receipt.reset();
    m_downloadProgress.reset();
    rebuildPanel();
    // Captures the QPointer instead of the page, so a chunk reported after the page has closed is
    // ignored.
    ExportSaveProgressFunction progress = [self](const ExportSaveProgress &saved) {
        if (self)
            self->showDownloadProgress(saved);
    };
    try {
        auto downloading = m_repository->downloadExport(*m_job, std::move(progress));
        ExportSaveReceipt receipt = co_await std::move(downloading);
        if (!self)
            co_return;
        m_receipt = receipt;
    } catch (...) {
        const QString failureText = caughtAccountFailureText("export not downloaded");
        if (!self)
            co_return;
        m_exportError = failureText;
    }
    // Cleared before the rebuild, so the new panel drops the progress line and shows the receipt
    // or the error instead.
    m_downloadingExport = false;
    rebuildPanel();
}

// Asks for a challenge, has the phrase typed and sent, shows the acceptance and then runs
// m_onAccountDeleted. m_deletingAccount stays set across all these steps; the exits before
// acceptance clear it if the page still exists.
QCoro::Task<void> DataPrivacyPage::deleteAccount()
{
    QPointer<DataPrivacyPage> self(this);
    m_deletingAccount = true;
    updateDeleteButton();
    std::optional<AccountDeletionRequest> accepted;
    try {
        auto challenging = m_repository->createDeletionChallenge();
        const AccountDeletionChallenge challenge = co_await std::move(challenging);
        if (!self)
            co_return;
        // Shared by this coroutine and the submit function inside the dialog, since the dialog's
        // own answer carries the typed text but not what the service replied.
        auto sent = std::make_shared<DeletionOutcome>();
        AccountSecurityRepository *repository = m_repository;
        // Captures the repository rather than the page, so sending does not depend on the page's
        // lifetime. requestDeletion() copies what it is given, so its task does not refer back to
        // this lambda.
        SubmitFunction<QString> submit = [repository, challenge, sent](QString typed) {
            return requestDeletion(repository, challenge, std::move(typed), sent);
        };
        QCoro::Task<std::optional<QString>> asking = showModalFor<QString>(
            this, new DeletionConfirmationDialog(challenge, std::move(submit)), undismissible(480));
        const std::optional<QString> typed = co_await std::move(asking);
        if (!self)
            co_return;
        // No text means the dialog was cancelled. Text without an accepted request means the
        // challenge was refused, and that message is shown here because the dialog has already
        // closed.
        if (!typed || !sent->accepted) {
            m_deletingAccount = false;
            updateDeleteButton();
            if (typed && sent->challengeRefused)
                m_snackBars->showMessage(*sent->challengeRefused, SnackBarMode::queue);
            co_return;
        }
        // Copied out of the try block, where the shared outcome ends its life.
        accepted = sent->accepted;
    } catch (...) {
        const QString failureText = caughtAccountFailureText("deletion not requested");
        if (!self)
            co_return;
        m_deletingAccount = false;
        updateDeleteButton();
        m_snackBars->showMessage(failureText, SnackBarMode::queue);
        co_return;
    }

    QCoro::Task<std::optional<std::any>> telling =
        showModal(this, acceptedDialog(*accepted), undismissible(440));
    co_await std::move(telling);
    if (!self || !m_onAccountDeleted)
        co_return;
    // The service has deleted the account; the page stays busy until the sign-out replaces it.
    try {
        auto signingOut = m_onAccountDeleted();
        co_await std::move(signingOut);
    } catch (...) {
        if (!self)
            co_return;
        // Only the local sign-out has failed; the deletion itself was accepted. The button is
        // released and the message says so.
        m_deletingAccount = false;
        updateDeleteButton();
        m_snackBars->showMessage(QStringLiteral("账号已注销，但本机未能退出登录，请重新启动应用。"),
                                 SnackBarMode::queue);
    }
}

} // namespace ovrel

#include "moc_data_privacy_page.cpp"
