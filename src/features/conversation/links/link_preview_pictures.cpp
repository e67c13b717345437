#include "features/conversation/links/link_preview_pictures.h"

#include "core/scaled_image_decoder.h"
#include "services/media/link_previews/link_preview_service.h"
#include "services/media/network_image_cache.h"
#include "services/urls/file_url_resolver.h"

#include <exception>

namespace tamrix {

LinkPreviewPictures::LinkPreviewPictures(Deps deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {}

void LinkPreviewPictures::request(const QString& imageUrl, const QSize& pixels) {
  const QString url = imageUrl.trimmed();
  if (url.isEmpty() || !_deps.network || _asked.contains(url)) return;
  _asked.insert(url);
  _load(QPointer<LinkPreviewPictures>(this), url, pixels);
}

std::optional<QImage> LinkPreviewPictures::picture(const QString& imageUrl) const {
  const auto it = _pictures.constFind(imageUrl.trimmed());
  if (it == _pictures.constEnd()) return std::nullopt;
  return *it;
}

QCoro::Task<void> LinkPreviewPictures::_load(QPointer<LinkPreviewPictures> self, QString imageUrl, QSize pixels) {
  if (!self || !self->_deps.network) co_return;
  QPointer<NetworkImageCache> network(self->_deps.network);
  // A preview's picture is named by the page, on the sender's word: the token goes only to our
  // own file and chat URLs.
  NetworkImageCache::Headers headers;
  if (FileUrlResolver::requiresAuth(imageUrl) && self->_deps.accessToken) {
    if (const std::optional<QString> token = self->_deps.accessToken(); token && !token->isEmpty())
      headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
  }
  NetworkImageCache::Result fetched;
  if (!network) co_return;
  try {
    // The page names the picture: it and every redirect hop stay on public addresses, as the
    // page itself did.
    NetworkImageCache::HopCheck allow = [](QUrl url) { return LinkPreviewService::mayFetch(std::move(url)); };
    auto fetching = network->fetch(imageUrl, imageUrl, headers, std::move(allow));
    fetched = co_await std::move(fetching);
  } catch (const std::exception&) {
    co_return;
  }
  if (!self || !fetched.path) co_return;
  auto decoding = ScaledImageDecoder::decodeAsync(*fetched.path, pixels, ScaledImageDecoder::Fit::cover);
  const std::optional<QImage> image = co_await std::move(decoding);
  if (!self || !image || image->isNull()) co_return;
  self->_pictures.insert(imageUrl, *image);
  Q_EMIT self->pictureReady(imageUrl);
}

}  // namespace tamrix
