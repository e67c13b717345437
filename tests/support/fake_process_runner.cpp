/*
 * Records each command and answers it from the scripted steps, without starting a process. Awaited
 * and detached runs share the same lookup.
 */
#include "support/fake_process_runner.h"

namespace tamrix::testing {

QString FakeProcessRunner::Call::line() const {
  QStringList parts{program};
  parts += arguments;
  return parts.join(QLatin1Char(' '));
}

QCoro::Task<platform::ProcessResult> FakeProcessRunner::run(QString program, QStringList arguments) {
  // Recorded before the step runs, so a step that looks at `calls` finds its own command there.
  _calls.push_back({program, arguments, false});
  platform::ProcessResult result = _answer(program, arguments);
  co_return result;
}

bool FakeProcessRunner::startDetached(QString program, QStringList arguments) {
  _calls.push_back({program, arguments, true});
  // A detached start has no result to hand back, so a scripted non-zero exit code becomes false
  // and its error text is dropped.
  return _answer(program, arguments).exitCode == 0;
}

void FakeProcessRunner::fail(const QString& key, int exitCode, const QString& standardError) {
  on(key, [exitCode, standardError](const QStringList&) { return platform::ProcessResult{exitCode, standardError}; });
}

QStringList FakeProcessRunner::lines() const {
  QStringList out;
  for (const Call& call : _calls) out << call.line();
  return out;
}

platform::ProcessResult FakeProcessRunner::_answer(const QString& program, const QStringList& arguments) {
  if (!arguments.isEmpty()) {
    // For "hdiutil attach x" the key "hdiutil attach" is tried first, then "hdiutil"; either step
    // gets the full list, "attach" included.
    auto it = _steps.find(program + QLatin1Char(' ') + arguments.first());
    if (it != _steps.end()) return it->second(arguments);
  }
  auto it = _steps.find(program);
  if (it != _steps.end()) return it->second(arguments);
  return {0, {}};
}

}  // namespace tamrix::testing
