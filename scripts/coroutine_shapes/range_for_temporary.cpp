// A range-for over a temporary in a coroutine, with a suspension in the loop: GCC 12 does not keep
// the temporary alive across the suspension, and the loop walks freed memory when it resumes. Lines
// marked "rejected" must be reported. A loop that never suspends, a named range and a plain function
// are let through.
#include <QCoroTask>
#include <QStringList>

#include <vector>

QStringList names();
QCoro::Task<void> pause();
QCoro::Task<QStringList> fetchNames();

struct Holder {
  QStringList list;
  std::vector<QStringList> lists;
};

QCoro::Task<int> walk(Holder* holder) {
  int count = 0;
  for (const QString& name : names()) {  // rejected
    co_await pause();
    count += name.size();
  }
  for (const char* key : {"a", "b"}) {  // rejected
    co_await pause();
    count += key[0];
  }
  for (const QString& name : co_await fetchNames())  // rejected
    count += name.size();
  for (const QString& name : holder->list.mid(1))  // rejected
    co_await pause();
  // Named ranges live in the frame.
  const QStringList kept = names();
  for (const QString& name : kept) {
    co_await pause();
    count += name.size();
  }
  for (const QString& name : holder->list) {
    co_await pause();
    count += name.size();
  }
  for (const QStringList& list : holder->lists[1]) co_await pause();
  static constexpr const char* kKeys[] = {"a", "b"};
  for (const char* key : kKeys) {
    co_await pause();
    count += key[0];
  }
  // No suspension inside the loop: the temporary lives until the loop ends.
  for (const QString& name : names()) count += name.size();
  // A plain lambda inside the coroutine is no coroutine.
  auto sum = [] {
    int total = 0;
    for (const QString& name : names()) total += name.size();
    return total;
  };
  co_return count + sum();
}

int plain() {
  int count = 0;
  for (const QString& name : names()) count += name.size();
  return count;
}
