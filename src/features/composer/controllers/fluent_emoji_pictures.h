#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QNetworkAccessManager;

namespace tamrix {

// The pictures of the emoji panel's image styles, fetched from their public asset host: no
// cookies and no credentials ride along, and a picture fetched once is read from the disk cache
// when there is a folder for it.
class FluentEmojiPictures : public QObject {
  Q_OBJECT
public:
  // `cacheDirectory` empty: no disk cache.
  explicit FluentEmojiPictures(QString cacheDirectory, QObject* parent = nullptr);
  ~FluentEmojiPictures() override;

  // Fetches `url`; `done` hears its bytes while `context` lives, and nothing after a failure.
  void fetch(const QString& url, QObject* context, std::function<void(QByteArray bytes)> done);

private:
  QString _cacheDirectory;
  QNetworkAccessManager* _network = nullptr;
};

}  // namespace tamrix
