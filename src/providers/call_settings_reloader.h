#pragma once

namespace tamrix {

// Whoever routes calls re-reads its transport settings after the user changed the QUIC routing.
// The call service implements it; until it exists nothing reloads.
class CallSettingsReloader {
public:
  virtual ~CallSettingsReloader() = default;
  virtual void reloadCallSecurityPrefs() = 0;
};

}  // namespace tamrix
