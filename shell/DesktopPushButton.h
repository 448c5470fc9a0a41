#pragma once

#include <QtWidgets/QPushButton>

// A push button that Return and Enter press as well as Space, as users of desktop programs
// expect. Qt's own way, autoDefault, makes a focused button outside a dialog draw as the
// default button, which would change its designed look.
class DesktopPushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};
