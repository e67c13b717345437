#pragma once

#include "models/share_intent_payload.h"

#include <QWidget>

namespace tamrix {

class GlassText;

// At the top of the chat list while shared content waits for a chat: what is about to be sent and
// a close button ("Отменить") that ends the share.
class SharePreviewCard : public QWidget {
  Q_OBJECT
public:
  explicit SharePreviewCard(const SharePayload& payload, QWidget* parent = nullptr);

  static QString summaryOf(const SharePayload& payload);

Q_SIGNALS:
  void cancelRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamrix
