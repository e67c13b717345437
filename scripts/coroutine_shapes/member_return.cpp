// co_return of a member: GCC 12 moves the member out of the object instead of copying it, so the
// second call returns an empty value. Lines marked "rejected" are what the check must report; the
// rest are the mended forms it must let through.
#include <QCoroTask>
#include <QString>

class Cache {
public:
  QCoro::Task<QString> text() {
    co_return _text;  // rejected
  }
  QCoro::Task<QString> name() {
    co_return name_;  // rejected
  }
  QCoro::Task<QString> label() {
    co_return this->label;  // rejected
  }
  QCoro::Task<QString> copied() {
    const QString text = _text;
    co_return text;
  }
  QCoro::Task<QString> moved() { co_return std::move(_text); }
  QString plain() { return _text; }

private:
  QString _text;
  QString name_;
  QString label;
};
