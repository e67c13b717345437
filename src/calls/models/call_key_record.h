#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

// One participant's installed call keys, as its call key bundle gave them.
struct CallKeyRecord {
  int64_t userId = 0;               // the publisher, from the entry's `user_id`
  QString deviceId;                 // the entry's `device_id`, "unknown" when absent
  QString audioKey;                 // Base64 of the 32-byte audio key
  std::optional<QString> videoKey;  // Base64 of the 32-byte video key
  Json metadata = Json::object();   // the entry's metadata, `fingerprint` replaced by the list below
  // The four icons computed from the decrypted bundle; empty when the bundle claimed others.
  QStringList fingerprint;
  // The bundle's signature verified with one of the publisher's device keys. An unsigned bundle
  // installs with false and is never shown as checked.
  bool authenticated = false;

  bool operator==(const CallKeyRecord&) const = default;
};

}  // namespace tamrix
