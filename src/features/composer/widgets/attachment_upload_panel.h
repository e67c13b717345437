#pragma once

#include "features/composer/controllers/chat_attachment_rules.h"

#include <QList>
#include <QWidget>

class QVariantAnimation;

namespace tamrix {

// The panel of the conversation's attachments still on their way: the summary line (the mean
// percentage of those not failed, in the error colour when any failed, and a 2 px bar that
// animates unless the mean lies strictly between 0 and 1), the count and arrow from two entries,
// and, expanded, one row per entry (at most 160 px) with a retry control for a failed one.
class AttachmentUploadPanel : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSummaryHeight = 34;
  static constexpr int kEntryHeight = 40;
  static constexpr int kListMaxHeight = 160;

  explicit AttachmentUploadPanel(QWidget* parent = nullptr);

  void setEntries(const QList<UploadQueueEntry>& entries, bool collapsed);
  const QList<UploadQueueEntry>& entries() const { return _entries; }
  UploadQueueSummary summary() const { return ChatAttachmentRules::summarize(_entries); }
  bool showsList() const { return !_collapsed && _entries.size() > 1; }
  // The retry control of entry `index` while the list shows; empty otherwise or when it is not failed.
  QRectF retryRect(int index) const;
  QRectF toggleRect() const;

  QSize sizeHint() const override;

Q_SIGNALS:
  void toggleRequested();
  void retryRequested(const Message& message);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _paintBar(QPainter& painter, const QRectF& track, double value, bool indeterminate, const QColor& color);

  QList<UploadQueueEntry> _entries;
  bool _collapsed = true;
  double _phase = 0;
  QVariantAnimation* _sweep = nullptr;
};

}  // namespace tamrix
