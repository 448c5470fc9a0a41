#pragma once

#include <QtWidgets/QPushButton>

// A push button as users of desktop programs expect one. Return and Enter press it as well as
// Space; Qt's own way, autoDefault, makes a focused button outside a dialog draw as the default
// button, which would change its designed look. And it keeps the pointer from press to release:
// dragging off is how a user takes a click back, so those moves are never the window's.
class DesktopPushButton final : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
};
