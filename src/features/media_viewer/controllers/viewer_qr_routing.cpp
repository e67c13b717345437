/*
 * Decides whether a text read from a picture may add a contact, trying each accepted form on the
 * trimmed text.
 */
#include "features/media_viewer/controllers/viewer_qr_routing.h"

#include "core/json.h"

#include <QRegularExpression>

namespace tamrix {

bool ViewerQrRouting::mayAddContact(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return false;
  static const QRegularExpression kAccountId(QStringLiteral("^[A-Za-z0-9]{6}$"));
  if (kAccountId.match(t).hasMatch()) return true;
  // The prefix is 22 characters long, so a link with nothing after it is refused.
  if (t.startsWith(QLatin1String("tamrix://contact?data="))) return t.size() > 22;
  if (t.startsWith(QLatin1String("tamrix://contact/"))) return t.size() > 17 && !t.contains(QLatin1String("?data="));
  if (t.startsWith(QLatin1Char('{'))) {
    // With exceptions off, broken JSON is not an object.
    const Json card = Json::parse(t.toStdString(), nullptr, false);
    return card.is_object() && !card.empty();
  }
  return false;
}

}  // namespace tamrix
