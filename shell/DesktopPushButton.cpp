#include "DesktopPushButton.h"

#include <QtGui/QKeyEvent>

void DesktopPushButton::keyPressEvent(QKeyEvent* event)
{
    // As an autoDefault button takes them: on the press, whatever the modifiers.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}
