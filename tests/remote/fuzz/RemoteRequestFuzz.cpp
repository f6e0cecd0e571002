// libFuzzer target: bytes from the network, as the HTTP API reads them, through to the
// reply it would send. Beast's parser with the API's limits reads a request; RemoteHttp
// judges it; a request for the board goes to a board double that checks its fields as
// the board does; the body is also taken as a WebSocket message. Every reply is then
// written out as the server would. Sanitizers (address, undefined) catch what the
// bytes break.

#include <QJsonDocument>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <cstdlib>

#include "remote/RemoteHttp.h"
#include "remote/RemoteProtocol.h"

using namespace remote;
namespace http = boost::beast::http;

namespace {

// The board's checks on a request's fields, without a board.
QJsonObject boardDouble(const QJsonObject& request) {
  const QString op = request.value("op").toString();
  QJsonObject error;
  if (op == "status" || op == "sounds") {
    if (request.contains("category") && !wholeNumber(request, "category", 0, kCategoryCount, &error))
      return error;
    return okReply();
  }
  if (op == "play") {
    if (request.contains("category") && !wholeNumber(request, "category", 1, kCategoryCount, &error))
      return error;
    if (!wholeNumber(request, "button", 1, kButtonCount, &error)) return error;
    return errorReply(kFailed, "找不到音效文件：double");
  }
  if (op == "category") {
    return wholeNumber(request, "category", 1, kCategoryCount, &error) ? okReply() : error;
  }
  if (op == "volume") return wholeNumber(request, "volume", 0, 100, &error) ? okReply() : error;
  if (op == "stop") return okReply();
  if (op == "mic") {
    return request.value("muted").isBool() || request.value("toggle").isBool()
               ? okReply()
               : errorReply(kBadArgument, "muted is missing; muted must be true or false");
  }
  return errorReply(kUnknownOp, "unknown op");
}

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const HttpRules rules{"0123456789abcdef0123456789abcdef", {"127.0.0.1", "fd00::2"}, 17380};

  http::request_parser<http::string_body> parser;
  limitParser(parser);
  parser.eager(true);
  boost::beast::error_code error;
  const char* at = reinterpret_cast<const char*>(data);
  std::size_t left = size;
  while (left > 0 && !parser.is_done()) {
    const std::size_t used = parser.put(boost::asio::buffer(at, left), error);
    at += used;
    left -= used;
    if (error == http::error::need_more) {
      if (used == 0) break;
      error = {};
      continue;
    }
    if (error) break;
  }
  if (!error && !parser.is_done()) {
    if (!parser.got_some()) return 0;  // nothing came: the server waits, then closes
    parser.put_eof(error);             // the client hung up in the middle
  }

  HttpResponse response;
  if (error) {
    const HttpDecision refusal = decodeParseError(error);
    check(refusal.kind == HttpDecision::Kind::Refuse && refusal.status >= 400);
    response = jsonResponse(refusal.status, refusal.reply, 11, false);
  } else {
    const HttpRequest& request = parser.get();
    const HttpDecision decision = decodeRequest(request, rules);
    const unsigned version = request.version() == 10 ? 10 : 11;
    const bool keepAlive = keepsAlive(request);
    switch (decision.kind) {
      case HttpDecision::Kind::Refuse:
      case HttpDecision::Kind::Answer:
        check(decision.status >= 400 && isError(decision.reply));
        response = jsonResponse(decision.status, decision.reply, version, keepAlive);
        break;
      case HttpDecision::Kind::Board: {
        check(decision.authorized && decision.query.contains("op"));
        const QJsonObject reply = boardDouble(decision.query);
        response = jsonResponse(statusFor(reply), reply, version, keepAlive);
        break;
      }
      case HttpDecision::Kind::Page:
        response = pageResponse("<!doctype html>", "text/html; charset=utf-8", version, keepAlive);
        break;
      case HttpDecision::Kind::WebSocket:
        check(decision.authorized);
        break;
    }
    // The body as a WebSocket message.
    QJsonObject reply;
    if (auto message = parseRequest(QByteArray::fromStdString(request.body()), &reply)) {
      reply = boardDouble(*message);
    }
    check(reply.contains("ok"));
  }
  // Whatever was refused was refused with a body that says why.
  if (response.result_int() >= 400) {
    const QJsonObject body =
        QJsonDocument::fromJson(QByteArray::fromStdString(response.body())).object();
    check(!errorMessage(body).isEmpty());
  }
  return 0;
}
