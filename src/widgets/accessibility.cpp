#include "widgets/accessibility.h"

#include "widgets/modal_host.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>
#include <memory>

namespace ovrel {
namespace {

constexpr const char *roleKey = "ovrelAccessibleRole";
constexpr const char *selectedKey = "ovrelAccessibleSelected";
constexpr const char *quietKey = "ovrelLiveTextQuiet";
constexpr const char *checkedKey = "ovrelAccessibleChecked";

class KitAccessible final : public QAccessibleWidget
{
public:
    KitAccessible(QWidget *widget, QAccessible::Role role) : QAccessibleWidget(widget, role)
    {
        if (qobject_cast<QAbstractButton *>(widget))
            addControllingSignal(QStringLiteral("clicked(bool)"));
    }

    // Read each time: a quiet live text turns into a notification when its text changes.
    QAccessible::Role role() const override
    {
        const auto role = static_cast<QAccessible::Role>(widget()->property(roleKey).toInt());
        if (role == QAccessible::Notification && widget()->property(quietKey).toBool())
            return QAccessible::StaticText;
        return role;
    }

    QString text(QAccessible::Text kind) const override
    {
        QString value = QAccessibleWidget::text(kind);
        if (kind != QAccessible::Name || !value.isEmpty())
            return value;
        if (auto *label = qobject_cast<QLabel *>(widget()))
            return label->text();
        if (auto *button = qobject_cast<QAbstractButton *>(widget()))
            return button->text();
        return value;
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        const QVariant selected = widget()->property(selectedKey);
        if (selected.isValid()) {
            state.selectable = true;
            state.selected = selected.toBool();
        }
        if (QAbstractButton *button = this->button(); button && button->isCheckable()) {
            state.checkable = true;
            state.checked = button->isChecked();
        }
        if (const QVariant checked = widget()->property(checkedKey); checked.isValid()) {
            state.checkable = true;
            state.checked = checked.toBool();
        }
        // An in-window dialog blocks the page behind it: screen readers keep to it.
        if (role() == QAccessible::Dialog)
            state.modal = true;
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        if (QAbstractButton *button = this->button(); button && button->isEnabled())
            names.prepend(button->isCheckable() && !button->isChecked() ? toggleAction() : pressAction());
        else if (activates() && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &name) override
    {
        const bool press = name == pressAction() || name == toggleAction();
        if (QAbstractButton *button = this->button(); press && button && button->isEnabled()) {
            button->click();
            return;
        }
        if (press && activates() && widget()->isEnabled()) {
            QMetaObject::invokeMethod(widget(), "activate");
            return;
        }
        QAccessibleWidget::doAction(name);
    }

    QStringList keyBindingsForAction(const QString &name) const override
    {
        if ((button() || activates()) && (name == pressAction() || name == toggleAction()))
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(name);
    }

private:
    QAbstractButton *button() const { return qobject_cast<QAbstractButton *>(widget()); }
    // A control that is not a button (a card) is pressed through its activate() slot.
    bool activates() const { return widget()->metaObject()->indexOfMethod("activate()") >= 0; }
};

constexpr const char *dialogsOnlyKey = "ovrelScreenReadersInDialogs";

// A window whose accessible children are only its open in-window dialogs while there are any.
class DialogAwareWindow final : public QAccessibleWidget
{
public:
    explicit DialogAwareWindow(QWidget *window) : QAccessibleWidget(window, QAccessible::Window) {}

    int childCount() const override
    {
        const QList<ModalOverlay *> dialogs = openDialogs();
        return dialogs.isEmpty() ? QAccessibleWidget::childCount() : static_cast<int>(dialogs.size());
    }
    QAccessibleInterface *child(int index) const override
    {
        const QList<ModalOverlay *> dialogs = openDialogs();
        if (dialogs.isEmpty())
            return QAccessibleWidget::child(index);
        if (index < 0 || index >= dialogs.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(dialogs[index]);
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const QList<ModalOverlay *> dialogs = openDialogs();
        if (dialogs.isEmpty())
            return QAccessibleWidget::indexOfChild(child);
        return child ? static_cast<int>(dialogs.indexOf(qobject_cast<ModalOverlay *>(child->object()))) : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (ModalOverlay *dialog : openDialogs())
            if (dialog->geometry().contains(widget()->mapFromGlobal(QPoint(x, y))))
                return QAccessible::queryAccessibleInterface(dialog);
        return QAccessibleWidget::childAt(x, y);
    }

private:
    QList<ModalOverlay *> openDialogs() const
    {
        QList<ModalOverlay *> open;
        for (ModalOverlay *overlay : widget()->findChildren<ModalOverlay *>(Qt::FindDirectChildrenOnly))
            if (overlay->isVisible() && !overlay->isFinished())
                open.append(overlay);
        return open;
    }
};

QAccessibleInterface *kitAccessible(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    if (widget->property(dialogsOnlyKey).toBool())
        return new DialogAwareWindow(widget);
    const QVariant role = widget->property(roleKey);
    if (!role.isValid())
        return nullptr;
    return new KitAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
}

bool hidesItsText(const QObject *object)
{
    const auto *field = qobject_cast<const QLineEdit *>(object);
    return field && field->echoMode() != QLineEdit::Normal;
}

QString masked(const QString &text)
{
    return QString(text.size(), QChar(0x2022));
}

// The same event with each character a "•"; none for an event that shows no typed text.
std::unique_ptr<QAccessibleEvent> maskedEvent(QAccessibleEvent *event)
{
    if (!hidesItsText(event->object()))
        return nullptr;
    QObject *object = event->object();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto *insert = static_cast<QAccessibleTextInsertEvent *>(event);
        auto copy = std::make_unique<QAccessibleTextInsertEvent>(object, insert->changePosition(),
                                                                 masked(insert->textInserted()));
        copy->setCursorPosition(insert->cursorPosition());
        return copy;
    }
    case QAccessible::TextRemoved: {
        auto *remove = static_cast<QAccessibleTextRemoveEvent *>(event);
        auto copy = std::make_unique<QAccessibleTextRemoveEvent>(object, remove->changePosition(),
                                                                 masked(remove->textRemoved()));
        copy->setCursorPosition(remove->cursorPosition());
        return copy;
    }
    case QAccessible::TextUpdated: {
        auto *update = static_cast<QAccessibleTextUpdateEvent *>(event);
        auto copy = std::make_unique<QAccessibleTextUpdateEvent>(
            object, update->changePosition(), masked(update->textRemoved()), masked(update->textInserted()));
        copy->setCursorPosition(update->cursorPosition());
        return copy;
    }
    case QAccessible::ValueChanged: {
        auto *value = static_cast<QAccessibleValueChangeEvent *>(event);
        return std::make_unique<QAccessibleValueChangeEvent>(object, masked(value->value().toString()));
    }
    default:
        return nullptr;
    }
}

QAccessible::UpdateHandler forwardedHandler = nullptr;

void maskingHandler(QAccessibleEvent *event)
{
    const std::unique_ptr<QAccessibleEvent> copy = maskedEvent(event);
    QAccessibleEvent *sent = copy ? copy.get() : event;
    if (forwardedHandler) {
        forwardedHandler(sent);
        return;
    }
    // No handler before this one: the platform's bridge, which Qt calls while none is installed.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(sent);
    QAccessible::installUpdateHandler(maskingHandler);
}

void installKitFactory()
{
    static const bool installed = [] {
        QAccessible::installFactory(kitAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace

void maskPasswordTextEvents()
{
    static const bool installed = [] {
        forwardedHandler = QAccessible::installUpdateHandler(maskingHandler);
        return true;
    }();
    Q_UNUSED(installed);
}

void keepScreenReadersInDialogs(QWidget *window)
{
    installKitFactory();
    window->setProperty(dialogsOnlyKey, true);
}

void setAccessibleRole(QWidget *widget, QAccessible::Role role)
{
    installKitFactory();
    widget->setProperty(roleKey, static_cast<int>(role));
}

void setAccessibleSelected(QWidget *widget, bool selected)
{
    const QVariant before = widget->property(selectedKey);
    if (before.isValid() && before.toBool() == selected)
        return;
    widget->setProperty(selectedKey, selected);
    if (!before.isValid())
        return;
    QAccessibleEvent event(widget, QAccessible::Selection);
    QAccessible::updateAccessibility(&event);
}

void setAccessibleChecked(QWidget *widget, bool checked)
{
    const QVariant before = widget->property(checkedKey);
    if (before.isValid() && before.toBool() == checked)
        return;
    widget->setProperty(checkedKey, checked);
    if (!before.isValid())
        return;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void makeLiveText(QWidget *widget)
{
    setAccessibleRole(widget, QAccessible::Notification);
}

void keepLiveTextQuiet(QWidget *widget)
{
    widget->setProperty(quietKey, true);
}

void announceLiveText(QWidget *widget, const QString &text, LiveRepeat repeat)
{
    const bool changed = widget->accessibleName() != text;
    if (changed) {
        // Its first words are what it was made quiet for; only words after those are news.
        if (!widget->accessibleName().isEmpty())
            widget->setProperty(quietKey, QVariant());
        widget->setAccessibleName(text);
    }
    if (text.isEmpty() || !widget->isVisible() || (!changed && repeat == LiveRepeat::ifChanged))
        return;
    // Hidden, then shown: clients see the showing state change, and read the notification again.
    QAccessibleEvent hidden(widget, QAccessible::ObjectHide);
    QAccessible::updateAccessibility(&hidden);
    QAccessibleEvent shown(widget, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
}

} // namespace ovrel
