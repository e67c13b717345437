#pragma once

// The chat list tab's controller over the loopback chat server on the test clock, with a second
// account to chat with: the list it makes, the wait for its snapshot and for the first list shown.
#include "features/chat_list/controllers/chat_list_fixture.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "providers/chat_folder_provider.h"
#include "support/toast_recorder.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

namespace tamrix::testing {

class ChatScreenControllerFixture : public ChatListFixture {
protected:
  void SetUp() override {
    ChatListFixture::SetUp();
    anna = addPeer();
  }
  void TearDown() override {
    if (screen) screen->release();
    screen.reset();
    // What the tab started (its list's refreshes, the contacts it read) ends before the list's
    // clients go.
    EXPECT_TRUE(networkWorkEnded({api.get(), chat.get()}, &service));
    ChatListFixture::TearDown();
  }

  // Waits for the snapshot to show `condition`; the list tells its listeners at most every 24 ms of
  // its clock, so each time a timer that short is armed the clock moves past it.
  bool shows(const std::function<bool()>& condition) {
    using namespace std::chrono_literals;
    QElapsedTimer spent;
    spent.start();
    for (int step = 0; step < 200 && spent.elapsed() < 10000; ++step) {
      const bool reached = waitUntil([&] {
        if (condition()) return true;
        const auto delays = clock.armedTimerDelays();
        return std::any_of(delays.begin(), delays.end(), [](auto d) { return d <= 24ms; });
      });
      if (!reached) return false;
      if (condition()) return true;
      clock.advance(24ms);
    }
    return condition();
  }
  // The first server list applied and shown.
  bool loaded() {
    return waitUntil([&] { return chatListFetches() >= 1; }) &&
           waitUntil([&] { return !screen->list()->isUiBatchActive(); }) && shows([&] {
             return screen->snapshot().body != ChatScreenSnapshot::Body::skeletons &&
                    *screen->snapshot().vm.entries == screen->list()->entries();
           });
  }

  Peer anna;
  ChatFolderProvider folders;
  ToastRecorder toasts{clock};
  std::vector<QString> opened;
  std::unique_ptr<ChatScreenController> screen;
};

}  // namespace tamrix::testing
