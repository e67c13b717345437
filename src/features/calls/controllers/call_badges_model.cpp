/*
 * Turns the call's security and codec flags into badge chips with an icon, a tint and a text. Each
 * chip is derived anew from the media state passed in, and nothing is stored. `chipJson` is the
 * last step, writing one such chip in the form the window's payload uses.
 */
#include "features/calls/controllers/call_badges_model.h"

namespace tamrix {

CallBadgesModel::Chip CallBadgesModel::encryption(const CallScreenMedia& m) {
  // The order of the checks is the priority: a fingerprint mismatch hides a key mismatch, and
  // either one hides the regular encryption state, even a secure one.
  if (m.hasFingerprintMismatchWarning)
    return {Icon::gppBad, Tint::red, QStringLiteral("Риск: сертификат не совпал"), {}};
  if (m.hasKeyMismatchWarning) return {Icon::warning, Tint::orange, QStringLiteral("Ключи не подтверждены"), {}};
  // Without frame keys the transport's own encryption protects the media, once there is media: a
  // call that is still set up or rings has none yet.
  if (!m.mediaFrameE2eeEnabled && m.encryption != CallScreenEncryption::pending)
    return {Icon::shield, Tint::cyan, QStringLiteral("Шифрование активно"), {}};
  // Reached with frame encryption on, or with the state still pending. So `secure` without frame
  // encryption has already returned the shield, while `pending` shows the hourglass either way.
  switch (m.encryption) {
    case CallScreenEncryption::pending:
      return {Icon::hourglass, Tint::amber, QStringLiteral("Проверка ключей"), {}};
    case CallScreenEncryption::secure:
      // The QR check refines `secure` alone; in a partial state verified keys do not change the
      // chip.
      if (m.allKeysQrVerified) return {Icon::verifiedUser, Tint::green, QStringLiteral("Ключи проверены"), {}};
      return {Icon::lock, Tint::lightGreen, QStringLiteral("Ключи не проверены"), {}};
    case CallScreenEncryption::partial:
      return {Icon::lockOutline, Tint::cyan, QStringLiteral("Частично защищено"), {}};
    case CallScreenEncryption::fallback:
      break;
  }
  return {Icon::problem, Tint::deepOrange, QStringLiteral("Проверка не пройдена"), {}};
}

CallBadgesModel::Chip CallBadgesModel::mediaProtection(const CallScreenMedia& m) {
  if (m.isQuicE2EEActive)
    return {Icon::enhancedEncryption, Tint::green, QStringLiteral("Дополнительная защита медиа включена"), {}};
  return {Icon::noEncryption, Tint::deepOrange, QStringLiteral("Медиа без дополнительной защиты"), {}};
}

Json CallBadgesModel::chipJson(const Chip& chip) {
  // Both tables are indexed by the enum's numeric value, so they must keep the order and length of
  // `Tint` and `Icon`. An enumerator inserted in the middle shifts the names after it, and one
  // appended without a name here reads past the end.
  static const char* const tones[] = {"red",        "orange",     "cyan",    "amber", "green",
                                      "lightGreen", "deepOrange", "warning", "info"};
  static const char* const icons[] = {"gppBad", "warning",     "shield",  "hourglass",          "verifiedUser",
                                      "lock",   "lockOutline", "problem", "enhancedEncryption", "noEncryption",
                                      "bolt",   "equalizer",   "speaker"};
  // `label` is not written, so the short caption of a transport chip does not reach the payload.
  return Json{{"text", toStd(chip.text)}, {"tone", tones[int(chip.tint)]}, {"icon", icons[int(chip.icon)]}};
}

std::vector<CallBadgesModel::Chip> CallBadgesModel::transport(const CallScreenMedia& m) {
  std::vector<Chip> out;
  // The first chip does not depend on the media state; only the second follows the codec, so the
  // list has two entries either way.
  out.push_back({Icon::bolt, Tint::warning, QStringLiteral("Быстрый режим соединения"), QStringLiteral("БЫСТРО")});
  if (m.isOpusCodecActive)
    out.push_back({Icon::equalizer, Tint::info, QStringLiteral("Улучшенное качество голоса"), QStringLiteral("HD")});
  else
    out.push_back({Icon::speaker, Tint::warning, QStringLiteral("Обычный режим аудио"), QStringLiteral("АУДИО")});
  return out;
}

}  // namespace tamrix
