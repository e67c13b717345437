#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix::platform {

// The system's sound server as the calls meet it: its default output, the one a call's playback
// goes to unless another is chosen, asked of the server itself on a connection of its own. Qt's
// multimedia layer asks the server once per process and never again: one that was not up at
// that moment (started later, restarted) stays unseen there, while every call's playback
// connects anew and plays. The last answer is kept; a question runs off the event loop.
class LinuxSoundServer : public QObject {
  Q_OBJECT
public:
  // The word for the system's output where its own name is not known (yet).
  static constexpr const char* kSystemOutput = "Системный вывод";
  // What is shown when the server answers that it has no output, or no server answers.
  static constexpr const char* kNoOutput = "Нет устройства вывода";
  static constexpr std::chrono::milliseconds kBound{2000};

  // The default output's description, as the server gives it; empty when it has none or no
  // server answers within `bound`. Blocks: for a worker thread.
  static QString readDefaultOutput(std::chrono::milliseconds bound = kBound);

  // `reader` answers in place of the server (on a worker thread too).
  explicit LinuxSoundServer(std::function<QString()> reader = {}, QObject* parent = nullptr);

  // The last answer: none before the first one came, empty when the server had no output.
  const std::optional<QString>& defaultOutput() const { return _output; }
  // Asks again; a question asked while one runs is answered by that one.
  QCoro::Task<void> refresh();

Q_SIGNALS:
  // An answer differed from the one before.
  void changed();

private:
  std::function<QString()> _reader;
  std::optional<QString> _output;
  bool _asking = false;
};

}  // namespace tamrix::platform
