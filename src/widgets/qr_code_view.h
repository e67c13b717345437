#pragma once

#include <QImage>
#include <QWidget>

namespace tamrix {

// A QR code of one text, drawn with libqrencode: dark modules on white with a quiet zone of four
// modules, scaled to the widget's square side.
class QrCodeView : public QWidget {
  Q_OBJECT
public:
  explicit QrCodeView(int side, QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return _text; }
  // The code at `side` pixels; a null image when the text cannot be encoded.
  static QImage render(const QString& text, int side);

  QSize sizeHint() const override { return {_side, _side}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  int _side;
  QString _text;
  QImage _image;
};

}  // namespace tamrix
