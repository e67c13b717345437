/*
 * Turns the opener's map and the learnt facts into one finished value for the sheet. The key is
 * resolved first, because the trust chip, the verified mark and the QR row all hang on it. The
 * avatar count then settles the page, counter, dots and caption.
 */
#include "features/contacts/controllers/user_profile_sheet_model.h"

#include "utils/avatar_utils.h"
#include "utils/map_readers.h"

#include <algorithm>

namespace tamrix {
namespace {

// Gives none for a non-string or blank entry, so a number stored under `phone` is not shown.
std::optional<QString> textEntry(const Json& map, const char* key) {
  const Json* value = mapread::present(map, key);
  if (!value || !value->is_string()) return std::nullopt;
  const QString text = toQString(value->get_ref<const std::string&>()).trimmed();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

UserProfileSheetModel UserProfileSheetModel::build(const Json& user, const QString& name, const Facts& facts,
                                                   const QDateTime& now) {
  UserProfileSheetModel model;
  model.name = name;
  model.slotId = PersonProfileRules::slotId(user);
  model.initials = AvatarUtils::initials(name);
  model.heroTag = QStringLiteral("contact-profile-avatar-") + model.slotId;
  model.presence = PersonProfileRules::sheetPresence(user, now);

  const auto userId = PersonProfileRules::sheetUserId(user);
  // Without an id in the map, the book entry's id is passed on.
  const auto resolved = PersonProfileRules::resolvedQrKey(
      facts.storedKey, facts.contact, userId ? userId : (facts.contact ? facts.contact->userId : std::nullopt));
  model.trust = PersonProfileRules::trustLabel(resolved);
  model.trustVerified = resolved && (resolved->isVerified || resolved->isMutualQrVerified);
  const bool qrAllowed = PersonProfileRules::authorizedQrAllowed(model.slotId, resolved);
  if (qrAllowed) model.qrKey = resolved;
  // The row can show with `qrKey` unset, when only the opener's fallback stands behind it.
  model.showQrRow = qrAllowed || facts.hasShowQrFallback;

  // A learnt text wins even when empty; the map's is read only when there is none at all.
  model.about = facts.about ? facts.about->trimmed() : mapread::textOr(mapread::present(user, "about")).trimmed();
  model.role = PersonProfileRules::roleLabel(user);
  model.email = textEntry(user, "email");
  model.phone = textEntry(user, "phone");

  model.avatars = facts.avatars;
  const int count = static_cast<int>(model.avatars.size());
  // Zero avatars are handled apart because `std::clamp` needs its upper bound not below its lower.
  // With 3 avatars, index 5 becomes 2 and the counter reads "3/3".
  model.pageIndex = count == 0 ? 0 : std::clamp(facts.pageIndex, 0, count - 1);
  model.counter = QStringLiteral("%1/%2").arg(count == 0 ? 0 : model.pageIndex + 1).arg(count);
  model.showDots = count > 1;
  if (count > 1)
    model.caption = QStringLiteral("Листайте аватары");
  else if (count == 1 && model.avatars.front().url && !model.avatars.front().url->isEmpty())
    model.caption = QStringLiteral("Нажмите для просмотра");
  else
    model.caption = QStringLiteral("Аватар не установлен");

  model.canShare = PersonProfileRules::canShare(model.slotId);
  model.canMessage = facts.canMessage;
  model.canCall = facts.canCall;
  model.canEdit = facts.canEdit;
  model.canDelete = facts.canDelete;
  return model;
}

}  // namespace tamrix
