#pragma once

#include <QtWidgets/QPushButton>

// A push button as users of desktop programs expect one. Return and Enter press it as well as
// Space; Qt's own way, autoDefault, makes a focused button outside a dialog draw as the default
// button, which would change its designed look. It keeps the pointer from press to release:
// dragging off is how a user takes a click back, so those moves are never the window's. And its
// access key works under a keyboard layout of another script.
class DesktopPushButton final : public QPushButton {
public:
    // Takes its access key from anywhere in `parent`'s window, as Qt's own does.
    DesktopPushButton(const QString& text, QWidget* parent);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    bool pressedByPlace(const QKeyEvent& key) const;
};
