#pragma once
// RemoteHttp: what the HTTP API makes of one request, apart from any socket: which
// requests are refused and with what (status, Chinese message with the technical reason
// after it), which become a request to the board, which get the page and which may
// become a WebSocket. RemoteApi feeds it what Beast's parser read; the fuzz target feeds
// it arbitrary bytes. It keeps no state: the limits that need memory (wrong tokens per
// address, connections) are RemoteApi's.
//
// Plain functions. Thread-safety: every function is reentrant.

#include <QByteArray>
#include <QJsonObject>
#include <QStringList>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <vector>

namespace remote {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The most header bytes (request line included) and header fields a request may have.
inline constexpr std::uint32_t kMaxHeaderBytes = 16 * 1024;
inline constexpr int kMaxHeaderFields = 100;

// What the request must match besides its own form.
struct HttpRules {
  QByteArray token;
  // The addresses the API listens on ("127.0.0.1", "192.168.1.20", "fd00::1"): the Host
  // header may name one of them or localhost, and http://<address>:<port> is the page's
  // own origin.
  QStringList addresses;
  quint16 port = 0;
};

struct HttpDecision {
  enum class Kind {
    Refuse,     // answer `status` with `reply` and close the connection
    Answer,     // answer `status` with `reply`, keep the connection as the client asks
    Board,      // hand `query` to the board; its reply is the answer (statusFor)
    Page,       // send the remote page
    WebSocket,  // accept the WebSocket handshake
  };
  Kind kind = Kind::Refuse;
  int status = 400;
  QJsonObject reply;
  QJsonObject query;
  // The request carried a token and it was wrong (counts towards 429).
  bool wrongToken = false;
  // The request carried the right token.
  bool authorized = false;
  // Kind::Page: which of pageFiles() ("/", "/remote.js" or "/remote.css").
  QString pagePath;
};

// The remote page's files: the address each is served at, the module's resource it is
// read from and its type.
struct PageFile {
  const char* path;
  const char* resource;
  const char* contentType;
};
const std::vector<PageFile>& pageFiles();

// A request Beast's parser could not read: 431 for headers over the limits, 413 for
// a body over 64 KiB, 400 for everything else.
HttpDecision decodeParseError(const boost::beast::error_code& error);

// A request read whole.
HttpDecision decodeRequest(const HttpRequest& request, const HttpRules& rules);

// The status of the board's reply to a request.
int statusFor(const QJsonObject& reply);

// A JSON answer; `keepAlive` false says Connection: close.
HttpResponse jsonResponse(int status, const QJsonObject& reply, unsigned version, bool keepAlive);
// A file of the page, with the headers that keep it from being framed or leaking its
// address.
HttpResponse pageResponse(const QByteArray& page, const char* contentType, unsigned version,
                          bool keepAlive);

// Whether the connection stays open after answering `request`: HTTP/1.1 without
// Connection: close.
bool keepsAlive(const HttpRequest& request);

// Whether an Origin header's value may drive the board ("" is no header): none, a page
// of this computer (http://localhost or http://127.0.0.1, any port) or the remote page
// itself (http://<listening address>:<port>).
bool originAllowed(const QByteArray& origin, const HttpRules& rules);
// Whether a Host header names the board: localhost or a listening address, any port.
bool hostAllowed(const QByteArray& host, const HttpRules& rules);
// Compares without leaking through timing how much of the token matched.
bool tokenMatches(const QByteArray& given, const QByteArray& token);

// A parser with this API's limits on headers and body.
void limitParser(boost::beast::http::request_parser<boost::beast::http::string_body>& parser);

}  // namespace remote
