/*
 * Advances the generation and logs it, on a forced invalidation or a real change of slot.
 */
#include "services/crypto/key_cache_scope.h"

#include "logging/logger.h"

namespace tamrix {

namespace {

std::optional<QString> normalizeSlotId(const std::optional<QString>& slotId) {
  if (!slotId) return std::nullopt;
  const QString normalized = slotId->trimmed().toUpper();
  if (normalized.isEmpty()) return std::nullopt;
  return normalized;
}

}  // namespace

void KeyCacheScope::invalidate(const QString& reason) {
  ++_generation;
  AppLogger::instance().d(QStringLiteral("🔑 Global key cache invalidated (reason: %1)").arg(reason));
}

void KeyCacheScope::switchTo(const std::optional<QString>& slotId) {
  const auto normalized = normalizeSlotId(slotId);
  // Compared after normalising: " ab1 " while "AB1" is active returns here and leaves the
  // generation alone, as does none after none.
  if (normalized == _slotId) return;
  _slotId = normalized;
  ++_generation;
  AppLogger::instance().d(
      QStringLiteral("🔐 E2E runtime scope switched: %1").arg(normalized.value_or(QStringLiteral("none"))));
}

}  // namespace tamrix
