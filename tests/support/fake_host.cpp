/*
 * Answers host channel calls from per-method scripts that a test can change at any time. A
 * scripting method finds or creates the shared `Script` of its (channel, method) key and installs
 * a handler, which starts the `_handle` coroutine for an incoming call. Scripts and the call
 * record are held by shared pointers, so a call waiting out its delay can still read them after
 * the `FakeHost` is destroyed.
 */
#include "support/fake_host.h"

namespace tamrix::testing {

FakeHost::FakeHost(platform::HostChannel& channel, Clock& clock) : _channel(channel), _clock(clock) {}

FakeHost::~FakeHost() {
  // A call still waiting out its delay is woken when the clock goes; by then the responders'
  // owner (the test fixture) may be gone, so such a call ends as a host that went away.
  _state->gone = true;
  for (const auto& [key, script] : _scripts) _channel.removeHandler(key.first, key.second);
}

// An existing script is reused, so settings add up: `delay` followed by `answer` gives a delayed
// answer.
FakeHost::Script& FakeHost::_script(const QString& channel, const QString& method) {
  auto& script = _scripts[{channel, method}];
  if (!script) script = std::make_shared<Script>();
  _install(channel, method);
  return *script;
}

// The handler captures the shared state and script but not `this`, so a suspended call doesn't
// depend on this object. The clock is a plain pointer and must outlive the calls that wait on it.
void FakeHost::_install(const QString& channel, const QString& method) {
  std::shared_ptr<Script> script = _scripts[{channel, method}];
  std::shared_ptr<State> state = _state;
  Clock* clock = &_clock;
  _channel.setHandler(channel, method, [state, script, clock, channel, method](QVariant arguments) {
    return _handle(state, script, clock, channel, method, std::move(arguments));
  });
}

// Parameters are taken by value because the coroutine may outlive the handler that started it. The
// call is recorded before the delay, so tests see it while it is still waiting. The script is read
// after the delay, so changing it meanwhile changes the outcome of the waiting call.
QCoro::Task<QVariant> FakeHost::_handle(std::shared_ptr<State> state, std::shared_ptr<Script> script, Clock* clock,
                                        QString channel, QString method, QVariant arguments) {
  state->calls.push_back({channel, method, arguments});
  if (script->delay.count() > 0) co_await clock->sleep(script->delay);
  if (state->gone) throw platform::HostChannelException(QStringLiteral("HOST_GONE"), QStringLiteral("host went away"));
  if (script->error) throw platform::HostChannelException(script->error->first, script->error->second);
  if (script->responder) {
    QVariant value = script->responder(arguments);
    co_return value;
  }
  co_return QVariant();
}

void FakeHost::answer(const QString& channel, const QString& method, QVariant value) {
  Script& script = _script(channel, method);
  // `_handle` looks at the error before the responder, so an earlier `fail` would otherwise still
  // win.
  script.error.reset();
  script.responder = [value](const QVariant&) { return value; };
}

void FakeHost::answerWith(const QString& channel, const QString& method, Responder responder) {
  Script& script = _script(channel, method);
  script.error.reset();
  script.responder = std::move(responder);
}

void FakeHost::fail(const QString& channel, const QString& method, QString code, QString message) {
  _script(channel, method).error = std::make_pair(std::move(code), std::move(message));
}

// A call already waiting keeps its old script and ends by it. Scripting the method again starts
// afresh, without the former delay.
void FakeHost::missing(const QString& channel, const QString& method) {
  _scripts.erase({channel, method});
  _channel.removeHandler(channel, method);
}

void FakeHost::delay(const QString& channel, const QString& method, std::chrono::milliseconds delay) {
  _script(channel, method).delay = delay;
}

std::vector<FakeHost::Call> FakeHost::callsTo(const QString& channel, const QString& method) const {
  std::vector<Call> out;
  for (const Call& call : _state->calls) {
    if (call.channel == channel && call.method == method) out.push_back(call);
  }
  return out;
}

}  // namespace tamrix::testing
