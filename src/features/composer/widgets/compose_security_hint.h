#pragma once

#include "design/glass_style.h"
#include "design/layer_cache.h"
#include "services/crypto/outgoing_encryption.h"

#include <QWidget>

#include <optional>

class QPainter;

namespace tamrix {

// The small pill with a shield that tells how the next outgoing message is protected ("E2E",
// "Server" or "Open", coloured by the mode), or a status text such as a typing notice in its place.
class ComposeSecurityHint : public QWidget {
  Q_OBJECT
public:
  struct Values {
    bool isGroup = false;
    OutgoingEncryptionMode mode = OutgoingEncryptionMode::e2eServer;
    std::optional<GroupComposeSecuritySummary> groupSummary = std::nullopt;
    std::optional<QString> statusTextOverride = std::nullopt;
    double maxWidth = 180;
  };
  // The colour and text the pill shows.
  struct Look {
    QColor colour;
    QString label;
  };

  explicit ComposeSecurityHint(Values values, QWidget* parent = nullptr);
  void setValues(Values values);
  const Values& values() const { return _values; }

  static QString modeLabel(OutgoingEncryptionMode mode);
  static QColor modeColour(OutgoingEncryptionMode mode);
  static std::optional<QString> normalizedStatusTextOverride(const std::optional<QString>& text);
  static Look lookOf(const Values& values, const GlassStyle& style);
  // The pill at the right of `area`, at most `maxWidth` wide.
  static void paint(QPainter& painter, const QRectF& area, const Values& values, const GlassStyle& style);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Values _values;
  LayerCache _layer;
};

}  // namespace tamrix
