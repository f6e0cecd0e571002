#pragma once
// QrCode: a text as a QR code (through libqrencode), as its grid of modules and as a
// picture to show. The remote control dialog shows the remote page's address this way
// so that a phone's camera opens it.
//
// A value type. Thread-safety: reentrant.

#include <QByteArray>
#include <QImage>
#include <vector>

class QrCode {
 public:
  // The code of `text` (8-bit bytes, error correction level M); an empty code (size
  // 0) when the text does not fit in one.
  static QrCode encode(const QByteArray& text);

  int size() const { return width; }  // modules on a side
  bool dark(int x, int y) const { return modules[std::size_t(y * width + x)]; }
  // Black modules of `scale` pixels on white, with the `margin` modules of white
  // around them that a reader needs.
  QImage image(int scale, int margin = 4) const;

 private:
  int width = 0;
  std::vector<bool> modules;
};
