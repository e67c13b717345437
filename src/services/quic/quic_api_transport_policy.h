#pragma once

#include "services/quic/api_quic_attempt_policy.h"

namespace tamrix {

namespace platform {
class Preferences;
}

// The REST client's QUIC attempt policy over the QUIC API bridge: routing and endpoint rules
// decide whether an attempt tries QUIC, at most 4 s of its time-out go to QUIC, a failure falls
// back to HTTPS (except a POST or PATCH that was already complete on the wire), and every outcome
// is reported to the per-service status and the remote log.
class QuicApiTransportPolicy : public ApiQuicAttemptPolicy {
public:
  // `prefs` null: the store installed in `QuicRoutingConfig`.
  explicit QuicApiTransportPolicy(platform::Preferences* prefs = nullptr) : _prefs(prefs) {}

  QCoro::Task<bool> shouldAttemptQuic(ApiAttemptContext context) override;
  std::chrono::milliseconds quicAttemptTimeout(const ApiAttemptContext& context) override;
  QCoro::Task<ApiResponse> sendOverQuic(ApiAttemptContext context, std::chrono::milliseconds timeout) override;
  bool mayFallBackToHttps(const ApiAttemptContext& context, const std::exception_ptr& error) override;
  void quicFailed(const ApiAttemptContext& context, const QString& error) override;
  void attemptAnswered(const ApiAttemptContext& context, bool overQuic, bool quicTried) override;
  void requestFailed(const ApiAttemptContext& context, const QString& errorSummary) override;

private:
  platform::Preferences* _preferences() const;
  platform::Preferences* _prefs;
};

}  // namespace tamrix
