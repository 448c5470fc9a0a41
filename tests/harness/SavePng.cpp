/*
 * Copies a snapshot into a QImage and saves it as PNG.
 */
#include "Snapshot.h"

#include <QtGui/QImage>

namespace screen {

bool savePng(const Snapshot& shot, const std::string& path)
{
    QImage image(shot.width, shot.height, QImage::Format_RGB32);
    for (int y = 0; y < shot.height; ++y) {
        for (int x = 0; x < shot.width; ++x) {
            // Sets the unused top byte: 0x00112233 becomes 0xFF112233.
            image.setPixel(x, y, 0xFF000000u | shot.at(x, y));
        }
    }
    return image.save(QString::fromStdString(path), "PNG");
}

} // namespace screen
