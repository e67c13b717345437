/*
 * Starts outside programs through QProcess, either awaited or detached. An awaited run suspends on
 * a latch until the child has ended or failed to start, then reports its exit code and error text.
 */
#include "platform/process_runner.h"

#include "core/one_shot_latch.h"

#include <QProcess>

#include <memory>

namespace tamrix::platform {

QCoro::Task<ProcessResult> ProcessRunner::run(QString program, QStringList arguments) {
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  // Output is discarded, so standard error is the one stream kept for the result.
  process->setStandardOutputFile(QProcess::nullDevice());
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  // The handlers share ownership of the latch and are in place before `start`, which may itself
  // report a failure.
  QObject::connect(process.get(), &QProcess::finished, process.get(), [latch] { latch->release(); });
  QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [latch](QProcess::ProcessError error) {
    // A crash is followed by `finished`; a program that never started gets nothing more.
    if (error == QProcess::FailedToStart) latch->release();
  });
  process->start();
  co_await latch->wait();
  ProcessResult result;
  result.standardError = QString::fromUtf8(process->readAllStandardError());
  // Without a started child there is usually no error text, so Qt's own reason fills in; a crash
  // keeps the code at -1.
  if (process->error() == QProcess::FailedToStart) {
    if (result.standardError.isEmpty()) result.standardError = process->errorString();
  } else if (process->exitStatus() == QProcess::NormalExit) {
    result.exitCode = process->exitCode();
  }
  co_return result;
}

bool ProcessRunner::startDetached(QString program, QStringList arguments) {
  return QProcess::startDetached(program, arguments);
}

}  // namespace tamrix::platform
