/*
 * Paints a group's members as a row of round medals, each a tinted disc with initials, a shadow
 * and a light rim. groupMedalsMetrics gives the positions, and the constructor and paintEvent call
 * it with the same size and member count, so the widget's fixed size fits what is painted.
 */
#include "widgets/avatars/group_medals_avatar.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "layout/avatar_shape_metrics.h"

#include <QPainter>

namespace tamrix {

GroupMedalsAvatar::GroupMedalsAvatar(std::vector<GroupMedalMember> members, double size, QWidget* parent)
    : QWidget(parent), _members(std::move(members)), _size(size) {
  // The square is the avatar's size; medals past its right edge are drawn unclipped.
  const auto m = groupMedalsMetrics(size, int(_members.size()));
  // With size 40 and a last medal at x 30 of diameter 20, the widget is 51 wide and 44 high.
  setFixedSize(int(std::ceil(std::max(size, m.origins.empty() ? 0 : m.origins.back().x() + m.diameter))) + 1,
               int(std::ceil(size)) + 4);
}

QString GroupMedalsAvatar::displayName(const GroupMedalMember& member) {
  return member.name.isEmpty() ? QStringLiteral("Пользователь") : member.name;
}

// Takes the first two words: "anna maria lee" gives "AM". Skipping empty parts keeps front() valid
// with repeated spaces, and a name of spaces alone gives "?".
QString GroupMedalsAvatar::initials(const QString& name) {
  const QStringList parts = name.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  QString out;
  for (const QString& part : parts) {
    out += part.front().toUpper();
    if (out.size() == 2) break;
  }
  return out.isEmpty() ? QStringLiteral("?") : out;
}

void GroupMedalsAvatar::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const auto m = groupMedalsMetrics(_size, int(_members.size()));
  // Relies on m.count not exceeding the origins or members. The hue moves on by 0.17 per medal and
  // wraps below 1: medal 6 gets 0.02.
  for (int i = 0; i < m.count; ++i) {
    const QRectF medal(m.origins[size_t(i)], QSizeF(m.diameter, m.diameter));
    paintShadows(p, medal, m.diameter / 2, {{withAlpha(Qt::black, 0.25), {0, 2}, 6}});
    // The member's picture comes from the avatar cache; until it is there, the initials.
    const QColor tint = QColor::fromHsvF(float((i * 0.17) - std::floor(i * 0.17)), 0.45f, s.dark ? 0.55f : 0.85f);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(medal);
    p.setPen(Qt::white);
    p.setFont(glassFont(s, m.diameter * 0.4, 700));
    p.drawText(medal, Qt::AlignCenter, initials(displayName(_members[size_t(i)])));
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(Qt::white, 0.22), 1));
    // Half a pixel inwards keeps the 1 px rim within the disc.
    p.drawEllipse(medal.adjusted(0.5, 0.5, -0.5, -0.5));
  }
}

}  // namespace tamrix
