#include "DesktopPushButton.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>

void DesktopPushButton::keyPressEvent(QKeyEvent* event)
{
    // As an autoDefault button takes them: on the press, whatever the modifiers.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void DesktopPushButton::mouseMoveEvent(QMouseEvent* event)
{
    QPushButton::mouseMoveEvent(event);
    // The button sees moves only while a press that began on it lasts. Once the pointer is off
    // it, QAbstractButton ignores them, and they would go on to the window and paint.
    if (event->buttons().testFlag(Qt::LeftButton)) {
        event->accept();
    }
}
