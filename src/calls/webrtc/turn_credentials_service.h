#pragma once

#include "core/json.h"
#include "core/single_flight.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <optional>

namespace tamrix {

class ApiService;
class Clock;

// Short-lived TURN relay credentials as the server grants them.
struct TurnCredentialsBundle {
  QStringList urls;  // as given, empty entries left out; may be empty
  QString username;
  QString credential;
  int ttl = 60;  // seconds

  bool usable() const { return !urls.isEmpty() && !username.isEmpty() && !credential.isEmpty(); }
  bool operator==(const TurnCredentialsBundle&) const = default;

  // Reads a "/webrtc/turn-credentials" answer; a "ttl" that is not a whole number reads 60.
  static TurnCredentialsBundle fromResponse(const Json& response);
  // An array (each element as text, empty ones dropped) or one text; anything else is empty.
  static QStringList parseUrls(const Json& urls);
};

// Asks the server once for TURN credentials and keeps the answer until 5 s before it expires (a
// ttl under 6 s: for the whole ttl). One cache for every chat; callers that come while a request
// runs share it, and a failed request leaves the cache as it was.
class TurnCredentialsService : public QObject {
  Q_OBJECT
public:
  TurnCredentialsService(ApiService& api, Clock& clock, QObject* parent = nullptr);

  QCoro::Task<TurnCredentialsBundle> getCredentials(std::optional<qint64> chatId = std::nullopt);

private:
  static QCoro::Task<TurnCredentialsBundle> _fetch(QPointer<TurnCredentialsService> self, std::optional<qint64> chatId);

  ApiService& _api;
  Clock& _clock;
  std::optional<TurnCredentialsBundle> _cached;
  QDateTime _validUntil;
  SingleFlight<TurnCredentialsBundle> _inFlight;
};

}  // namespace tamrix
