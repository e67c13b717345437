/*
 * Draws QR codes and decodes the picture again, so the checks rest on what a reader gets and not
 * on a particular module layout. One test renders several texts straight to images of a given
 * side; the other paints the widget at pixel ratios 1 and 2 and inspects its colours too. Both use
 * the same long contact card as the demanding case.
 */
#include "widgets/qr/qr_code_view.h"

#include "services/contacts/contact_qr_data.h"
#include "support/qr_decode.h"

#include <QPainter>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::decodeQr;

namespace {

// A card as long as a real one: a 2048-bit modulus, an identity key, a device id and a name.
QString longCardText() {
  ContactQRData card;
  card.userId = QStringLiteral("AB12CD");
  // 512 hexadecimal digits make 2048 bits; the replacement swaps three characters for three, so
  // the length stays the same.
  card.publicKey = QStringLiteral("RSA-PUBLIC:v1:") +
                   QString(512, QLatin1Char('c')).replace(7, 3, QStringLiteral("9f1")) + QStringLiteral(":10001");
  card.identityPublicKey = QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjRWeJq83vEjRWeJq80=");
  card.deviceId = QStringLiteral("macos_thinkpadx1_k3j5h2m9");
  card.displayName = QStringLiteral("Анна Каренина");
  card.timestamp = QDateTime(QDate(2025, 3, 4), QTime(10, 15, 30, 123));
  return card.toQRString();
}

TEST(QrCodeView, WhatIsDrawnReadsBackAsTheText) {
  struct Case {
    const char* what;
    QString text;
    int side;
  };
  const std::vector<Case> cases = {
      {"a full card at the screen's 220 px", longCardText(), 220},
      {"a full card on a display of twice the pixels", longCardText(), 440},
      {"the slot link", QStringLiteral("tamrix://contact/AB12CD"), 220},
      {"a name outside ASCII", QStringLiteral("Ёлка 🎄"), 220},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QImage image = QrCodeView::renderImage(c.text, c.side);
    EXPECT_EQ(decodeQr(image), c.text);
  }
}

TEST(QrCodeView, TheWidgetDrawsWholePixelModulesOnWhite) {
  QrCodeView view(220);
  view.setText(longCardText());
  ASSERT_TRUE(view.isEncoded());
  for (const double dpr : {1.0, 2.0}) {
    // At ratio 2 the 220-pixel view gets a 440-pixel image. The ratio is set before the painter
    // starts, so the drawing is scaled to fill it.
    QImage image(view.size() * dpr, QImage::Format_RGB32);
    image.setDevicePixelRatio(dpr);
    // Red shows up any spot the widget leaves unpainted, which the two-colour check would then
    // reject.
    image.fill(Qt::red);
    QPainter painter(&image);
    view.render(&painter);
    painter.end();
    EXPECT_EQ(decodeQr(image), longCardText()) << dpr;
    // The quiet zone is white, and nothing but black and white is drawn.
    EXPECT_EQ(image.pixelColor(1, 1), QColor(Qt::white));
    bool onlyTwo = true;
    // Samples every third pixel each way, which keeps the scan short.
    for (int y = 0; y < image.height(); y += 3)
      for (int x = 0; x < image.width(); x += 3) {
        const QColor c = image.pixelColor(x, y);
        if (c != QColor(Qt::white) && c != QColor(Qt::black)) onlyTwo = false;
      }
    EXPECT_TRUE(onlyTwo) << dpr;
  }
}

}  // namespace
