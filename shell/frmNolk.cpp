#include "frmNolk.h"

#include "AppInfo.h"
#include "CircleBrush.h"
#include "ExitStatus.h"
#include "PointerArgs.h"
#include "Twips.h"

#include <QtCore/QCoreApplication>
#include <QtGui/QCloseEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>

using kvarnel::pixelsFromTwips;

namespace {

constexpr QRect designedGeometry(pixelsFromTwips(3225), pixelsFromTwips(1695),
                                 pixelsFromTwips(6030), pixelsFromTwips(5190));

} // namespace

// The canvas starts at the designed size, not at the size Qt gives a widget before that is set.
frmNolk::frmNolk()
    : canvas_(designedGeometry.size(), devicePixelRatioF(), palette().color(backgroundRole())),
      cmdExit(QStringLiteral("&Exit"), this)
{
    setObjectName(QStringLiteral("frmNolk"));
    setWindowTitle(QString::fromUtf8(kvarnelCaption));
    setGeometry(designedGeometry);
    // Every move over the window goes to Form_MouseMove, whatever the buttons; the brush alone
    // decides what paints.
    setMouseTracking(true);
    // Every pixel comes from the backing image, so Qt need neither clear nor repaint what a
    // resize leaves in place.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StaticContents);

    cmdExit.setObjectName(QStringLiteral("cmdExit"));
    // Absolute, never laid out again: the button stays put whatever the window's size.
    cmdExit.setGeometry(pixelsFromTwips(2520), pixelsFromTwips(4440), pixelsFromTwips(975),
                        pixelsFromTwips(495));
    cmdExit.setFocus();
    connect(&cmdExit, &QPushButton::clicked, this, &frmNolk::cmdExit_Click);
}

void frmNolk::cmdExit_Click()
{
    QCoreApplication::exit(exitStatus::exitPressed);
}

// Closing through the frame ends the program as Exit does, by the one way out: Qt's own close
// would destroy the window at once, while an X11 window manager still holds it.
void frmNolk::closeEvent(QCloseEvent* event)
{
    event->ignore();
    QCoreApplication::exit(exitStatus::windowClosed);
}

void frmNolk::mouseMoveEvent(QMouseEvent* event)
{
    const QPointF at = event->position();
    Form_MouseMove(port_, kvarnel::buttonMask(event->buttons()),
                   kvarnel::shiftMask(event->modifiers()), kvarnel::twipsFromPixels(at.x()),
                   kvarnel::twipsFromPixels(at.y()));
}

void frmNolk::paintEvent(QPaintEvent* event)
{
    // The pixel ratio can change when the window moves to another screen, with no resize.
    canvas_.fit(size(), devicePixelRatioF());
    QPainter painter(this);
    // Rect by rect: the bounding rectangle of a stroke's rings holds mostly unchanged pixels.
    for (const QRect& rect : event->region()) {
        canvas_.paint(painter, rect);
    }
}

void frmNolk::resizeEvent(QResizeEvent* event)
{
    canvas_.fit(size(), devicePixelRatioF());
    QWidget::resizeEvent(event);
}
