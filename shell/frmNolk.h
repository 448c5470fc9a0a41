#pragma once

#include "Canvas.h"
#include "DesktopPushButton.h"
#include "QtBrushPort.h"

#include <QtWidgets/QWidget>

// The program's one window: its client area is the canvas, with the Exit button on it.
class frmNolk final : public QWidget {
public:
    frmNolk();
    frmNolk(const frmNolk&) = delete;
    frmNolk& operator=(const frmNolk&) = delete;

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void cmdExit_Click();

    DesktopPushButton cmdExit;
    kvarnel::Canvas canvas_{*this};
    kvarnel::QtBrushPort port_{canvas_};
};
