#pragma once

// A run of this same test program as a child process that drives one program instance: the child
// takes one JSON command a line on stdin and answers each on stdout, on lines that start with
// "@@child "; everything else it prints is its log. The parent may kill it like any process.

#include "core/json.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSocketNotifier>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tamrix::testing::e2e {

inline constexpr const char* kChildMarker = "@@child ";

// Ends the process when the run passes its bound, whatever it waits on: no wait can hang the run.
class Watchdog {
public:
  explicit Watchdog(std::chrono::seconds bound) {
    _thread = std::thread([this, bound] {
      std::unique_lock lock(_mutex);
      if (_wake.wait_for(lock, bound, [this] { return _done; })) return;
      std::fprintf(stderr, "end-to-end run: no end after %lld s, stopping\n", static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::_Exit(3);
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(_mutex);
      _done = true;
    }
    _wake.notify_all();
    _thread.join();
  }

private:
  std::mutex _mutex;
  std::condition_variable _wake;
  bool _done = false;
  std::thread _thread;
};

// --- The child's side ------------------------------------------------------------------------

inline void answerParent(const Json& reply) {
  std::printf("%s%s\n", kChildMarker, dumpJson(reply).constData());
  std::fflush(stdout);
}

// Answers each command of the parent with `run` until a "quit" command or the parent's end; the
// commands are read one at a time, so a command may wait on the window's states meanwhile. True
// when it ended on "quit".
inline bool serveParent(const std::function<Json(const Json& command)>& run, std::chrono::milliseconds bound) {
  QByteArray pending;
  bool quit = false;
  bool gone = false;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char chunk[4096];
    const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got <= 0) {
      gone = true;
      input.setEnabled(false);
      return;
    }
    pending.append(chunk, got);
    input.setEnabled(false);
    for (qsizetype end = pending.indexOf('\n'); end >= 0 && !quit; end = pending.indexOf('\n')) {
      const QByteArray line = pending.left(end);
      pending.remove(0, end + 1);
      const Json command = parseJson(line).value_or(Json::object());
      Json reply = command.value("do", std::string()) == "quit" ? Json{{"ok", true}} : run(command);
      reply["n"] = command.value("n", 0);
      answerParent(reply);
      if (command.value("do", std::string()) == "quit") quit = true;
    }
    input.setEnabled(!quit);
  });
  waitUntil([&] { return quit || gone; }, bound);
  return quit;
}

// --- The parent's side -----------------------------------------------------------------------

// The child: this test program again, running only `test`, with standard folders of its own
// under `root` and no session bus, so nothing but the loopback service is shared with the parent.
// A `launcher` (a program and its arguments) starts it under that program, `unshare -n` say.
class ChildProgram {
public:
  ChildProgram(const QString& test, const QString& root, const std::map<QString, QString>& extraEnv,
               const QStringList& launcher = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : extraEnv) env.insert(name, value);
    env.insert("XDG_DATA_HOME", root + "/xdg-data");
    env.insert("XDG_CONFIG_HOME", root + "/xdg-config");
    env.insert("XDG_CACHE_HOME", root + "/xdg-cache");
    env.insert("TAMRIX_TEST_HOME", root);
    env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tamrix-test-no-bus");
    _process.setProcessEnvironment(env);
    _process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&_process, &QProcess::readyReadStandardOutput, [this] { _read(); });
    QStringList arguments = launcher;
    arguments << QCoreApplication::applicationFilePath() << QStringLiteral("--gtest_filter=") + test
              << QStringLiteral("--gtest_also_run_disabled_tests");
    const QString program = arguments.takeFirst();
    _process.start(program, arguments);
  }
  ~ChildProgram() { kill(); }

  // The answer to the command, or a null JSON when none came in time.
  Json call(Json command, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const int n = ++_next;
    command["n"] = n;
    _process.write(dumpJson(command) + "\n");
    if (!waitUntil([&] { return _answers.count(n) > 0 || !running(); }, timeout)) return Json();
    return _answers.count(n) ? _answers[n] : Json();
  }
  // The child's first line, which it sends unasked once its instance is up.
  Json ready(std::chrono::milliseconds timeout) {
    waitUntil([&] { return _answers.count(0) > 0 || !running(); }, timeout);
    return _answers.count(0) ? _answers[0] : Json();
  }
  // Asks `command` until `holds` is true of the answer; the last answer either way.
  Json callUntil(const Json& command, const std::function<bool(const Json&)>& holds,
                 std::chrono::milliseconds timeout) {
    Json last = Json::object();
    waitUntil(
        [&] {
          const Json reply = call(command, std::chrono::seconds(10));
          if (reply.is_object()) last = reply;
          if (holds(last)) return true;
          spinFor(std::chrono::milliseconds(100));  // between asks; the condition is the state
          return false;
        },
        timeout);
    return last;
  }
  bool quit() {
    call(Json{{"do", "quit"}}, std::chrono::seconds(10));
    _process.closeWriteChannel();
    return waitUntil([&] { return !running(); }, std::chrono::seconds(30)) &&
           _process.exitStatus() == QProcess::NormalExit && _process.exitCode() == 0;
  }
  // SIGKILL: the child gets no chance to write anything more.
  void kill() {
    if (!running()) return;
    _process.kill();
    _process.waitForFinished(5000);
  }
  bool running() const { return _process.state() != QProcess::NotRunning; }
  qint64 processId() const { return _process.processId(); }
  // Everything the child printed that was no answer: its log and its test report.
  std::string output() const { return _log.toStdString(); }

private:
  void _read() {
    _buffer += _process.readAllStandardOutput();
    for (qsizetype end = _buffer.indexOf('\n'); end >= 0; end = _buffer.indexOf('\n')) {
      const QByteArray line = _buffer.left(end);
      _buffer.remove(0, end + 1);
      const qsizetype at = line.indexOf(kChildMarker);
      if (at < 0) {
        _log += QString::fromUtf8(line) + '\n';
        continue;
      }
      const Json reply = parseJson(line.mid(at + qsizetype(std::strlen(kChildMarker)))).value_or(Json());
      if (reply.is_object()) _answers[reply.value("n", -1)] = reply;
    }
  }

  QProcess _process;
  QByteArray _buffer;
  QString _log;
  std::map<int, Json> _answers;
  int _next = 0;
};

// Whether the child ran the command; a null answer (none came) is no.
inline bool ran(const Json& reply) { return reply.is_object() && reply.value("ok", false); }

}  // namespace tamrix::testing::e2e
