#pragma once

#include "core/guarded_run.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

// What "/notes" does: makes sure the server's notes chat id is known and then replaces itself with
// that chat's conversation; when no id can be had, an error with a way back and a retry. The
// conversation is opened at most once per successful resolution.
class NotesChatBootstrap : public QObject {
  Q_OBJECT
public:
  enum class Phase { resolving, navigating, error };

  static inline const QString kTitle = QStringLiteral("Заметки");
  static inline const QString kType = QStringLiteral("notes");
  static inline const QString kErrorMessage =
      QStringLiteral("Не удалось загрузить заметки. Проверьте подключение и повторите.");

  struct Ports {
    // Hands the notes service the window's REST client (failures are only logged).
    std::function<void()> attach;
    // The id known now; anything below 1 is none.
    std::function<int64_t()> knownChatId;
    // Asks the server (bounded by the notes service's own limit).
    std::function<QCoro::Task<int64_t>()> resolve;
    // Opens the conversation replacing "/notes", leaving it back to the root; false when declined.
    std::function<bool(int64_t chatId)> navigateToChat;
    std::function<bool()> isSplitLayout;
    std::function<void(const QString& location)> go;
  };

  struct State {
    Phase phase = Phase::resolving;
    std::optional<QString> errorMessage;
    bool operator==(const State&) const = default;
  };

  explicit NotesChatBootstrap(Ports ports, QObject* parent = nullptr);

  const State& state() const { return _state; }
  bool hasNavigated() const { return _navigated; }

  // Runs the resolution and the opening (once shown, and again by `retry`).
  void start();
  void retry();
  // "Назад": the main screen's first tab.
  void cancel();

  // Where the conversation is opened when the navigation layer declines.
  static QString fallbackLocation(int64_t chatId, bool splitLayout);

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _bootstrap(GuardedRun<NotesChatBootstrap> run);
  void _setState(State state);
  void _navigateDirectFallback(int64_t chatId);

  Ports _ports;
  State _state;
  bool _navigated = false;
};

}  // namespace tamrix
