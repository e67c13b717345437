#pragma once

#include "models/connectivity_types.h"

#include <QColor>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What the status line shows: the text, its colour (already at 90 % opacity) and an icon name
// that the header's icon painter knows.
struct ConnectionStatusSpec {
  QString text;
  QColor color;
  QString icon;
  bool operator==(const ConnectionStatusSpec&) const = default;
};

// How long a status must last before the line shows it: short blips stay silent.
// None for `online`, which is never shown.
std::optional<int64_t> connectionStatusDelayMs(AppConnectionStatus status);

// The line for `status` set at `sinceMs` (none when the provider never recorded a change, which
// counts as long ago), or none when nothing is to be shown yet, or the user hid this status.
std::optional<ConnectionStatusSpec> connectionStatusSpec(AppConnectionStatus status, std::optional<int64_t> sinceMs,
                                                         int64_t nowMs, bool dismissed);

// The ring and line hue of a status, fully opaque.
QColor connectionStatusColor(AppConnectionStatus status);

}  // namespace tamrix
