#pragma once

#include "features/conversation/widgets/chat_background_resolver.h"

#include <QWidget>

namespace tamrix {

// The overlay of a resolved chat background, drawn above the glass background's layers and below
// the content; it lets every pointer event through and paints its picture once per size.
class ChatBackgroundPatternOverlay : public QWidget {
  Q_OBJECT
public:
  explicit ChatBackgroundPatternOverlay(ChatBackgroundConfig config, QWidget* parent = nullptr);
  const ChatBackgroundConfig& config() const { return _config; }
  int paints() const { return _cache.paints(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  ChatBackgroundConfig _config;
  ChatBackgroundOverlayCache _cache;
};

}  // namespace tamrix
