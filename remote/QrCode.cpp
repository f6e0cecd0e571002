/*
 * Turns bytes into a QR grid through libqrencode and paints the grid as an image; encode fills the
 * grid that dark and image read.
 */
#include "remote/QrCode.h"

#include <qrencode.h>

#include <QPainter>

QrCode QrCode::encode(const QByteArray& text) {
  QrCode code;
  QRcode* made = QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M);
  if (made == nullptr) return code;
  code.width = made->width;
  code.modules.resize(std::size_t(made->width) * std::size_t(made->width));
  // libqrencode keeps other flags in the higher bits of each byte; only the lowest bit says dark.
  for (std::size_t i = 0; i < code.modules.size(); ++i) code.modules[i] = (made->data[i] & 1) != 0;
  QRcode_free(made);
  return code;
}

QImage QrCode::image(int scale, int margin) const {
  // Example: width 25, margin 4, scale 3 gives (25 + 8) * 3 = 99 pixels a side.
  const int side = (width + 2 * margin) * scale;
  QImage picture(side, side, QImage::Format_RGB32);
  picture.fill(Qt::white);
  QPainter painter(&picture);
  for (int y = 0; y < width; ++y) {
    for (int x = 0; x < width; ++x) {
      if (dark(x, y)) {
        painter.fillRect((x + margin) * scale, (y + margin) * scale, scale, scale, Qt::black);
      }
    }
  }
  return picture;
}
