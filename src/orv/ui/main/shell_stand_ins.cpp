#include "orv/ui/main/shell_stand_ins.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "orv/config/acount.h"

TopBarWidget::TopBarWidget(QWidget* parent) : QWidget(parent) {
    QHBoxLayout* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch(1);
    QToolButton* logout = new QToolButton(this);
    logout->setObjectName(QStringLiteral("logoutBtn"));
    logout->setText(QStringLiteral("退出登录"));
    layout->addWidget(logout);
    QObject::connect(logout, &QToolButton::clicked, this, [this]() { emit onLogout(ACOUNT_LOGIN_LOGOUT); });
}
