/*
 * Paints an avatar either straight onto the painter or by way of a thread-local list of rendered
 * images. `paint` takes the second way only when the box lands on whole device pixels, measures at
 * most 256 by 256 of them and is painted at full opacity. It then looks the image up by a key of
 * its look, renders it on a miss and draws it. Both ways end in `paintDirectly`.
 */
#include "features/conversation/widgets/bubbles/letter_avatar_copies.h"

#include "design/whole_device_scale.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tamrix {

void LetterAvatarCopies::paintDirectly(QPainter& p, const AvatarColors& colors, const QRectF& box) {
  p.save();
  p.setPen(Qt::NoPen);
  QRadialGradient g = AvatarColorMap::skittlesGradient(colors.background);
  // The disc is a unit circle under a moved and scaled painter, so the gradient is stretched with
  // it; the letter needs the box's own coordinates, hence the restore before it.
  p.translate(box.topLeft());
  p.scale(box.width(), box.height());
  p.setBrush(g);
  p.drawEllipse(QRectF(0, 0, 1, 1));
  p.restore();
  p.save();
  QFont f;
  f.setPixelSize(int(box.height() * 0.42));
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(colors.foreground);
  p.drawText(box, Qt::AlignCenter, colors.letter);
  p.restore();
}

void LetterAvatarCopies::paint(QPainter& p, const AvatarColors& colors, const QRectF& box) {
  const std::optional<int> scale = wholeDeviceScale(p);
  const QRectF onDevice = p.deviceTransform().mapRect(box);
  const auto whole = [](double v) { return v == std::floor(v); };
  if (!scale || !whole(onDevice.left()) || !whole(onDevice.top()) || !whole(onDevice.width()) ||
      !whole(onDevice.height()) || onDevice.width() > 256 || onDevice.height() > 256 || p.opacity() < 1) {
    paintDirectly(p, colors, box);
    return;
  }
  struct Entry {
    QString key;
    QImage image;
  };
  thread_local std::vector<Entry> kept;
  // The default font is part of the look: the interface's font settings change it.
  const QString key = colors.letter + QLatin1Char('|') + QString::number(colors.background.rgba(), 16) +
                      QLatin1Char('|') + QString::number(colors.foreground.rgba(), 16) + QLatin1Char('|') +
                      QString::number(onDevice.width()) + QLatin1Char('x') + QString::number(onDevice.height()) +
                      QLatin1Char('@') + QString::number(*scale) + QLatin1Char('|') + QFont().key() + QLatin1Char('|') +
                      QString::number(int(p.renderHints()));
  auto it = std::find_if(kept.begin(), kept.end(), [&](const Entry& e) { return e.key == key; });
  if (it == kept.end()) {
    QImage image(onDevice.size().toSize(), QImage::Format_ARGB32_Premultiplied);
    // A 32 px box at scale 2 gets a 64 px image, and the ratio lets `paintDirectly` go on drawing
    // in logical units.
    image.setDevicePixelRatio(*scale);
    image.fill(Qt::transparent);
    QPainter into(&image);
    into.setRenderHints(p.renderHints());
    paintDirectly(into, colors, QRectF(QPointF(0, 0), box.size()));
    into.end();
    constexpr size_t kKept = 64;
    // A hit does not move its entry, so the one dropped is the earliest made, not the least used.
    if (kept.size() >= kKept) kept.erase(kept.begin());
    kept.push_back({key, std::move(image)});
    // Taken anew, since `push_back` may have moved the vector's storage.
    it = kept.end() - 1;
  }
  p.drawImage(box.topLeft(), it->image);
}

}  // namespace tamrix
