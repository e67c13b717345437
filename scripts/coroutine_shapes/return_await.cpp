// co_return co_await: GCC 12 destroys the awaited temporaries twice. Lines marked "rejected" must be
// reported; awaiting into a local first is the mended form.
#include <QCoroTask>
#include <QString>

QCoro::Task<QString> fetch(QString url);

QCoro::Task<QString> forwarded(QString url) {
  co_return co_await fetch(url);  // rejected
}

QCoro::Task<QString> named(QString url) {
  auto fetching = fetch(url);
  co_return co_await fetching;  // rejected
}

QCoro::Task<QString> joined(QString url) {
  co_return QStringLiteral("a") + co_await fetch(url);  // rejected
}

QCoro::Task<QString> mended(QString url) {
  auto fetching = fetch(url);
  QString text = co_await fetching;
  co_return text;
}
