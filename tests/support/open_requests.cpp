/*
 * Tells a test when its network work is over, and names what is still open if it is not.
 * `openWork` gathers unfinished replies of the clients, requests the fake service has not answered
 * and busy threads of the two worker pools; an empty list means done. `networkWorkEnded` polls
 * that list until it stays empty across a round of queued calls or the time runs out.
 */
#include "support/open_requests.h"

#include "core/background_pool.h"
#include "services/crypto/encryption_workers.h"
#include "support/event_loop.h"
#include "support/fake_service.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThreadPool>

namespace tamrix::testing {
namespace {

QString verbOf(const QNetworkReply& reply) {
  switch (reply.operation()) {
    case QNetworkAccessManager::HeadOperation:
      return QStringLiteral("HEAD");
    case QNetworkAccessManager::GetOperation:
      return QStringLiteral("GET");
    case QNetworkAccessManager::PutOperation:
      return QStringLiteral("PUT");
    case QNetworkAccessManager::PostOperation:
      return QStringLiteral("POST");
    case QNetworkAccessManager::DeleteOperation:
      return QStringLiteral("DELETE");
    default:
      // Requests made with `sendCustomRequest` carry their verb in this attribute.
      return QString::fromLatin1(reply.request().attribute(QNetworkRequest::CustomVerbAttribute).toByteArray());
  }
}

// Everything still going on, one line each; empty once the work is over.
QStringList openWork(std::initializer_list<const QObject*> clients, const FakeService* service) {
  QStringList open;
  for (const QObject* client : clients) {
    // Null clients are skipped, so a test may list one it has not created.
    if (client) open << openReplies(*client);
  }
  if (service) {
    for (const QString& request : service->openRequests()) open << QStringLiteral("unanswered: ") + request;
  }
  // A pool counts as open while any of its threads is active; the number covers running jobs, not
  // those still queued.
  if (const int jobs = backgroundPool().activeThreadCount(); jobs > 0)
    open << QStringLiteral("%1 job(s) on the background pool").arg(jobs);
  if (const int jobs = encryptionWorkerPool().activeThreadCount(); jobs > 0)
    open << QStringLiteral("%1 job(s) on the encryption pool").arg(jobs);
  return open;
}

}  // namespace

// Finds replies through Qt's object tree: a manager must be `client` itself or a descendant of it,
// and its replies its direct children.
QStringList openReplies(const QObject& client) {
  QList<QNetworkAccessManager*> managers = client.findChildren<QNetworkAccessManager*>();
  // `findChildren` doesn't return the object it is called on, so a client that is itself a manager
  // is added by hand.
  if (auto* own = qobject_cast<QNetworkAccessManager*>(const_cast<QObject*>(&client))) managers.prepend(own);
  QStringList open;
  for (const QNetworkAccessManager* manager : managers) {
    for (const QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
      // A finished reply stays a child of its manager until it is deleted, so being present is not
      // enough to count as open.
      if (!reply->isFinished()) open << verbOf(*reply) + QLatin1Char(' ') + reply->url().toString();
    }
  }
  return open;
}

::testing::AssertionResult networkWorkEnded(std::initializer_list<const QObject*> clients, const FakeService* service,
                                            std::chrono::milliseconds timeout) {
  const QDeadlineTimer deadline(timeout);
  // Each wait gets only what remains of the one deadline, so repeated rounds don't add up to more
  // than `timeout`.
  const auto left = [&] { return std::chrono::milliseconds(std::max<qint64>(0, deadline.remainingTime())); };
  const auto ended = [&] { return openWork(clients, service).isEmpty(); };
  while (!deadline.hasExpired()) {
    // Work can look finished while a queued call is about to start more, such as a follow-up
    // request. The queued calls therefore run first and the list is checked again; if something
    // new has opened, the loop waits once more.
    if (waitUntil(ended, left()) && waitForQueuedCalls(left()) && ended()) return ::testing::AssertionSuccess();
  }
  // The list is taken afresh for the message, so it can be empty if the last work ended just after
  // the deadline.
  return ::testing::AssertionFailure() << "the network work did not end within " << timeout.count()
                                       << " ms; still open: ["
                                       << openWork(clients, service).join(QStringLiteral(", ")).toStdString() << "]";
}

}  // namespace tamrix::testing
