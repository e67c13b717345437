#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tamrix {

class RecentInputHistoryService;

// Under a text field: a caption and up to `maxVisible` chips of values entered into that kind of
// field before. It follows the field's text (only entries that contain it, and not the one equal
// to it) and the history's changes; a chip puts its value into the field.
class InputHistorySuggestions : public QWidget {
  Q_OBJECT
public:
  static constexpr int kLoadedEntries = 10;

  InputHistorySuggestions(RecentInputHistoryService& history, QString scope, QLineEdit* field, int maxVisible,
                          QString label, QWidget* parent = nullptr);

  // The entries shown for the field's text `typed`, in order.
  static QStringList candidates(const QStringList& entries, const QString& typed, int maxVisible);
  QStringList visibleEntries() const;
  const std::vector<QPushButton*>& chips() const { return _chips; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  // The caption and the chips in the colours of the theme the suggestions are shown in, made
  // again on a theme switch: on the default palette they were black on the dark theme's surface.
  void _applyColours();
  void _reload();
  void _rebuild();
  int _layoutChips(int width, bool apply) const;

  RecentInputHistoryService& _history;
  QString _scope;
  QPointer<QLineEdit> _field;
  int _maxVisible;
  QLabel* _label = nullptr;
  QStringList _entries;
  std::vector<QPushButton*> _chips;
};

}  // namespace tamrix
