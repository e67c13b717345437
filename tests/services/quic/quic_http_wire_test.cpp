/*
 * Checks the JSON lines that carry HTTP-like requests and responses over a QUIC stream. The first
 * tests compare built request lines, paths and parsed response headers with no network involved;
 * the fixture then runs the readers over a connection to a loopback listener. Its exchange()
 * writes the auth line and the request line together, finishes its sending side, then reads the
 * header before the body, because the header reader may already hold the first body bytes. A
 * failure comes back as text in the outcome, so the tests can compare exact messages.
 */
#include "services/quic/quic_http_wire.h"

#include "platform/quic/quic_endpoint.h"
#include "platform/quic/quic_exception.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeQuicResponse;
using tamrix::testing::FakeQuicService;
using tamrix::testing::QuicExchange;
using tamrix::testing::runTask;

namespace {

TEST(QuicHttpWire, WritesLinesWithKeysInOrder) {
  // A missing debug session is still written, as JSON null. An absent body, an empty field map and
  // a zero range start leave their keys out instead.
  EXPECT_EQ(QuicHttpWire::authLine("api", "tok", std::nullopt),
            QByteArray(R"({"type":"auth","service":"api","token":"tok","debug_session_id":null})"
                       "\n"));
  EXPECT_EQ(QuicHttpWire::authLine("file_upload", "t\"k", QStringLiteral("dbg-1")),
            QByteArray(R"({"type":"auth","service":"file_upload","token":"t\"k","debug_session_id":"dbg-1"})"
                       "\n"));
  // The method is upper-cased on the way out: "get" becomes GET here and "Post" becomes POST
  // below.
  EXPECT_EQ(QuicHttpWire::apiRequestLine("get", "/api/v1/x", std::nullopt),
            QByteArray(R"({"type":"request","method":"GET","path":"/api/v1/x"})"
                       "\n"));
  // The body is its JSON text inside a string, key order and number forms kept.
  Json body = parseJson(QByteArray(R"({"b":1,"a":2.0,"text":"line\nnext"})")).value();
  // The line feed in the text is escaped twice, once in the body's own JSON and once in the string
  // around it. The one raw line feed left is the one that ends the line, which a reader that
  // splits on line feeds depends on.
  EXPECT_EQ(
      QuicHttpWire::apiRequestLine("Post", "/api/v1/x", body),
      QByteArray(
          R"({"type":"request","method":"POST","path":"/api/v1/x","body":"{\"b\":1,\"a\":2.0,\"text\":\"line\\nnext\"}"})"
          "\n"));
  // A length of 0 is written all the same, so an empty file still states its size.
  EXPECT_EQ(
      QuicHttpWire::uploadRequestLine("/api/v1/files/upload", "a b.png", "image/png", 0, {}),
      QByteArray(
          R"({"type":"request","path":"/api/v1/files/upload","filename":"a b.png","content_type":"image/png","content_length":0})"
          "\n"));
  EXPECT_EQ(
      QuicHttpWire::uploadRequestLine("/api/v1/files/upload", "f", "text/plain", 12, {{"chat_id", "7"}}),
      QByteArray(
          R"({"type":"request","path":"/api/v1/files/upload","filename":"f","content_type":"text/plain","content_length":12,"fields":{"chat_id":"7"}})"
          "\n"));
  // Offset 0 asks for the file from its start and sends no range; 1000 below is sent as
  // range_start.
  EXPECT_EQ(QuicHttpWire::downloadRequestLine("/files/x?sig=1", 0),
            QByteArray(R"({"type":"request","path":"/files/x?sig=1"})"
                       "\n"));
  EXPECT_EQ(QuicHttpWire::downloadRequestLine("/files/x", 1000),
            QByteArray(R"({"type":"request","path":"/files/x","range_start":1000})"
                       "\n"));
}

TEST(QuicHttpWire, AppendsTheQueryMap) {
  struct Case {
    const char* endpoint;
    std::optional<Json> query;
    const char* path;
  };
  // An endpoint that already has a query is extended with "&", the others start one with "?", and
  // an empty map adds neither. Keys keep the order they were given in (z, a, m). Keys and values
  // are form-encoded: a space becomes "+", a slash %2F, and Cyrillic text the percent form of its
  // UTF-8 bytes.
  const std::vector<Case> cases = {
      {"/chat?x=1", Json{{"a", "b c/"}}, "/api/v1/chat?x=1&a=b+c%2F"},
      {"/chat", Json{{"z", 1}, {"a", true}, {"m", 2.5}}, "/api/v1/chat?z=1&a=true&m=2.5"},
      {"/s", Json{{"q", "Привет"}}, "/api/v1/s?q=%D0%9F%D1%80%D0%B8%D0%B2%D0%B5%D1%82"},
      {"/s", Json{{"k y", "-_.!~*'()&=+"}}, "/api/v1/s?k+y=-_.!~*'()%26%3D%2B"},
      {"/empty", Json::object(), "/api/v1/empty"},
      {"/none", std::nullopt, "/api/v1/none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    EXPECT_EQ(QuicHttpWire::apiPath(c.endpoint, c.query), QString::fromUtf8(c.path));
  }
}

TEST(QuicHttpWire, ReadsStatusAndHeadersLeniently) {
  struct Case {
    const char* line;
    int status;
  };
  // A whole number counts as a status even inside a string. A fraction, other text, null or no
  // status at all reads as 502, without an exception.
  const std::vector<Case> cases = {
      {R"({"status":200})", 200},   {R"({"status":"201"})", 201}, {R"({"status":200.5})", 502},
      {R"({"status":"abc"})", 502}, {R"({"headers":{}})", 502},   {R"({"status":null})", 502},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(QuicHttpWire::parseHeaderLine(c.line, QuicHttpWire::apiMessages).status, c.status);
  }
  auto h = QuicHttpWire::parseHeaderLine(
      R"({"status":200,"headers":{"Content-Type":"a/b","X-Count":3,"content-type":"c/d"},"x":1})",
      QuicHttpWire::apiMessages);
  // Names are lower-cased, so "Content-Type" and "content-type" are one key and the later value,
  // c/d, wins. The number 3 is kept as the text "3", and the unknown key x is ignored.
  EXPECT_EQ(h.headers, (std::map<QString, QString>{{"content-type", "c/d"}, {"x-count", "3"}}));
  EXPECT_TRUE(
      QuicHttpWire::parseHeaderLine(R"({"status":200,"headers":[1]})", QuicHttpWire::apiMessages).headers.empty());

  // EXPECT_THROW cannot look at the message, hence the try block; ADD_FAILURE catches the case
  // where nothing is thrown. The message set passed in decides the wording, here "file upload"
  // instead of "API".
  try {
    QuicHttpWire::parseHeaderLine("[1,2]", QuicHttpWire::uploadMessages);
    ADD_FAILURE();
  } catch (const QuicFormatException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("QUIC file upload header is not an object"));
  }
  // The byte 0xff cannot occur in UTF-8, so this line is refused although its JSON structure is
  // complete.
  EXPECT_THROW(QuicHttpWire::parseHeaderLine("{\"status\":\"\xff\"}", QuicHttpWire::apiMessages), QuicFormatException);
  EXPECT_THROW(QuicHttpWire::parseHeaderLine("{status", QuicHttpWire::apiMessages), QuicFormatException);
}

// The readers against the loopback listener, with the response bytes shaped per case.
class QuicHttpWireStream : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    client = QuicEndpoint::createClient(FakeQuicService::trustingClientConfig());
    // One connection serves all exchanges of a test; each exchange opens a stream of its own on
    // it.
    connection = runTask(QuicEndpoint::connect(client, service.address(), "127.0.0.1", 3000ms));
  }

  // The header is stored before the body is read, so a failure in the body leaves both a header
  // and an error. An empty error means that the whole exchange succeeded.
  struct Outcome {
    std::optional<QuicHttpWire::ResponseHeader> header;
    QByteArray body;
    QString error;
  };

  Outcome exchange(FakeQuicResponse response, qsizetype limit = QuicHttpWire::kApiBodyLimit) {
    service.on("api", "*", "/api/v1/case", [response](const QuicExchange&) { return response; });
    // The handle and the limit are passed as arguments, because a coroutine copies its parameters
    // into its frame while captures stay in the lambda object.
    return runTask(
        [](QuicConnectionHandle c, qsizetype limit) -> QCoro::Task<Outcome> {
          Outcome out;
          try {
            auto sTask = c.openBidirectionalStream(3000ms);
            QuicStream s = co_await sTask;
            const QByteArray payload = QuicHttpWire::authLine("api", "t", std::nullopt) +
                                       QuicHttpWire::apiRequestLine("GET", "/api/v1/case", std::nullopt);
            auto writeTask = s.writeAll(payload, 3000ms);
            co_await writeTask;
            {
              // Finishing ends only the sending direction; the response can still be read from the
              // same stream.
              auto step = s.finish(3000ms);
              co_await step;
            }
            auto headerTask = QuicHttpWire::readResponseHeader(s, 3000ms, QuicHttpWire::apiMessages);
            out.header = co_await headerTask;
            // The bytes that came in behind the header's line feed are passed on here; without
            // them the start of the body would be lost.
            auto bodyTask =
                QuicHttpWire::readResponseBody(s, out.header->firstBodyBytes, limit, 3000ms, QuicHttpWire::apiMessages);
            out.body = co_await bodyTask;
          } catch (const QuicException& e) {
            out.error = e.message();
          }
          co_return out;
        }(connection, limit),
        30000ms);
  }

  FakeQuicService service;
  std::shared_ptr<QuicEndpoint> client;
  QuicConnectionHandle connection;
};

TEST_F(QuicHttpWireStream, ReadsHeaderAndBodyAcrossReads) {
  FakeQuicResponse plain = FakeQuicResponse::json(Json{{"ok", true}}, 201);
  Outcome o = exchange(plain);
  ASSERT_TRUE(o.header) << o.error.toStdString();
  EXPECT_EQ(o.header->status, 201);
  EXPECT_EQ(o.header->headers.at("content-type"), "application/json");
  EXPECT_EQ(o.body, QByteArray(R"({"ok":true})"));

  FakeQuicResponse headerOnly;
  headerOnly.rawHeaderLine = QByteArray(R"({"status":"204"})"
                                        "\n");
  headerOnly.finishAfterHeader = true;
  o = exchange(headerOnly);
  ASSERT_TRUE(o.header);
  EXPECT_EQ(o.header->status, 204);
  EXPECT_TRUE(o.header->firstBodyBytes.isEmpty());
  EXPECT_TRUE(o.body.isEmpty());

  // A 70,000-byte header line whose line feed comes in the second read is accepted.
  FakeQuicResponse longHeader;
  // The text "body" follows the line feed directly, so this also checks that bytes behind a long
  // header reach the body.
  longHeader.rawHeaderLine = R"({"status":200,"pad":")" + QByteArray(70000, 'p') + "\"}\nbody";
  longHeader.finishAfterHeader = true;
  o = exchange(longHeader);
  ASSERT_TRUE(o.header) << o.error.toStdString();
  EXPECT_EQ(o.body, QByteArray("body"));
}

TEST_F(QuicHttpWireStream, FailsWithTheClientsMessages) {
  FakeQuicResponse noLineFeed;
  // Length alone is not the fault: the header of the test above is longer still and passes,
  // because its line feed does come.
  noLineFeed.rawHeaderLine = QByteArray(70000, 'x');
  noLineFeed.finishAfterHeader = true;
  EXPECT_EQ(exchange(noLineFeed).error, QStringLiteral("QUIC API header exceeded buffer limit"));

  FakeQuicResponse nothing;
  nothing.rawHeaderLine = QByteArray();
  nothing.finishAfterHeader = true;
  EXPECT_EQ(exchange(nothing).error, QStringLiteral("QUIC API stream closed before header"));

  FakeQuicResponse notObject;
  notObject.rawHeaderLine = QByteArray("\"text\"\n");
  notObject.finishAfterHeader = true;
  EXPECT_EQ(exchange(notObject).error, QStringLiteral("QUIC API header is not an object"));
}

TEST_F(QuicHttpWireStream, BodyLimitIsInclusive) {
  FakeQuicResponse exact;
  exact.generatedBodyBytes = QuicHttpWire::kApiBodyLimit;
  Outcome o = exchange(exact);
  EXPECT_TRUE(o.error.isEmpty()) << o.error.toStdString();
  EXPECT_EQ(o.body.size(), QuicHttpWire::kApiBodyLimit);

  FakeQuicResponse over;
  // One byte more than the limit passed in fails. The message still says "API", since the wording
  // comes from the message set and not from the limit.
  over.generatedBodyBytes = QuicHttpWire::kUploadBodyLimit + 1;
  EXPECT_EQ(exchange(over, QuicHttpWire::kUploadBodyLimit).error,
            QStringLiteral("QUIC API body exceeded buffer limit"));
}

}  // namespace
