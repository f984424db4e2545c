/*
 * Decodes an ad picture from memory or from a file through one check: the content must be PNG, GIF
 * or JPEG with a header size within MaxSide.
 */
#include "boundedpicture.h"

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImageReader>

namespace BoundedPicture {

QImage read(QIODevice *device, const QSize &shown)
{
    QImageReader reader(device);
    reader.setDecideFormatFromContent(true);
    const QByteArray format = reader.format();
    // The format is judged from the bytes, not from a file suffix.
    if (format != "png" && format != "gif" && format != "jpeg")
        return QImage();
    // A header that does not say its size is not decoded to find out.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > MaxSide || size.height() > MaxSide)
        return QImage();
    if (size.width() > shown.width() || size.height() > shown.height())
        reader.setScaledSize(size.scaled(shown, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

QImage fromData(const QByteArray &data, const QSize &shown)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    return read(&buffer, shown);
}

QImage fromFile(const QString &path, const QSize &shown)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QImage();
    return read(&file, shown);
}

} // namespace BoundedPicture
