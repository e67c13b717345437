/*
 * Keeps pictures in memory by path and answers GET and HEAD for them, working out the validators
 * from the stored entry at each request. `put` writes the same map the route reads, so a
 * replacement shows at the very next request.
 */
#include "support/fake_avatar_host.h"

#include "support/fake_service.h"

#include <QCryptographicHash>
#include <QLocale>

namespace tamrix::testing {

// The double quotes belong to the ETag syntax. Only the bytes are hashed, so a new type or time
// leaves the tag alone.
QByteArray FakeAvatarHost::etagOf(const QByteArray& bytes) {
  return '"' + QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex() + '"';
}

void FakeAvatarHost::put(const QString& path, const QByteArray& bytes, const QByteArray& mime) {
  _stored[path] = Stored{bytes, mime, QDateTime::currentDateTimeUtc()};
}

void FakeAvatarHost::install(FakeService& service, const QString& prefix) {
  service.on("*", prefix + QLatin1Char('*'), [this](const RecordedRequest& request) {
    if (request.method != QLatin1String("GET") && request.method != QLatin1String("HEAD"))
      return FakeResponse::json(Json{{"detail", "Method Not Allowed"}}, 405);
    const bool head = request.method == QLatin1String("HEAD");
    // Counted before the lookup, so a request answered 404 counts too.
    ++(head ? _heads : _gets)[request.path];
    const auto it = _stored.find(request.path);
    if (it == _stored.end()) return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
    const Stored& stored = it->second;
    FakeResponse response = FakeResponse::text(head ? QByteArray() : stored.bytes, 200, stored.mime);
    response.withHeader("ETag", etagOf(stored.bytes));
    // The C locale keeps day and month names English on any machine; `modified` is in UTC, which
    // makes the literal "GMT" true.
    response.withHeader(
        "Last-Modified",
        QLocale::c().toString(stored.modified, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1() + " GMT");
    return response;
  });
}

}  // namespace tamrix::testing
