#pragma once

namespace tamrix {

// Whether the call path was warmed up after the main screen's first frame; the call quality
// snapshot reports it as "warmup_applied". The one process-wide flag the call code reads.
class CallWarmupService {
public:
  static CallWarmupService& instance();

  void warmup() { _applied = true; }
  bool applied() const { return _applied; }

private:
  CallWarmupService() = default;
  bool _applied = false;
};

}  // namespace tamrix
