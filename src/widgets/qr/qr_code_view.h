#pragma once

#include <QColor>
#include <QImage>
#include <QString>
#include <QWidget>

#include <vector>

namespace tamrix {

// A text drawn as a QR code: dark square modules and finder patterns on white, with a quiet
// zone, each module a whole number of device pixels so that cameras read it off a screen.
class QrCodeView : public QWidget {
  Q_OBJECT
public:
  // The modules of `text` (UTF-8, byte mode, error correction level L), row by row; empty when
  // the text does not fit a QR code.
  struct Modules {
    int size = 0;
    std::vector<bool> dark;
    bool at(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
  };
  static Modules encode(const QString& text);
  static constexpr int kQuietZone = 2;
  // `text` drawn into a square of `side` device pixels.
  static QImage renderImage(const QString& text, int side, QColor dark = Qt::black, QColor light = Qt::white);

  explicit QrCodeView(int side = 220, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return _text; }
  bool isEncoded() const { return _modules.size > 0; }

  QSize sizeHint() const override { return {_side, _side}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int _side;
  QString _text;
  Modules _modules;
};

}  // namespace tamrix
