#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/encrypted_image_row_preview.h"
#include "features/conversation/widgets/media/file_row_view.h"
#include "features/conversation/widgets/media/inline_video_bubble.h"
#include "features/conversation/widgets/media/local_image_row_preview.h"
#include "features/conversation/widgets/media/network_image_row_preview.h"
#include "features/conversation/widgets/media/pdf_row_thumbnail.h"
#include "features/conversation/widgets/media/video_thumbnail_preview.h"

#include <QImage>
#include <QSizeF>
#include <QString>

#include <memory>

namespace tamrix {

// One message's media views in the conversation, shared by the content's sources.
struct ConversationMediaContent::Entry {
  enum class Kind {
    video,
    videoCircle,
    pdf,
    fileRow,
    audio,
    imagePlaceholder,
    localImage,
    networkImage,
    encryptedImage,
    none
  } kind = Kind::video;
  QString id;
  Json info;
  QString url;
  bool mine = false;
  bool canCancel = false;  // the conversation can cancel the upload
  bool fileAction = true;  // the file's actions were offered when its row was measured
  bool encrypted = false;
  bool shown = false;
  int revision = 0;
  QSizeF box;
  std::unique_ptr<InlineVideoBubble> inlineVideo;
  std::unique_ptr<VideoThumbnailPreview> preview;
  std::unique_ptr<PdfRowThumbnail> pdf;
  std::unique_ptr<LocalImageRowPreview> localImage;
  std::unique_ptr<NetworkImageRowPreview> networkImage;
  std::unique_ptr<NetworkImageRowPreview> videoStill;  // a video's own still picture
  std::unique_ptr<EncryptedImageRowPreview> encryptedImage;
  std::unique_ptr<RowMediaView> circle;
  std::unique_ptr<FileRowView> fileRow;
  std::unique_ptr<RowMediaView> documentPreview;  // a text file's first lines above its row
  double previewHeight = 0;                       // with the gap under it
  std::unique_ptr<RowMediaView> audio;
  QString circleStill;  // the own local still of a video circle
  QImage circleStillImage;
  double circleRadius = 10;
  QString imageView;
  QString imageSource;  // the URL or path the view was made for
  QString viewerUrl;    // what the full-screen viewer opens: N, else P
  QString caption;
  double captionHeight = 0;
  bool drawsImage() const {
    return kind == Kind::imagePlaceholder || kind == Kind::localImage || kind == Kind::networkImage ||
           kind == Kind::encryptedImage;
  }
  Message message;
};

}  // namespace tamrix
