#pragma once

#include <QByteArray>

#include <cstdint>

namespace tamrix {

// One media frame read back from the network: whole, or joined from its fragments.
struct FragmentResult {
  uint8_t type = 0;
  uint32_t seq = 0;
  // Microseconds since the epoch, as the sender wrote it.
  int64_t timestamp = 0;
  uint16_t senderId = 0;
  QByteArray payload;

  bool operator==(const FragmentResult&) const = default;
};

}  // namespace tamrix
