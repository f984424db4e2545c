#ifndef NOLU_TEST_TESTIMAGES_H
#define NOLU_TEST_TESTIMAGES_H

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QSize>

// A PNG of one colour, easy to find again on a screenshot.
inline QByteArray png(QSize size, const QColor &colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

#endif // NOLU_TEST_TESTIMAGES_H
