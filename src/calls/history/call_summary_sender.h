#pragma once

#include "core/json.h"
#include "services/call_events/call_phase.h"
#include "services/chat/chat_api_service.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;

// The call summary the device that placed a call posts into the call's chat when it ends:
// "[call:{json}]" as plain text (the chat renders it as the call's card), with a client message id
// stable per call so each retry sends the same body. Three attempts, 350 and 700 ms apart; a
// failure is only logged.
class CallSummarySender : public QObject {
  Q_OBJECT
public:
  static constexpr int kAttempts = 3;
  static constexpr std::chrono::milliseconds kRetryStep{350};

  struct Call {
    std::optional<QString> callId;
    std::optional<int64_t> chatId;
    bool isHost = false;
    int64_t durationSeconds = 0;
    bool withVideo = false;
    CallPhase phase = CallPhase::idle;
    std::optional<QString> overrideResult;
    std::optional<QString> resultDetail;
  };

  using Send = std::function<QCoro::Task<Json>(int64_t chatId, QString text, ChatSendOptions options)>;

  CallSummarySender(Send send, Clock& clock, std::function<void(const QString&)> log, QObject* parent = nullptr);

  // `started`: the summary of this call already began sending (it is set here when it starts).
  QCoro::Task<void> sendCallMessageToChat(Call call, bool* started);

  static QString resultOf(const Call& call);
  // "[call:" + the object (`call_id`, `result`, `result_detail` when given, `duration`,
  // `is_video`, `is_outgoing`) + "]".
  static QString summaryText(const Call& call);
  // "<prefix>-<chat>-<call>", the call id replaced by the time in microseconds when none is held.
  static QString buildCallClientMessageId(int64_t chatId, const QString& prefix, const std::optional<QString>& callId,
                                          int64_t nowMicros);

private:
  void _log(const QString& line) const;

  Send _send;
  Clock& _clock;
  std::function<void(const QString&)> _logLine;
};

}  // namespace tamrix
