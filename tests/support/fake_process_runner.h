#pragma once

#include "platform/process_runner.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <vector>

namespace tamrix::testing {

// A process runner that starts nothing: it records every command and answers from a script keyed
// by the program and its first argument ("hdiutil attach"), exit code 0 and no error otherwise. A
// scripted step may act on the file system first (an attach that fills the mount point).
class FakeProcessRunner final : public platform::ProcessRunner {
public:
  struct Call {
    QString program;
    QStringList arguments;
    bool detached = false;
    QString line() const;  // "program arg1 arg2"
  };
  using Step = std::function<platform::ProcessResult(const QStringList& arguments)>;

  QCoro::Task<platform::ProcessResult> run(QString program, QStringList arguments) override;
  bool startDetached(QString program, QStringList arguments) override;

  // `key` is "program" or "program firstArgument"; the longer key wins.
  void on(const QString& key, Step step) { _steps[key] = std::move(step); }
  void fail(const QString& key, int exitCode, const QString& standardError);

  const std::vector<Call>& calls() const { return _calls; }
  QStringList lines() const;

private:
  platform::ProcessResult _answer(const QString& program, const QStringList& arguments);

  std::vector<Call> _calls;
  std::map<QString, Step> _steps;
};

}  // namespace tamrix::testing
