/*
 * Reads the sender out of an event and maps error texts to one of three user messages. Both
 * functions are stateless and settle on a default when nothing matches.
 */
#include "features/main_screen/controllers/contact_request_rules.h"

#include "utils/json_text_form.h"
#include "utils/map_readers.h"

namespace tamrix {

ContactRequestRules::Sender ContactRequestRules::senderOf(const Json& event) {
  static const Json kNone;
  // Points to a null value until a nested map is found, so the lookups below can dereference it
  // unconditionally.
  const Json* data = &kNone;
  if (event.is_object()) {
    const auto it = event.find("data");
    if (it != event.end()) data = &*it;
  }
  Sender sender;
  sender.slotId =
      mapread::textAt(event, "from_slot_id").value_or(mapread::textAt(*data, "from_slot_id").value_or(QString()));
  // Needs the slot id set above as its last resort: with only `from_slot_id` "7" inside `data`,
  // both fields become "7".
  sender.name =
      mapread::textAt(event, "from_name").value_or(mapread::textAt(*data, "from_name").value_or(sender.slotId));
  return sender;
}

QString ContactRequestRules::errorToastText(const QString& error) {
  // The text is lowered once, so the needles must be written in lower case to match.
  const QString text = error.toLower();
  auto any = [&text](std::initializer_list<const char*> needles) {
    for (const char* needle : needles) {
      if (text.contains(QString::fromUtf8(needle))) return true;
    }
    return false;
  };
  // Checked first, so an error containing both "[404]" and "timeout" reads as a user not found.
  if (any({"пользователь не найден", "[404]"})) return QStringLiteral("Пользователь не найден");
  if (any({"сервер недоступен", "timeout", "transport fallback", "[502]", "[503]", "[504]"}))
    return QStringLiteral("Сервер недоступен. Проверьте интернет и попробуйте ещё раз.");
  return QStringLiteral("Не удалось добавить контакт");
}

}  // namespace tamrix
