#pragma once

#include "Canvas.h"
#include "DesktopPushButton.h"
#include "QtBrushPort.h"
#include "RepaintPacer.h"

#include <QtWidgets/QWidget>

// The program's one window: its client area is the canvas, with the Exit button on it.
class frmNolk final : public QWidget {
public:
    frmNolk();
    frmNolk(const frmNolk&) = delete;
    frmNolk& operator=(const frmNolk&) = delete;

    const kvarnel::Canvas& canvas() const { return canvas_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void cmdExit_Click();

    kvarnel::Canvas canvas_;
    kvarnel::RepaintPacer repaints_{*this};
    kvarnel::QtBrushPort port_{canvas_, repaints_};
    // Last, so that it is destroyed first: whatever Qt sends the window as the button goes (the
    // pointer's enter and leave, for one) still finds the canvas, the pacer and the port.
    DesktopPushButton cmdExit;
};
