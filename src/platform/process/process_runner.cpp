/*
 * Runs child programs through QProcess and tells whether a given process still lives. An awaited
 * run starts the child, suspends on a latch that the process's signals release, then builds the
 * result from the exit state and the captured text. A time limit kills the child, which ends the
 * wait through the same signal.
 */
#include "platform/process/process_runner.h"

#include "core/one_shot_latch.h"

#include <QFile>
#include <QProcess>
#include <QTimer>

#include <csignal>
#include <memory>

namespace tamrix::platform {

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments,
                                              std::optional<std::chrono::milliseconds> limit) {
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  // A child that reads its input meets the end of file at once instead of waiting for text that
  // nobody writes.
  process->setStandardInputFile(QProcess::nullDevice());
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  // Connected before the start, since a failure to start may be reported from within `start`
  // itself.
  QObject::connect(process.get(), &QProcess::finished, process.get(), [latch] { latch->release(); });
  QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [latch](QProcess::ProcessError error) {
    // A crash is followed by `finished`; a program that never started gets nothing more.
    if (error == QProcess::FailedToStart) latch->release();
  });
  auto timedOut = std::make_shared<bool>(false);
  if (limit) {
    QProcess* running = process.get();
    // The process is the timer's context: once it is destroyed the callback is dropped, so
    // `running` cannot dangle.
    QTimer::singleShot(*limit, process.get(), [running, timedOut] {
      if (running->state() == QProcess::NotRunning) return;
      *timedOut = true;
      running->kill();  // `finished` follows
    });
  }
  process->start();
  co_await latch->wait();
  ProcessResult result;
  result.standardError = QString::fromUtf8(process->readAllStandardError());
  result.standardOutput = QString::fromUtf8(process->readAllStandardOutput());
  // A killed child also ends as a crash, so the flag is what tells a time limit apart. The exit
  // code leaves -1 only on a normal exit.
  if (process->error() == QProcess::FailedToStart) {
    if (result.standardError.isEmpty()) result.standardError = process->errorString();
  } else if (*timedOut) {
    result.standardError += QStringLiteral("stopped after %1 ms").arg(limit->count());
  } else if (process->exitStatus() == QProcess::NormalExit) {
    result.exitCode = process->exitCode();
  }
  co_return result;
}

std::optional<qint64> ProcessRunner::startDetached(QString program, QStringList arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  qint64 pid = 0;
  if (!process.startDetached(&pid)) return std::nullopt;
  return pid;
}

bool ProcessRunner::isRunning(qint64 pid) const {
  // Signal 0 delivers nothing and only tests for the process; 0 and negative ids would address
  // process groups.
  if (pid <= 0 || ::kill(static_cast<pid_t>(pid), 0) != 0) return false;
  // A process that ended under a parent that does not reap it stays a zombie ("Z") until it does.
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  // The program name may itself hold brackets and spaces: in `42 (a) b) Z 1` the last `)` is at 8
  // and the state at 10.
  const qsizetype close = line.lastIndexOf(')');
  return close < 0 || close + 2 >= line.size() || (line[close + 2] != 'Z' && line[close + 2] != 'X');
}

}  // namespace tamrix::platform
