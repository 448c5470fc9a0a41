// The least a Qt program can show: one top-level window of the program's client size, painted in
// one flat colour, and nothing of the program's own code. What it shows wrong is Qt's.
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setFixedSize(402, 346);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(0x00, 0x80, 0x80));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    window.show();
    return app.exec();
}
