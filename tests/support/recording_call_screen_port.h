#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QString>

#include <vector>

namespace tamrix::testing {

// The call screen's port over a call the test sets, recording what the screen asks: the calls
// it starts, its hang-ups and its visibility, with the generations the call service keeps.
class RecordingCallScreenPort final : public CallScreenPort {
public:
  struct Start {
    int64_t chatId = 0;
    QString title;
    Json members;
    bool withVideo = false;
    QString chatType;
  };

  CallScreenCallState state;
  std::vector<Start> starts;
  int hangups = 0;
  int generation = 0;
  bool visible = false;
  std::vector<int> clears;  // the generations the screens asked to clear
  QString minimizeTarget = QStringLiteral("/?tab=0");
  int minimizes = 0;

  // The call changes as the service would tell it.
  void set(CallScreenCallState next) {
    state = std::move(next);
    Q_EMIT changed();
  }

  CallScreenCallState callState() const override { return state; }
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override {
    starts.push_back({chatId, title, members, withVideo, chatType});
  }
  QCoro::Task<void> hangup() override {
    ++hangups;
    co_return;
  }
  int setCallScreenVisible(bool shown) override {
    visible = shown;
    return ++generation;
  }
  bool clearCallScreenVisibleIfGeneration(int asked) override {
    clears.push_back(asked);
    if (asked != generation) return false;
    visible = false;
    return true;
  }
  bool isCallScreenVisible() const override { return visible; }
  QString minimizeToApp() override {
    ++minimizes;
    return minimizeTarget;
  }
};

}  // namespace tamrix::testing
