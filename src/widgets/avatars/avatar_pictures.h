#pragma once

#include <QCoroTask>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class AvatarCacheService;
struct AvatarImage;

// The profile pictures of rows that are painted rather than widgets (the chat list, the message
// list, the sheets' contact tiles): asked for an avatar reference and a pixel size while painting,
// it answers the decoded picture once it has it, and otherwise starts getting it through the avatar
// cache (one download per address) and decoding it off the main loop, announcing `changed` when it
// is there. A picture the cache replaces or resets is got again. Painting never downloads, reads a
// file or decodes; until (and unless) a picture exists the caller paints its letters.
class AvatarPictures : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxPictures = 400;

  explicit AvatarPictures(AvatarCacheService& cache, QObject* parent = nullptr);

  // The picture of `reference` (absolute, or relative to the API base) covering a square of
  // `pixels`; null while it comes, without an address, or when it does not decode.
  QImage picture(const std::optional<QString>& reference, int pixels);
  // Goes up whenever a picture came or went: kept copies of painted rows are out of date then.
  uint64_t revision() const { return _revision; }

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _fetch(QPointer<AvatarPictures> self, uint64_t epoch, QString url);
  static QCoro::Task<void> _decode(QPointer<AvatarPictures> self, uint64_t epoch, QString url, QByteArray bytes,
                                   int pixels);
  void _start(const QString& url, int pixels);
  void _forget(const QString& url);
  void _announce();

  AvatarCacheService& _cache;
  // "<url>@<pixels>" -> the decoded square (null: it did not decode).
  QHash<QString, QImage> _pictures;
  // Keys being decoded, and addresses being fetched.
  QSet<QString> _decoding;
  QSet<QString> _fetching;
  // Addresses the cache has no picture for (until the cache resets).
  QSet<QString> _missing;
  // The bytes of each fetched address, for other sizes of it.
  QHash<QString, QByteArray> _bytes;
  uint64_t _epoch = 0;
  uint64_t _revision = 0;
};

}  // namespace tamrix
