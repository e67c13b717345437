#pragma once

#include "features/chat_creation/controllers/chat_participant_entry.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QStringList>
#include <QWidget>

#include <vector>

namespace tamrix {

class GlassTextField;

// The painted rows of the participant picker: one view for the whole list (books hold thousands
// of contacts), as tall as its rows, inside the sheet's own scrolling content.
class ChatParticipantRows : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr double kRowHeight = 62;
  static constexpr double kGap = 8;
  static constexpr double kPadding = 8;

  explicit ChatParticipantRows(QWidget* parent = nullptr);

  // The rows in display order, or a placeholder text standing in for them.
  void setRows(std::vector<ChatParticipantEntry> rows, std::optional<QString> placeholder);
  void setSelectedIds(const QStringList& ids);
  void setInteractive(bool interactive);
  const std::vector<ChatParticipantEntry>& rows() const { return _rows; }
  QRectF rowRect(int index) const;
  // The laid-out texts of a row at the view's width: the title on one line and the subtitle on at
  // most two, each cut with an ellipsis.
  struct RowTexts {
    QString title;
    QString subtitle;
  };
  RowTexts rowTexts(int index) const;
  // The rows a height of `viewport` shows from the top, laid out.
  std::vector<RowTexts> layoutVisible(double viewport) const;

  int paintedControlCount() const override { return int(_rows.size()); }
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  QSize sizeHint() const override;

Q_SIGNALS:
  // A tap asking for the row to become selected (`select`) or not.
  void rowTapped(int index, bool select);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  std::vector<ChatParticipantEntry> _rows;
  std::optional<QString> _placeholder;
  QStringList _selected;
  bool _interactive = true;
};

// The contact picker of the chat screens: heading with the "Выбрано" pill, the explanatory line,
// the search field and the rows. It holds no selection: the owner passes the chosen ids in and
// takes each new selection from `selectionChanged`.
class ChatParticipantPicker : public QWidget {
  Q_OBJECT
public:
  struct Texts {
    QString heading;
    QString searchHint;
    QString emptyText;
    QString noResultsText;
    QString infoText;
  };

  ChatParticipantPicker(Texts texts, ChatParticipantSelectionMode mode, QWidget* parent = nullptr);

  void setEntries(std::vector<ChatParticipantEntry> entries);
  void setSelectedIds(QStringList ids);
  void setEmptyText(const QString& text);
  void setPickerEnabled(bool enabled);
  GlassTextField* searchField() const { return _search; }
  ChatParticipantRows* rowsView() const { return _rows; }

Q_SIGNALS:
  void selectionChanged(QStringList ids);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _rebuild();

  Texts _texts;
  ChatParticipantSelectionMode _mode;
  std::vector<ChatParticipantEntry> _entries;
  QStringList _selected;
  GlassTextField* _search;
  ChatParticipantRows* _rows;
  QWidget* _headerSpace;
};

}  // namespace tamrix
