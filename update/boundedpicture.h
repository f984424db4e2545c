#ifndef NOLU_BOUNDEDPICTURE_H
#define NOLU_BOUNDEDPICTURE_H

#include <QImage>
#include <QSize>

class QByteArray;
class QIODevice;
class QString;

// Pictures come from the update server over plain HTTP. A few kilobytes of
// PNG can describe gigabytes of pixels, so the size is read from the header
// and checked before anything is decoded.
namespace BoundedPicture {

// pixels; a side beyond this is refused without decoding
constexpr int MaxSide = 2048;

// Decodes a PNG, GIF or JPEG picture no larger than MaxSide on either side,
// scaled down, keeping its proportions, to fit into shown; a smaller one
// keeps its size. Anything else, or a picture that does not decode, gives a
// null image. Other formats are refused because some of them, such as
// vector graphics, may name further files to load.
QImage read(QIODevice *device, const QSize &shown);
QImage fromData(const QByteArray &data, const QSize &shown);
QImage fromFile(const QString &path, const QSize &shown);

} // namespace BoundedPicture

#endif
