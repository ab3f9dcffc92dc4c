// The one picture of the road's page, served by both of its sites: small, and plainly visible
// on screen when it shows.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QPainter>

namespace quorvel::test {

inline QByteArray roadPhoto()
{
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0x99));
    QPainter painter(&image);
    painter.fillRect(12, 12, 40, 40, QColor(0xf0, 0xc0, 0x30));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace quorvel::test
