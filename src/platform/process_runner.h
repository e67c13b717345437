#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace tamrix::platform {

// What an awaited child process left: its exit code (-1 when it could not start or crashed) and
// the text of its standard error.
struct ProcessResult {
  int exitCode = -1;
  QString standardError;
  bool operator==(const ProcessResult&) const = default;
};

// Runs outside programs with an argument list of their own, never through a shell, so no path or
// version text that reaches an argument can turn into a command. Tests put a recording runner in
// its place.
class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;

  // Starts `program` with `arguments` and completes when it has ended.
  virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments);
  // Starts `program` detached from this process, so that it outlives it; false when it did not start.
  virtual bool startDetached(QString program, QStringList arguments);
};

}  // namespace tamrix::platform
