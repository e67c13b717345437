#pragma once

#include "core/clock.h"
#include "platform/host_channel.h"

#include <QString>
#include <QVariant>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix::testing {

// A scriptable host shell over a real `HostChannel`: per (channel, method) an answer (fixed or
// computed from the arguments), a host error, a missing handler, or a delay on a test clock
// before the scripted outcome; every call is recorded, and events can be pushed.
class FakeHost {
public:
  struct Call {
    QString channel;  // short name, "file_handler"
    QString method;
    QVariant arguments;
  };
  using Responder = std::function<QVariant(const QVariant& arguments)>;

  explicit FakeHost(platform::HostChannel& channel, Clock& clock = Clock::system());
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  void answer(const QString& channel, const QString& method, QVariant value);
  void answerWith(const QString& channel, const QString& method, Responder responder);
  // The host answers with an error code and message (`HostChannelException`).
  void fail(const QString& channel, const QString& method, QString code, QString message);
  // No handler at all: the call fails as not supported.
  void missing(const QString& channel, const QString& method);
  // The scripted outcome comes only after `delay` of the clock (an armed timer to advance).
  void delay(const QString& channel, const QString& method, std::chrono::milliseconds delay);

  void push(const QString& channel, const QVariant& payload) { _channel.publish(channel, payload); }

  const std::vector<Call>& calls() const { return _state->calls; }
  std::vector<Call> callsTo(const QString& channel, const QString& method) const;
  int countOf(const QString& channel, const QString& method) const {
    return static_cast<int>(callsTo(channel, method).size());
  }

private:
  struct Script {
    Responder responder;
    std::optional<std::pair<QString, QString>> error;
    std::chrono::milliseconds delay{0};
  };
  struct State {
    std::vector<Call> calls;
    bool gone = false;
  };
  Script& _script(const QString& channel, const QString& method);
  void _install(const QString& channel, const QString& method);
  static QCoro::Task<QVariant> _handle(std::shared_ptr<State> state, std::shared_ptr<Script> script, Clock* clock,
                                       QString channel, QString method, QVariant arguments);

  platform::HostChannel& _channel;
  Clock& _clock;
  std::shared_ptr<State> _state = std::make_shared<State>();
  std::map<std::pair<QString, QString>, std::shared_ptr<Script>> _scripts;
};

}  // namespace tamrix::testing
