#pragma once

#include <QWidget>

namespace tamrix {

// The rounded "Дата: …" label under the notes header while a day filter is set.
class NotesDayChip : public QWidget {
  Q_OBJECT
public:
  explicit NotesDayChip(QWidget* parent = nullptr);

  void setText(const QString& text);
  const QString& text() const { return _text; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _text;
};

}  // namespace tamrix
