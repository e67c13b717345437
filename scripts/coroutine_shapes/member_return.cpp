// co_return of a member: GCC 12 moves the member out of the object instead of copying it, so the
// second call returns an empty value. Lines marked "rejected" are what the check must report; the
// rest are the mended forms it must let through.
#include <QCoroTask>
#include <QString>

#include <exception>
#include <utility>
#include <vector>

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
  QCoro::Task<QString> plainName() {
    co_return title;  // rejected
  }
  QCoro::Task<QString> captured() {
    auto read = [title = title]() -> QCoro::Task<QString> {
      co_return title;  // rejected
    };
    QString text = co_await read();
    co_return text;
  }
  QCoro::Task<QString> parameter(QString given, const QString& other) {
    if (given.isEmpty()) co_return other;
    co_return given;
  }
  QCoro::Task<QString> locals(std::vector<std::pair<QString, int>> pairs) {
    for (const auto& [key, count] : pairs) {
      if (count > 1) co_return key;
    }
    for (const std::pair<QString, int>& entry : pairs) {
      QString first = entry.first;
      if (!first.isEmpty()) co_return first;
    }
    try {
      QString thrown;
      co_return thrown;
    } catch (const std::exception& error) {
      QString what = QString::fromUtf8(error.what());
      co_return what;
    }
  }
  QCoro::Task<int> constant() { co_return kLimit; }
  QCoro::Task<bool> literal() { co_return true; }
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
  QString title;
  static constexpr int kLimit = 3;
};
