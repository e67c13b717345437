/*
 * Posts the summary of a finished call to its chat and tries again after a longer pause each time
 * the send fails. sendCallMessageToChat checks the call, builds the body through summaryText and
 * resultOf, and hands it to the injected send function. Between attempts it suspends on
 * PauseAwaiter, whose timer belongs to the sender, so destroying the sender wakes the coroutine
 * and lets it end. After a suspension, members may be touched only once the QPointer shows that
 * the sender still exists.
 */
#include "calls/history/call_summary_sender.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"

#include <QPointer>

#include <coroutine>
#include <memory>
#include <utility>

namespace tamrix {

namespace {

// Resumes at the timer's timeout, or when the timer goes with the sender that owns it: a pause
// that outlived its sender would keep the frame, and the call it carries, for the process.
struct PauseAwaiter {
  ClockTimer* timer;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    // Both connections hold their own copy of the lambda but share this flag. After a timeout the
    // timer is deleted later and emits destroyed as well; a second resume of a frame that has
    // moved on or finished would be undefined behaviour.
    auto woken = std::make_shared<bool>(false);
    auto wake = [handle, woken] {
      if (std::exchange(*woken, true)) return;
      handle.resume();
    };
    QObject::connect(timer, &ClockTimer::timeout, timer, wake);
    QObject::connect(timer, &QObject::destroyed, wake);
  }
  void await_resume() const noexcept {}
};

}  // namespace

CallSummarySender::CallSummarySender(Send send, Clock& clock, std::function<void(const QString&)> log, QObject* parent)
    : QObject(parent), _send(std::move(send)), _clock(clock), _logLine(std::move(log)) {}

QString CallSummarySender::resultOf(const Call& call) {
  // The order of the checks decides: an override wins, then a duration of at least one second,
  // then the detail, then the phase. With 0 seconds, detail "no_answer" and phase connected the
  // result is "missed", as the phase is not reached.
  if (call.overrideResult && !call.overrideResult->trimmed().isEmpty()) return call.overrideResult->trimmed();
  if (call.durationSeconds >= 1) return QStringLiteral("completed");
  // An unconnected call that the peer refused or let ring out is no cancel of the caller's: both
  // sides' messages say what happened to it.
  const QString detail = call.resultDetail.value_or(QString()).trimmed();
  if (detail == QLatin1String("declined")) return QStringLiteral("declined");
  if (detail == QLatin1String("no_answer")) return QStringLiteral("missed");
  switch (call.phase) {
    case CallPhase::failed:
      return QStringLiteral("missed");
    case CallPhase::connected:
      return QStringLiteral("completed");
    default:
      return QStringLiteral("cancelled");
  }
}

QString CallSummarySender::summaryText(const Call& call) {
  Json object = Json::object();
  object["call_id"] = call.callId.value_or(QString()).trimmed().toStdString();
  object["result"] = resultOf(call).toStdString();
  if (call.resultDetail && !call.resultDetail->trimmed().isEmpty())
    object["result_detail"] = call.resultDetail->trimmed().toStdString();
  object["duration"] = call.durationSeconds;
  object["is_video"] = call.withVideo;
  object["is_outgoing"] = call.isHost;
  return QStringLiteral("[call:") + QString::fromUtf8(dumpJson(object)) + QLatin1Char(']');
}

QString CallSummarySender::buildCallClientMessageId(int64_t chatId, const QString& prefix,
                                                    const std::optional<QString>& callId, int64_t nowMicros) {
  const QString id = callId ? callId->trimmed() : QString();
  return QStringLiteral("%1-%2-%3").arg(prefix).arg(chatId).arg(id.isEmpty() ? QString::number(nowMicros) : id);
}

QCoro::Task<void> CallSummarySender::sendCallMessageToChat(Call call, bool* started) {
  if (!call.chatId || !call.callId || call.callId->trimmed().isEmpty()) co_return;
  if (started && *started) {
    _log(QStringLiteral(
        "ℹ️ Пропускаем повторный call-message: отправка уже начата"));
    co_return;
  }
  if (!call.isHost) {
    _log(QStringLiteral("ℹ️ Пропускаем call-message в чат на не-host устройстве"));
    co_return;
  }
  // Set before the first suspension, so a second call sharing the flag stops above while this one
  // is still sending. It stays set when all attempts fail, and the pointer is not used after this
  // line.
  if (started) *started = true;
  if (!_send) co_return;
  const int64_t chatId = *call.chatId;
  const QString text = summaryText(call);
  ChatSendOptions options;
  options.encryptText = false;
  options.extraFields = Json{{"client_message_id", buildCallClientMessageId(chatId, QStringLiteral("call-summary"),
                                                                            call.callId, _clock.nowMs() * 1000)
                                                       .toStdString()},
                             {"message_subtype", "call_summary"}};
  QPointer<CallSummarySender> self(this);
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    try {
      auto sending = _send(chatId, text, options);
      co_await sending;
      if (self) _log(QStringLiteral("✅ Сообщение о звонке отправлено в чат"));
      co_return;
    } catch (...) {
      if (!self) co_return;
      if (attempt == kAttempts) {
        _log(QStringLiteral("⚠️ Не удалось отправить сообщение о звонке: ") +
             exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
        co_return;
      }
    }
    // The pause sits after the handler because C++ forbids co_await inside a catch block. Only
    // attempts 1 and 2 get here; the third failure has already returned.
    const auto delay = kRetryStep * attempt;
    _log(QStringLiteral("⏳ Ошибка отправки call-message, повтор через %1ms").arg(delay.count()));
    ClockTimer* pause = _clock.createTimer(this);
    pause->start(delay);
    co_await PauseAwaiter{pause};
    // Gone with the sender: the pause ended with it.
    if (!self) co_return;
    // The coroutine may still be running inside this timer's timeout signal, so deleting the timer
    // directly would destroy an object that is in the middle of emitting.
    pause->deleteLater();
  }
}

void CallSummarySender::_log(const QString& line) const {
  if (_logLine) _logLine(line);
}

}  // namespace tamrix
