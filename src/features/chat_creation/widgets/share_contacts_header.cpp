/*
 * Fixes the text, size, weight, faded colour and margins of a section caption, so a caller
 * supplies just the parent.
 */
#include "features/chat_creation/widgets/share_contacts_header.h"

namespace tamrix {

ShareContactsHeader::ShareContactsHeader(QWidget* parent)
    : GlassText(
          QStringLiteral("Контакты"), 13, 700,
          [](const GlassStyle& s) {
            QColor c = s.scheme.onSurface;
            c.setAlphaF(0.6);
            return c;
          },
          parent) {
  setContentsMargins(16, 4, 16, 8);
}

}  // namespace tamrix
