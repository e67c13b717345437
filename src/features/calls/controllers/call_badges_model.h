#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QString>

#include <vector>

namespace tamrix {

// What the header's badges say: the key state chip (the first rule that holds wins), the media
// protection chip and the transport labels.
class CallBadgesModel {
public:
  // The glyph and tint of a chip; the view maps them onto its icons and theme accents.
  enum class Icon {
    gppBad,
    warning,
    shield,
    hourglass,
    verifiedUser,
    lock,
    lockOutline,
    problem,
    enhancedEncryption,
    noEncryption,
    bolt,
    equalizer,
    speaker
  };
  enum class Tint { red, orange, cyan, amber, green, lightGreen, deepOrange, warning, info };
  struct Chip {
    Icon icon;
    Tint tint;
    QString text;
    QString label;  // the transport labels' short caption; empty for an icon-only chip
    bool operator==(const Chip&) const = default;
  };

  static Chip encryption(const CallScreenMedia& media);
  static Chip mediaProtection(const CallScreenMedia& media);
  static std::vector<Chip> transport(const CallScreenMedia& media);
  // A chip as the call window's payload carries it: {"text", "tone", "icon"}, the tone and the
  // glyph by their names here ("lightGreen", "hourglass", ...).
  static Json chipJson(const Chip& chip);
};

}  // namespace tamrix
