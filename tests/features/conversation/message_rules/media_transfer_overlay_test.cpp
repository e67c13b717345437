/*
 * Checks what lies over a photo or video: a transfer ring or spinner with its status, a fullscreen
 * badge, or nothing. The mode follows from the file's stage and progress together with the send
 * status. The caller's two flags then decide on the cancel button during a transfer and on the
 * badge once the media is ready.
 */
#include "features/conversation/message_rules/media_transfer_overlay.h"

#include <gtest/gtest.h>

namespace media_transfer_overlay_test {

using namespace tamrix;

namespace {

using Mode = MediaTransferOverlay::Mode;

// The status defaults to sent, which suits the ready cases; transfers still in progress pass
// sending.
Message imageMessage(const char* file, MessageSendStatus status = MessageSendStatus::sent) {
  Message m;
  m.type = MessageType::image;
  m.sendStatus = status;
  m.metadata = std::make_shared<const Json>(Json{{"file", Json::parse(file)}});
  return m;
}

TEST(MediaTransferOverlay, TransferShowsRingOrSpinnerWithTheStatus) {
  // A ring needs progress strictly between 0 and 1: at 0 nothing is measurable yet, and at 1 the
  // message is still on its way. The percentage is cut, not rounded, so 0.999 gives 99% and 100%
  // is not shown early. A message already marked sent can still be in transfer, but then has no
  // status label.
  const struct {
    const char* file;
    MessageSendStatus status;
    bool determinate;
    const char* percent;
    const char* label;
  } cases[] = {
      {R"({"pipeline_stage":"uploading","upload_progress":0.999})", MessageSendStatus::sending, true, "99%",
       "Загрузка 99%"},
      {R"({"pipeline_stage":"uploading","upload_progress":0.5})", MessageSendStatus::sending, true, "50%",
       "Загрузка 50%"},
      // Uploading without progress yet: the spinner, not a ring at 0.
      {R"({"uploading":true,"upload_progress":0})", MessageSendStatus::sending, false, "", "Подготовка"},
      {R"({"pipeline_stage":"compressing"})", MessageSendStatus::sending, false, "", "Адаптация"},
      // Progress as text is read leniently; a finished upload still sending shows the spinner.
      {R"({"upload_progress":"0.25"})", MessageSendStatus::sent, true, "25%", ""},
      {R"({"pipeline_stage":"sending","upload_progress":1})", MessageSendStatus::sending, false, "", "Отправка"},
      // Only `upload_progress` drives the ring; a camelCase one shows the spinner.
      {R"({"uploading":"yes","uploadProgress":0.5})", MessageSendStatus::sent, false, "", ""},
  };
  for (const auto& c : cases) {
    const MediaTransferOverlay o = MediaTransferOverlay::forMessage(imageMessage(c.file, c.status), true);
    EXPECT_EQ(o.mode, Mode::transfer) << c.file;
    EXPECT_TRUE(o.cancelButton) << c.file;
    EXPECT_EQ(o.determinate, c.determinate) << c.file;
    // The percentage is empty whenever the spinner replaces the ring.
    EXPECT_EQ(o.percentText, QString::fromUtf8(c.percent)) << c.file;
    EXPECT_EQ(o.statusLabel, QString::fromUtf8(c.label)) << c.file;
  }
}

TEST(MediaTransferOverlay, CancelButtonOnlyWithACallback) {
  // Without a cancel callback the button goes, but the status label must stay.
  const Message m = imageMessage(R"({"pipeline_stage":"queued"})", MessageSendStatus::sending);
  EXPECT_FALSE(MediaTransferOverlay::forMessage(m, false).cancelButton);
  EXPECT_EQ(MediaTransferOverlay::forMessage(m, false).statusLabel, QStringLiteral("В очереди"));
}

TEST(MediaTransferOverlay, ReadyMediaShowsTheBadgeUnlessAskedNot) {
  // Full progress, a URL and the sent status together count as ready, so no ring is drawn and the
  // cancel button is absent even though a callback exists.
  const Message ready = imageMessage(R"({"url":"https://h/f.jpg","upload_progress":1})");
  EXPECT_EQ(MediaTransferOverlay::forMessage(ready, true).mode, Mode::fullscreenBadge);
  EXPECT_FALSE(MediaTransferOverlay::forMessage(ready, true).cancelButton);
  // With the badge turned off, ready media must equal a default overlay in every compared field,
  // meaning nothing is drawn.
  EXPECT_EQ(MediaTransferOverlay::forMessage(ready, true, false), MediaTransferOverlay{});
}

}  // namespace

}  // namespace media_transfer_overlay_test
