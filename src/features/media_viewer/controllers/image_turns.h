#pragma once

#include <QByteArray>

namespace tamrix {

// The edit mode's turn of a picture: the first frame decoded (an animated picture becomes a still),
// turned clockwise by whole quarters without scaling or cropping, encoded as PNG.
class ImageTurns {
public:
  ImageTurns() = delete;

  // `quarterTurns` of any sign, taken modulo 4. Throws an `AppException` "Не удалось повернуть
  // изображение" when the bytes are no picture or no PNG comes out.
  static QByteArray rotateToPng(const QByteArray& bytes, int quarterTurns);
};

}  // namespace tamrix
