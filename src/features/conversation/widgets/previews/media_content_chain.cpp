/*
 * Routes each row's media calls to the first live link that gives the row a box. boxFor records
 * that link under the row's stable id, and painting, taps, long presses and controls look it up
 * there, so they do nothing for a row until boxFor has claimed it. Change signals from the links
 * are passed on as the chain's own.
 */
#include "features/conversation/widgets/previews/media_content_chain.h"

namespace tamrix {

MediaContentChain::MediaContentChain(std::vector<MessageMediaContent*> links, QObject* parent)
    : MessageMediaContent(parent) {
  for (MessageMediaContent* link : links) {
    if (!link) continue;
    // Held through QPointer and not owned: a link destroyed elsewhere reads as null and is
    // skipped.
    _links.emplace_back(link);
    connect(link, &MessageMediaContent::changed, this, &MessageMediaContent::changed);
    connect(link, &MessageMediaContent::rowChanged, this, &MessageMediaContent::rowChanged);
    connect(link, &MessageMediaContent::layoutChanged, this, &MessageMediaContent::layoutChanged);
  }
}

std::optional<MessageMediaBox> MediaContentChain::boxFor(const MessageBubbleRow& row) {
  const QString id = row.message.stableMessageId();
  for (const auto& link : _links) {
    if (!link) continue;
    if (std::optional<MessageMediaBox> box = link->boxFor(row)) {
      // Order in the list is priority: later links are not asked, and a new claim replaces the
      // earlier owner.
      _owners.insert(id, link.data());
      return box;
    }
  }
  // Without this, a row no link wants any more would still send taps to its former owner.
  _owners.remove(id);
  return std::nullopt;
}

int MediaContentChain::layoutRevision(const QString& stableId) const {
  // Any set's change may move the row to another set or out of all of them.
  int revision = 0;
  // With revisions 2 and 1 the sum is 3, and a step in either link makes it 4.
  for (const auto& link : _links) {
    if (link) revision += link->layoutRevision(stableId);
  }
  return revision;
}

MessageMediaContent* MediaContentChain::_owner(const QString& stableId) const {
  MessageMediaContent* owner = _owners.value(stableId);
  // The stored pointer is raw and may outlive its link, so it is only compared with the live
  // links, not dereferenced, before being returned.
  for (const auto& link : _links) {
    if (link.data() == owner) return owner;
  }
  return nullptr;
}

void MediaContentChain::paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry) {
  if (MessageMediaContent* owner = _owner(row.message.stableMessageId())) owner->paint(painter, row, geometry);
}

void MediaContentChain::setVisibleFractions(const QHash<QString, double>& fractions) {
  for (const auto& link : _links) {
    if (link) link->setVisibleFractions(fractions);
  }
}

bool MediaContentChain::tap(const QString& stableId, const QPointF& point) {
  MessageMediaContent* owner = _owner(stableId);
  return owner && owner->tap(stableId, point);
}

bool MediaContentChain::doubleTap(const QString& stableId, const QPointF& point) {
  MessageMediaContent* owner = _owner(stableId);
  return owner && owner->doubleTap(stableId, point);
}

bool MediaContentChain::takesLongPress(const QString& stableId, const QPointF& point) const {
  MessageMediaContent* owner = _owner(stableId);
  return owner && owner->takesLongPress(stableId, point);
}

void MediaContentChain::longPress(const QString& stableId, const QPointF& point) {
  if (MessageMediaContent* owner = _owner(stableId)) owner->longPress(stableId, point);
}

QImage MediaContentChain::heldPicture(const QString& stableId) const {
  MessageMediaContent* owner = _owner(stableId);
  return owner ? owner->heldPicture(stableId) : QImage();
}

std::vector<MessageMediaContent::Control> MediaContentChain::controls(const QString& stableId) const {
  MessageMediaContent* owner = _owner(stableId);
  return owner ? owner->controls(stableId) : std::vector<Control>();
}

void MediaContentChain::activate(const QString& stableId, int index) {
  if (MessageMediaContent* owner = _owner(stableId)) owner->activate(stableId, index);
}

}  // namespace tamrix
