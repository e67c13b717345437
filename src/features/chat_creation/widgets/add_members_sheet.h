#pragma once

#include "features/chat_creation/controllers/add_members_selection.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QRectF>
#include <QSet>
#include <QWidget>

#include <optional>

namespace tamrix {

class GlassBottomSheet;

// The footer of the add-members sheet: "Отмена" and "Добавить" of equal width, 12 px apart.
// "Добавить" is drawn at 35 % and takes no taps until a contact is chosen.
class AddMembersFooter : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit AddMembersFooter(QWidget* parent = nullptr);

  void setCanSubmit(bool canSubmit);
  bool canSubmit() const { return _canSubmit; }
  QRectF cancelRect() const;
  QRectF submitRect() const;
  double submitOpacity() const { return _canSubmit ? 1.0 : 0.35; }

  int paintedControlCount() const override { return 2; }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QSize sizeHint() const override { return {360, 48 + 16}; }

Q_SIGNALS:
  void cancelled();
  void submitted();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  bool _canSubmit = false;
};

// The sheet in which the chat info screen lets the user choose contacts to add to a group: the
// participant picker over the contacts that are not members yet, and the footer. It finishes
// with a copy of the chosen account ids, or with nothing when cancelled.
class AddMembersSheet : public QWidget {
  Q_OBJECT
public:
  AddMembersSheet(const std::vector<Json>& contacts, QWidget* parent = nullptr);

  const AddMembersSelection& selection() const { return _selection; }
  // The participant picker reports each new selection here.
  void setSelectedIds(QSet<QString> ids);
  // Puts the participant picker in as the sheet's content.
  void setPicker(QWidget* picker);
  AddMembersFooter* footer() const { return _footer; }
  GlassBottomSheet* sheet() const { return _sheet; }

Q_SIGNALS:
  void finished(std::optional<QSet<QString>> chosen);

private:
  AddMembersSelection _selection;
  AddMembersFooter* _footer;
  GlassBottomSheet* _sheet;
  QWidget* _content;
};

}  // namespace tamrix
