#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSize>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class NetworkImageCache;

// The pictures of the conversation's preview cards, kept outside the painter and keyed by image
// URL: each is fetched once through the network image cache and decoded on the background pool at
// the size it is drawn at, then the rows that show it are told. The token goes only with a URL of
// our own file or chat API. The picture is fetched on the sender's word, as the page was, so
// only from addresses the link preview fetch may reach, each redirect hop checked again; a
// picture that cannot be had leaves the card's band.
class LinkPreviewPictures : public QObject {
  Q_OBJECT
public:
  struct Deps {
    NetworkImageCache* network = nullptr;  // no pictures without one
    std::function<std::optional<QString>()> accessToken;
  };

  explicit LinkPreviewPictures(Deps deps, QObject* parent = nullptr);

  // Starts loading `imageUrl`, decoded to cover `pixels`, unless it was asked for already.
  void request(const QString& imageUrl, const QSize& pixels);
  // The decoded picture; none while it loads and when it cannot be had.
  std::optional<QImage> picture(const QString& imageUrl) const;

Q_SIGNALS:
  void pictureReady(const QString& imageUrl);

private:
  static QCoro::Task<void> _load(QPointer<LinkPreviewPictures> self, QString imageUrl, QSize pixels);

  Deps _deps;
  QSet<QString> _asked;
  QHash<QString, QImage> _pictures;
};

}  // namespace tamrix
