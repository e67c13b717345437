#pragma once

#include <QWidget>

class QLineEdit;

namespace tamrix {

class GlassAppBar;
class HeaderIconAction;

// The header of the conversation while it searches, in the anchored or the floating style: back
// (closes the search), the search field, the period button (in the accent colour while a date
// range filters the results) and, while the field holds text, the clear button. It searches
// nothing itself: every change of the field goes to its owner.
class ConversationSearchBar : public QWidget {
  Q_OBJECT
public:
  explicit ConversationSearchBar(bool floating, QWidget* parent = nullptr);

  QLineEdit* field() const { return _field; }
  HeaderIconAction* periodButton() const { return _period; }
  HeaderIconAction* clearButton() const { return _clear; }
  void setDateRangeActive(bool active);
  // Empties the field without reporting a change.
  void reset();
  void focusField();
  QSize sizeHint() const override;

Q_SIGNALS:
  void closeRequested();
  void textChanged(const QString& text);
  void periodRequested();

protected:
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _styleField();

  bool _floating;
  bool _resetting = false;
  GlassAppBar* _bar = nullptr;
  QLineEdit* _field = nullptr;
  HeaderIconAction* _period = nullptr;
  HeaderIconAction* _clear = nullptr;
};

}  // namespace tamrix
