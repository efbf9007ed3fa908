#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

namespace ovrel {

class AuthController;
class OvrelButton;
class ProgressRing;

// Shown while the stored session is restored, and when that check failed. It keeps no state of its
// own: what it shows follows the controller, and it re-renders on every notification.
class StartupPage : public QWidget
{
    Q_OBJECT

public:
    explicit StartupPage(AuthController *controller, QWidget *parent = nullptr);

private:
    void render();

    QPointer<AuthController> m_controller;
    QLabel *m_title;
    QLabel *m_message;
    ProgressRing *m_ring;
    OvrelButton *m_retry;
    OvrelButton *m_login;
};

} // namespace ovrel
