#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace tamrix::platform {

// What an awaited child process left: its exit code (-1 when it could not start, crashed or was
// stopped at its time limit) and the text of its standard output and error.
struct ProcessResult {
  int exitCode = -1;
  QString standardError;
  QString standardOutput;
  bool operator==(const ProcessResult&) const = default;
};

// Runs outside programs with an argument list of their own, never through a shell, so no path or
// version text that reaches an argument can turn into a command. Tests put a recording runner in
// its place.
class ProcessRunner {
public:
  virtual ~ProcessRunner() = default;

  // Starts `program` with `arguments` and completes when it has ended; with a `limit`, a program
  // still running then is killed.
  virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                         std::optional<std::chrono::milliseconds> limit = std::nullopt);
  // Starts `program` detached from this process, so that it outlives it (it keeps this process's
  // standard output and error); its process id, none when it did not start.
  virtual std::optional<qint64> startDetached(QString program, QStringList arguments);
  // Whether the process `pid` still runs (an ended one not yet reaped counts as ended).
  virtual bool isRunning(qint64 pid) const;
};

}  // namespace tamrix::platform
