#include "widgets/accessibility.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QLabel>
#include <QWidget>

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

QAccessibleInterface *kitAccessible(const QString &, QObject *object)
{
    auto *widget = qobject_cast<QWidget *>(object);
    if (!widget)
        return nullptr;
    const QVariant role = widget->property(roleKey);
    if (!role.isValid())
        return nullptr;
    return new KitAccessible(widget, static_cast<QAccessible::Role>(role.toInt()));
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
