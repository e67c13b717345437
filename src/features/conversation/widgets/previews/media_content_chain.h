#pragma once

#include "features/conversation/widgets/bubbles/message_media_content.h"

#include <QHash>
#include <QPointer>

#include <vector>

namespace tamrix {

// Several sets of media views behind the one hook the message list has: a row's media belongs
// to the first set that gives it a box, and that set paints it and takes its taps.
class MediaContentChain : public MessageMediaContent {
  Q_OBJECT
public:
  explicit MediaContentChain(std::vector<MessageMediaContent*> links, QObject* parent = nullptr);

  std::optional<MessageMediaBox> boxFor(const MessageBubbleRow& row) override;
  int layoutRevision(const QString& stableId) const override;
  void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) override;
  void setVisibleFractions(const QHash<QString, double>& fractions) override;
  bool tap(const QString& stableId, const QPointF& point) override;
  bool doubleTap(const QString& stableId, const QPointF& point) override;
  // The row's own long press, held picture and controls are its owner's too.
  bool takesLongPress(const QString& stableId, const QPointF& point) const override;
  void longPress(const QString& stableId, const QPointF& point) override;
  QImage heldPicture(const QString& stableId) const override;
  std::vector<Control> controls(const QString& stableId) const override;
  void activate(const QString& stableId, int index) override;

private:
  MessageMediaContent* _owner(const QString& stableId) const;

  std::vector<QPointer<MessageMediaContent>> _links;
  QHash<QString, MessageMediaContent*> _owners;
};

}  // namespace tamrix
