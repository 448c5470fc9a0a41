#include "DesktopPushButton.h"

#include "KeyPlace.h"

#include <QtGui/QKeyEvent>
#include <QtGui/QKeySequence>
#include <QtGui/QMouseEvent>

DesktopPushButton::DesktopPushButton(const QString& text, QWidget* parent)
    : QPushButton(text, parent)
{
    parent->window()->installEventFilter(this);
}

bool DesktopPushButton::eventFilter(QObject* watched, QEvent* event)
{
    // Only keys that Qt matched to no shortcut arrive here: with a Latin letter at hand it
    // pressed the button itself.
    if (event->type() == QEvent::KeyPress && isVisible() && isEnabled()
        && pressedByPlace(*static_cast<QKeyEvent*>(event))) {
        animateClick();
        return true;
    }
    return QPushButton::eventFilter(watched, event);
}

// Under a layout of another script alone, as after `setxkbmap ru`, no key gives a Latin letter
// and Qt matches no access key. There the key that a US layout has the letter on stands for it,
// but only where it gives a letter: Dvorak's and AZERTY's users keep their own layout's E, and
// Alt with a punctuation key is not Alt+E.
bool DesktopPushButton::pressedByPlace(const QKeyEvent& key) const
{
    if (key.modifiers() != Qt::AltModifier) {
        return false;
    }
    const auto given = static_cast<char32_t>(key.key());
    if (given > 0x10FFFF || !QChar::isLetter(given)
        || QChar::script(given) == QChar::Script_Latin) {
        return false;
    }
    const QKeySequence access = QKeySequence::mnemonic(text());
    const auto letter = kvarnel::usLetterAt(key.nativeScanCode());
    return access.count() == 1 && letter && access[0].key() == static_cast<Qt::Key>(*letter);
}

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
