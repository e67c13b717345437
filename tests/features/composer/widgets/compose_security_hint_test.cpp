// The security pill's label and colour for each mode, the group hint and the status override.
#include "features/composer/widgets/compose_security_hint.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace compose_security_hint_test {

using namespace tamrix;

namespace {

TEST(ComposeSecurityHint, EachModeHasItsLabelAndColour) {
  const GlassStyle style = GlassStyle::darkStyle();
  struct Case {
    OutgoingEncryptionMode mode;
    QString label;
    QRgb colour;
  };
  const std::vector<Case> cases = {
      {OutgoingEncryptionMode::e2eLocalVerified, QStringLiteral("E2E"), 0xFF69F0AE},
      {OutgoingEncryptionMode::e2eServer, QStringLiteral("Server"), 0xFF00D9FF},
      {OutgoingEncryptionMode::plaintextFallback, QStringLiteral("Open"), 0xFFFFAB40},
      {OutgoingEncryptionMode::encryptionUnavailable, QStringLiteral("Open"), 0xFFFF5252},
  };
  for (const Case& c : cases) {
    ComposeSecurityHint::Values values;
    values.mode = c.mode;
    const auto look = ComposeSecurityHint::lookOf(values, style);
    EXPECT_EQ(look.label, c.label);
    EXPECT_EQ(look.colour.rgba(), c.colour);
  }
  // The two open modes differ only in colour.
  EXPECT_NE(ComposeSecurityHint::modeColour(OutgoingEncryptionMode::plaintextFallback),
            ComposeSecurityHint::modeColour(OutgoingEncryptionMode::encryptionUnavailable));
}

TEST(ComposeSecurityHint, OverridesAndTheGroupHint) {
  const GlassStyle style = GlassStyle::darkStyle();
  ComposeSecurityHint::Values direct;
  direct.mode = OutgoingEncryptionMode::e2eServer;
  direct.statusTextOverride = QStringLiteral("   ");
  EXPECT_EQ(ComposeSecurityHint::lookOf(direct, style).label, QStringLiteral("Server"));
  direct.statusTextOverride = QStringLiteral(" Анна печатает... ");
  const auto typing = ComposeSecurityHint::lookOf(direct, style);
  EXPECT_EQ(typing.label, QStringLiteral("Анна печатает..."));
  EXPECT_EQ(typing.colour.rgba(), 0xFF00D9FFu);

  ComposeSecurityHint::Values group;
  group.isGroup = true;
  const auto neutral = ComposeSecurityHint::lookOf(group, style);
  EXPECT_EQ(neutral.label, QStringLiteral("..."));
  EXPECT_EQ(neutral.colour, style.scheme.onSurfaceVariant);
  GroupComposeSecuritySummary summary;
  summary.mode = OutgoingEncryptionMode::e2eLocalVerified;
  group.groupSummary = summary;
  EXPECT_EQ(ComposeSecurityHint::lookOf(group, style).label, QStringLiteral("E2E"));
}

// Over a message scrolled under it, in both themes, nothing of the message reads through the pill:
// its fill between the border and the shield is the same over black and over white.
TEST(ComposeSecurityHint, AMessageUnderThePillDoesNotReadThrough) {
  for (const bool dark : {false, true}) {
    ComposeSecurityHint::Values values;
    values.mode = OutgoingEncryptionMode::e2eServer;
    values.maxWidth = 220;
    const auto drawnOver = [&](const QColor& under) {
      QImage image(240, 40, QImage::Format_ARGB32_Premultiplied);
      image.fill(under);
      QPainter painter(&image);
      ComposeSecurityHint::paint(painter, QRectF(0, 0, 240, 40), values, GlassStyle::forDark(dark));
      return image;
    };
    const QImage overBlack = drawnOver(Qt::black), overWhite = drawnOver(Qt::white);
    // Just inside the pill's left end, before the shield: its fill.
    int left = 0;
    while (left < 240 && overBlack.pixelColor(left, 20) == QColor(Qt::black)) ++left;
    ASSERT_LT(left, 200);
    const int x = left + 4;
    EXPECT_EQ(overBlack.pixelColor(x, 20), overWhite.pixelColor(x, 20)) << (dark ? "dark" : "light");
  }
}

}  // namespace

}  // namespace compose_security_hint_test
