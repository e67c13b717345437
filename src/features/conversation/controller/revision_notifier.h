#pragma once

#include <QObject>

namespace tamrix {

// An integer that tells its listeners each time it changes: the narrow repaint signal of a list,
// a row or the selection. Once disposed it keeps its value and tells nobody.
class RevisionNotifier : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  int value() const { return _value; }
  void bump();
  void dispose();
  bool isDisposed() const { return _disposed; }

Q_SIGNALS:
  void valueChanged(int value);

private:
  int _value = 0;
  bool _disposed = false;
};

}  // namespace tamrix
