#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The account slot whose keys the encryption caches hold, and a generation that every cache
// compares with its own: an account switch or new keys bump it, and each encryption service of the
// slot drops what it read before. One per account slot, owned by the process services and handed
// by reference to the services that switch accounts or replace keys.
class KeyCacheScope {
public:
  int64_t generation() const { return _generation; }
  // Normalised (trimmed, upper case); none when signed out or between accounts.
  std::optional<QString> slotId() const { return _slotId; }

  // Makes every cache of the scope read the keys again.
  void invalidate(const QString& reason);
  // The same without a log line: one service clearing its own cache tells the others.
  void bump() { ++_generation; }
  // A blank id means none; switching to the slot already active changes nothing.
  void switchTo(const std::optional<QString>& slotId);

private:
  int64_t _generation = 0;
  std::optional<QString> _slotId;
};

}  // namespace tamrix
