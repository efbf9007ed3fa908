#pragma once

#include "features/auth/auth_models.h"

#include <QWidget>

namespace ovrel {

class Navigator;

// Who is signed in, and the way to the device management and data privacy pages. No state.
class AccountSecurityPage : public QWidget
{
    Q_OBJECT

public:
    AccountSecurityPage(AuthAccount account, Navigator *navigator, QWidget *parent = nullptr);

protected:
    // The first entry takes the focus rather than the back button.
    void showEvent(QShowEvent *event) override;

private:
    Navigator *m_navigator;
    QWidget *m_firstEntry = nullptr;
};

} // namespace ovrel
