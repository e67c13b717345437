/*
 * Builds a tappable card for one contact: avatar, name over a fixed caption, and a plus sign at
 * the end. The contact is read once, during construction, so a changed contact needs a new tile.
 * The tile does no chat work itself; a tap just runs the callback it was given.
 */
#include "features/chat_creation/widgets/share_contact_tile.h"

#include "widgets/avatars/chat_avatar_with_indicators.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace tamrix {

// Trimming comes before the emptiness check, so a name of spaces counts as missing: " Anna " gives
// "Anna", while "   " or no name gives the id.
QString ShareContactTile::nameOf(const Contact& contact) {
  const QString name = contact.displayName.value_or(QString()).trimmed();
  return name.isEmpty() ? contact.id : name;
}

ShareContactTile::ShareContactTile(const Contact& contact, std::function<void()> onTap, QWidget* parent,
                                   AvatarPictures* pictures)
    : QWidget(parent) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(16, 0, 16, 12);
  auto* card = new GlassCard;
  outer->addWidget(card);
  auto* cardBody = new QWidget;
  card->setChild(cardBody);
  card->setPadding(QMargins(12, 12, 12, 12));
  auto* row = new QHBoxLayout(cardBody);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // One resolved name serves the avatar, the title and the accessible name, so they cannot
  // disagree.
  const QString name = nameOf(contact);
  row->addWidget(new ChatAvatarWithIndicators(name, contact.isOnline, ChatEncryptionType::none, contact.avatarUrl,
                                              false, QString(), nullptr, pictures));
  auto* column = new QVBoxLayout;
  column->setSpacing(2);
  auto* title = new GlassText(name, 15, 600, [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setSingleLine(true);
  column->addWidget(title);
  column->addWidget(new GlassText(QStringLiteral("Создать или открыть личный чат"), 12, 400, [](const GlassStyle& s) {
    QColor c = s.scheme.onSurface;
    c.setAlphaF(0.6);
    return c;
  }));
  // The stretch of 1 gives the spare width to the text column, which keeps the plus sign at the
  // right edge.
  row->addLayout(column, 1);
  row->addWidget(new GlassText(QStringLiteral("+"), 20, 600, [](const GlassStyle&) {
    QColor c(Qt::white);
    c.setAlphaF(0.3);
    return c;
  }));
  card->setOnTap(std::move(onTap));
  card->setAccessibleName(name);
}

}  // namespace tamrix
