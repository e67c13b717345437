// The reason of a failed upload as the user reads it: the transport's and the server's English
// never reaches the interface, an HTTP status is kept as its number, our own Russian texts stay.
#include "services/uploads/upload_failure_text.h"

#include <gtest/gtest.h>

using tamrix::UploadFailureText;

TEST(UploadFailureText, EachKindOfFailureReadsInRussian) {
  const struct {
    const char* failure;
    const char* shown;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"Upload failed: [404] Not Found (uuid=up_kq3_1z)", "Сервер не принял файл (404)."},
      {"Upload failed: [422] upload failed (uuid=up_1)", "Сервер не принял файл (422)."},
      {"Upload failed: [403] Forbidden (uuid=up_1)", "Сервер не разрешил загрузить файл (403)."},
      {"Upload failed: [413] Request Entity Too Large", "Файл слишком большой."},
      {"payload too large", "Файл слишком большой."},
      {"Upload failed: [503] Service Unavailable (uuid=up_1)", "Сервер недоступен. Нажмите \"Повторить\"."},
      {"Upload failed: [429] Too Many Requests", "Сервер недоступен. Нажмите \"Повторить\"."},
      {"Upload failed: Сервер недоступен (uuid=up_1)", "Сервер недоступен. Нажмите \"Повторить\"."},
      {"SocketException: Connection refused", "Сервер недоступен. Нажмите \"Повторить\"."},
      {"Upload failed: FileSystemException: source_missing, path = '/tmp/a.bin' (uuid=up_1)",
       "Файл не найден на этом компьютере."},
      {"cancelled by user", "Загрузка отменена."},
      {"Upload cancelled: unknown (uuid=up_1)", "Загрузка отменена."},
      {"  Сервер не вернул file_id ", "Сервер не вернул file_id"},
      {"Upload failed: upload_logical_failure (uuid=up_1)", "Не удалось загрузить файл."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UploadFailureText::present(QString::fromUtf8(c.failure)), QString::fromUtf8(c.shown)) << c.failure;
  }
  // A long text of our own is cut as the send failures are.
  const QString longRussian = QString(200, QChar(0x0436));
  EXPECT_EQ(UploadFailureText::present(longRussian).size(), 160);
  EXPECT_TRUE(UploadFailureText::present(longRussian).endsWith(QStringLiteral("...")));
  EXPECT_EQ(UploadFailureText::httpStatus(QStringLiteral("x [404] y [500]")), 404);
  EXPECT_EQ(UploadFailureText::httpStatus(QStringLiteral("no status 4040")), 0);
}
