/*
 * Turns one request already parsed by Beast into an HttpDecision, and builds the JSON and page
 * responses sent back. decodeRequest checks in a fixed order: version, header counts, Host, path
 * and query characters, then Origin. Only after that does it route to /ws, a page file or an
 * /api/v1/<op> address, so a malformed or foreign request is refused before any token is compared.
 * Refusals come from refuse() or answer(), which differ only in Kind: Refuse closes the
 * connection, Answer keeps it as the client asks. Board requests carry a JSON query with an "op";
 * statusFor maps the board's reply to a status, and both response builders share commonHeaders.
 */
#include "remote/RemoteHttp.h"

#include <QJsonDocument>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/version.hpp>

#include "remote/RemoteProtocol.h"

namespace http = boost::beast::http;

namespace remote {

namespace {

HttpDecision refuse(int status, const char* code, const QString& message) {
  HttpDecision decision;
  decision.kind = HttpDecision::Kind::Refuse;
  decision.status = status;
  decision.reply = errorReply(code, message);
  return decision;
}

// Built from refuse so the error reply is identical; only the kind changes, which lets the caller
// keep the connection open after answering.
HttpDecision answer(int status, const char* code, const QString& message) {
  HttpDecision decision = refuse(status, code, message);
  decision.kind = HttpDecision::Kind::Answer;
  return decision;
}

// The size is passed explicitly because a Beast string_view need not end in a NUL.
QByteArray toBytes(boost::beast::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool hasControlCharacter(const QByteArray& text) {
  for (char c : text) {
    // The cast matters where char is signed: without it bytes of 0x80 and above would read as
    // negative and count as control characters, so UTF-8 text would be refused.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// The path may hold only what the API's own addresses are made of: no escapes, so
// nothing decodes into a control character or a second meaning.
bool plainPath(const QByteArray& path) {
  if (!path.startsWith('/')) return false;
  for (char c : path) {
    // '%' is not in the set, so any percent-escape in the path refuses the request; '?' never
    // reaches here because the caller splits the query off first.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The query's parameters, decoded; false when one decodes into a control character.
bool parseQuery(const QByteArray& query, QList<QPair<QByteArray, QByteArray>>* items) {
  // An empty query is success with no items.
  if (query.isEmpty()) return true;
  // Each '&'-separated part is key=value; a part without '=' becomes a key with an empty value,
  // and an empty part (as in "a=1&&b=2") an empty key. For example "token=a%2Bb&x" yields
  // ("token", "a+b") and ("x", "").
  for (const QByteArray& part : query.split('&')) {
    const qsizetype equals = part.indexOf('=');
    QByteArray key = equals < 0 ? part : part.left(equals);
    QByteArray value = equals < 0 ? QByteArray() : part.mid(equals + 1);
    // '+' becomes a space before percent-decoding, so a literal plus must arrive as %2B, and %2B
    // is not turned into a space.
    key = QByteArray::fromPercentEncoding(key.replace('+', ' '));
    value = QByteArray::fromPercentEncoding(value.replace('+', ' '));
    // One control character anywhere, such as a decoded %0A, fails the whole query; items appended
    // so far stay in the list, but the caller refuses the request.
    if (hasControlCharacter(key) || hasControlCharacter(value)) return false;
    items->append({key, value});
  }
  return true;
}

// When a key repeats, the first occurrence wins. The pointer points into `items` and is valid only
// while that list is.
const QByteArray* queryItem(const QList<QPair<QByteArray, QByteArray>>& items,
                            const QByteArray& key) {
  for (const auto& item : items) {
    if (item.first == key) return &item.second;
  }
  return nullptr;
}

// "host" of "host", "host:port", "[v6]" or "[v6]:port"; empty when malformed.
QByteArray hostName(const QByteArray& host) {
  if (host.startsWith('[')) {
    const qsizetype end = host.indexOf(']');
    // An opening bracket without a closing one is malformed.
    if (end < 0) return {};
    const QByteArray rest = host.mid(end + 1);
    // After ']' only nothing or ':' may follow, so "[::1]x" is refused; the port text itself is
    // not checked here.
    if (!rest.isEmpty() && !rest.startsWith(':')) return {};
    return host.mid(1, end - 1);
  }
  const qsizetype colon = host.indexOf(':');
  // Two colons outside brackets are refused: "fd00::1" gives an empty name, "host:80" gives
  // "host".
  if (colon >= 0 && host.indexOf(':', colon + 1) >= 0) return {};
  return colon < 0 ? host : host.left(colon);
}

bool validPort(const QByteArray& port) {
  // Up to five characters, parsed as a number from 1 to 65535: "80" passes, while "0", "65536", ""
  // and "123456" fail.
  if (port.isEmpty() || port.size() > 5) return false;
  bool number = false;
  const uint value = port.toUInt(&number);
  return number && value > 0 && value <= 65535;
}

}  // namespace

// Must be applied before the parser reads, so an oversized request stops with header_limit or
// body_limit, which decodeParseError turns into 431 or 413.
void limitParser(http::request_parser<http::string_body>& parser) {
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(static_cast<std::uint64_t>(kMaxRequestBytes));
}

HttpDecision decodeParseError(const boost::beast::error_code& error) {
  if (error == http::error::header_limit) {
    return refuse(431, kTooLarge,
                  QString("请求头太大：the header is over %1 bytes").arg(kMaxHeaderBytes));
  }
  if (error == http::error::body_limit) {
    return refuse(413, kTooLarge,
                  QString("请求体太大：a request body over %1 bytes").arg(kMaxRequestBytes));
  }
  // Beast's message is cut to 200 characters to keep the reply short.
  return refuse(400, kBadArgument,
                "请求格式不对：" + QString::fromStdString(error.message()).left(200));
}

// An empty token never matches, so with no token set no WebSocket or API request is authorized.
bool tokenMatches(const QByteArray& given, const QByteArray& token) {
  // Every byte of the token is looked at whatever came, and what came is compared
  // whole: the time taken says nothing of how much matched.
  if (token.isEmpty()) return false;
  // A length mismatch alone makes the result false, yet the loop still runs over every byte of the
  // token.
  unsigned difference = given.size() == token.size() ? 0 : 1;
  for (qsizetype i = 0; i < token.size(); ++i) {
    const char mine = token[i];
    // Past the end of `given`, the token's own byte inverted is compared, which always differs.
    // With token "abc" and given "ab", difference starts at 1 and the third step compares 'c' with
    // ~'c'.
    const char theirs = i < given.size() ? given[i] : static_cast<char>(~mine);
    difference |= static_cast<unsigned char>(mine ^ theirs);
  }
  return difference == 0;
}

// Only the name is compared, so any port is accepted. Matching is case-insensitive against
// "localhost" and each listening address: "LOCALHOST:8080" passes, and "[fd00::1]:80" passes when
// fd00::1 is listed.
bool hostAllowed(const QByteArray& host, const HttpRules& rules) {
  const QByteArray name = hostName(host);
  if (name.isEmpty()) return false;
  if (name.compare("localhost", Qt::CaseInsensitive) == 0) return true;
  for (const QString& address : rules.addresses) {
    if (QString::fromLatin1(name).compare(address, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

bool originAllowed(const QByteArray& origin, const HttpRules& rules) {
  if (origin.isEmpty()) return true;  // not sent by a browser
  if (!origin.startsWith("http://")) return false;
  const QByteArray host = origin.mid(7);
  const QByteArray name = hostName(host);
  // For a bracketed host portAt is the index just after ']', which is the ':'; otherwise it is the
  // first ':'. "[fd00::1]:8080" gives port "8080", "localhost" gives no port, and "[fd00::1]" has
  // portAt equal to its size and so no port.
  const qsizetype portAt = host.startsWith('[') ? host.indexOf(']') + 1 : host.indexOf(':');
  const QByteArray port = portAt >= 0 && portAt < host.size() ? host.mid(portAt + 1) : QByteArray();
  if (portAt >= 0 && portAt < host.size() && !validPort(port)) return false;
  // A page of this computer, any port.
  if (name == "localhost" || name == "127.0.0.1") return true;
  // The remote page itself, as the browser that opened it names it.
  for (const QString& address : rules.addresses) {
    // Here the address must match case-sensitively, and the port must be present and equal
    // rules.port; an origin without a port never matches this branch.
    if (QString::fromLatin1(name) == address && port == QByteArray::number(rules.port)) return true;
  }
  return false;
}

bool keepsAlive(const HttpRequest& request) {
  // HTTP/1.0 always closes, even when it sends Connection: keep-alive.
  return request.version() == 11 && request.keep_alive();
}

HttpDecision decodeRequest(const HttpRequest& request, const HttpRules& rules) {
  if (request.version() != 10 && request.version() != 11) {
    return refuse(400, kBadArgument, "不支持的 HTTP 版本：only HTTP/1.0 and HTTP/1.1 are served");
  }
  // Every field counts, repeats included: over 100 fields is 431 even if the byte limit was kept.
  if (std::distance(request.begin(), request.end()) > kMaxHeaderFields) {
    return refuse(431, kTooLarge,
                  QString("请求头太多：more than %1 header fields").arg(kMaxHeaderFields));
  }
  if (request.count(http::field::content_length) > 1) {
    return refuse(400, kBadArgument, "请求格式不对：more than one Content-Length");
  }
  const auto hosts = request.count(http::field::host);
  if (hosts > 1) return refuse(400, kBadArgument, "请求格式不对：more than one Host header");
  // HTTP/1.0 may omit Host; HTTP/1.1 may not.
  if (hosts == 0 && request.version() == 11) {
    return refuse(400, kBadArgument, "请求没有指明主机：an HTTP/1.1 request must carry the Host header");
  }
  if (hosts == 1 && !hostAllowed(toBytes(request[http::field::host]), rules)) {
    return refuse(421, kBadOrigin,
                  "请求的主机不是这台电脑：the Host header must name localhost or an address "
                  "the board listens on");
  }

  const QByteArray target = toBytes(request.target());
  // Only the first '?' splits path from query; any later '?' stays in the query text.
  const qsizetype mark = target.indexOf('?');
  const QByteArray path = mark < 0 ? target : target.left(mark);
  QList<QPair<QByteArray, QByteArray>> query;
  if (!plainPath(path) || !parseQuery(mark < 0 ? QByteArray() : target.mid(mark + 1), &query)) {
    return refuse(400, kBadArgument,
                  "地址含有不允许的字符：the path may hold only letters, digits and / - _ . and "
                  "the query no control characters");
  }
  // A missing Origin passes; two Origin headers are refused just like a foreign one.
  const auto origins = request.count(http::field::origin);
  if (origins > 1 ||
      (origins == 1 && !originAllowed(toBytes(request[http::field::origin]), rules))) {
    return refuse(403, kBadOrigin,
                  "拒绝其他网站的网页：requests from web pages of other sites are refused");
  }

  // Read before routing because it both selects the /ws handshake and turns any other address into
  // a 404 with a hint.
  const bool upgrade = boost::beast::iequals(request[http::field::upgrade], "websocket");
  if (path == "/ws") {
    if (!upgrade) {
      // This is an Answer, not a Refuse, so a plain HTTP request to /ws leaves the connection
      // usable.
      return answer(426, kBadArgument,
                    "这个地址只接受 WebSocket：/ws is a WebSocket address; connect with a "
                    "WebSocket client");
    }
    // For /ws the token is read only from the query string; the Authorization header is not
    // consulted on this path.
    const QByteArray* given = queryItem(query, "token");
    if (given == nullptr) return refuse(401, kUnauthorized, "缺少令牌：connect to /ws?token=<token>");
    if (!tokenMatches(*given, rules.token)) {
      HttpDecision decision = refuse(401, kUnauthorized, "令牌错误：wrong token");
      // Only a token that was sent and wrong sets wrongToken; a missing token, just above, does
      // not.
      decision.wrongToken = true;
      return decision;
    }
    // Method and version are checked after the token, so a token error is reported first.
    if (request.method() != http::verb::get || request.version() != 11) {
      return refuse(400, kBadArgument,
                    "握手不对：a WebSocket handshake is an HTTP/1.1 GET request");
    }
    if (request.count(http::field::sec_websocket_key) != 1) {
      return refuse(400, kBadArgument,
                    "握手不完整：a WebSocket handshake needs one Sec-WebSocket-Key");
    }
    if (request[http::field::sec_websocket_version] != "13") {
      HttpDecision decision = refuse(426, kBadArgument,
                                     "版本不支持：Sec-WebSocket-Version must be 13");
      return decision;
    }
    // This is the only return with Kind::WebSocket; status 101 and authorized = true let the
    // caller go on with the handshake.
    HttpDecision decision;
    decision.kind = HttpDecision::Kind::WebSocket;
    decision.status = 101;
    decision.authorized = true;
    return decision;
  }
  if (upgrade) {
    return refuse(404, kNotFound,
                  "没有这个地址：no such address: " + QString::fromLatin1(path.left(200)) +
                      "; the WebSocket address is /ws?token=<token>");
  }
  // Page files are matched by exact path, need no token, and accept only GET and HEAD.
  for (const PageFile& file : pageFiles()) {
    if (path != file.path) continue;
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      return answer(405, kBadArgument, "请用 GET：use GET for " + QString::fromLatin1(path));
    }
    HttpDecision decision;
    decision.kind = HttpDecision::Kind::Page;
    decision.status = 200;
    decision.pagePath = QString::fromLatin1(path);
    return decision;
  }
  // Exactly one segment must follow "/api/v1/" (8 bytes): "/api/v1/" and "/api/v1/a/b" are 404,
  // "/api/v1/play" passes.
  if (!path.startsWith("/api/v1/") || path.size() == 8 || path.indexOf('/', 8) >= 0) {
    return answer(404, kNotFound,
                  "没有这个地址：no such address: " + QString::fromLatin1(path.left(200)) +
                      "; the API lives under /api/v1/ and /ws");
  }
  const QString op = QString::fromLatin1(path.mid(8));

  const boost::beast::string_view authorization = request[http::field::authorization];
  const QByteArray credentials = toBytes(authorization).trimmed();
  // RFC 9110 §11.1: the scheme is case-insensitive.
  const bool bearer = credentials.size() > 7 &&
                      credentials.left(7).compare("bearer ", Qt::CaseInsensitive) == 0;
  // "Bearer" alone is trimmed to 6 bytes and fails the size test; "bearer  tok" passes and the
  // extra space is trimmed off below, leaving "tok".
  if (!bearer) {
    return answer(401, kUnauthorized,
                  "缺少令牌：send the header Authorization: Bearer <token>");
  }
  if (!tokenMatches(credentials.mid(7).trimmed(), rules.token)) {
    HttpDecision decision = answer(401, kUnauthorized, "令牌错误：wrong token");
    decision.wrongToken = true;
    return decision;
  }

  // From here the token was right, so every reply, refusals included, carries authorized = true.
  HttpDecision decision;
  decision.authorized = true;
  decision.kind = HttpDecision::Kind::Board;
  decision.status = 200;
  if (op == "status" || op == "sounds") {
    if (request.method() != http::verb::get) {
      HttpDecision refused = answer(405, kBadArgument, "请用 GET：use GET for /api/v1/" + op);
      refused.authorized = true;
      return refused;
    }
    decision.query = QJsonObject{{"op", op}};
    // The optional category goes on as a number when it parses as one and otherwise as raw text:
    // category=3 gives 3, category=abc gives "abc". Its checks are left to the board.
    if (const QByteArray* category = queryItem(query, "category")) {
      bool number = false;
      const int value = category->toInt(&number);
      decision.query.insert("category", number ? QJsonValue(value)
                                               : QJsonValue(QString::fromUtf8(*category)));
    }
    return decision;
  }
  if (op == "play" || op == "stop" || op == "category" || op == "volume" || op == "mic" ||
      op == "loop" || op == "overlap") {
    if (request.method() != http::verb::post) {
      HttpDecision refused = answer(405, kBadArgument, "请用 POST：use POST for /api/v1/" + op);
      refused.authorized = true;
      return refused;
    }
    // An empty body counts as {}, so POST /api/v1/stop needs no body; anything else must parse as
    // a JSON object.
    const QByteArray body = QByteArray::fromStdString(request.body()).trimmed();
    QJsonObject error;
    std::optional<QJsonObject> parsed =
        body.isEmpty() ? std::optional<QJsonObject>(QJsonObject()) : parseRequest(body, &error);
    if (!parsed) {
      HttpDecision refused;
      refused.kind = HttpDecision::Kind::Answer;
      // The status follows parseRequest's error code through statusFor: bad JSON gives 400, a body
      // over the size limit 413.
      refused.status = statusFor(error);
      refused.reply = error;
      refused.authorized = true;
      return refused;
    }
    // The op from the path overrides any "op" in the body, and any "id" in the body is removed
    // before the query is handed on.
    parsed->insert("op", op);
    parsed->remove("id");
    decision.query = *parsed;
    return decision;
  }
  HttpDecision unknown =
      answer(404, kUnknownOp,
             "没有这个操作：unknown op \"" + op.left(64) +
                 "\"; known: play, stop, category, volume, mic, status, sounds");
  unknown.authorized = true;
  return unknown;
}

int statusFor(const QJsonObject& reply) {
  // A reply counts as success only when "ok" is true. Error codes not listed below, or a reply
  // without an error object (empty code), map to 422.
  if (!isError(reply)) return 200;
  const QString code = errorCode(reply);
  if (code == kBadJson || code == kBadArgument) return 400;
  if (code == kUnauthorized) return 401;
  if (code == kBadOrigin) return 403;
  if (code == kUnknownOp || code == kNotFound) return 404;
  if (code == kTooLarge) return 413;
  return 422;
}

namespace {

// Shared by JSON and page responses. Beast's keep_alive writes the Connection header that fits the
// version set just before it, so version must be set first.
void commonHeaders(HttpResponse& response, unsigned version, bool keepAlive) {
  response.version(version);
  response.set(http::field::server, "Cueboard");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.keep_alive(keepAlive);
}

}  // namespace

HttpResponse jsonResponse(int status, const QJsonObject& reply, unsigned version, bool keepAlive) {
  HttpResponse response;
  response.result(static_cast<unsigned>(status));
  commonHeaders(response, version, keepAlive);
  response.set(http::field::content_type, "application/json");
  response.body() = QJsonDocument(reply).toJson(QJsonDocument::Compact).toStdString();
  // prepare_payload sets Content-Length from the body, so it must run after the body is assigned.
  response.prepare_payload();
  return response;
}

const std::vector<PageFile>& pageFiles() {
  // Built once on the first call and never changed, so the returned reference stays valid for the
  // program's life.
  static const std::vector<PageFile> files{
      {"/", ":/remote/index.html", "text/html; charset=utf-8"},
      {"/remote.js", ":/remote/remote.js", "text/javascript; charset=utf-8"},
      {"/remote.css", ":/remote/remote.css", "text/css; charset=utf-8"}};
  return files;
}

HttpResponse pageResponse(const QByteArray& page, const char* contentType, unsigned version,
                          bool keepAlive) {
  HttpResponse response;
  // An empty resource becomes a JSON 404 instead of an empty 200.
  if (page.isEmpty()) {
    return jsonResponse(404, errorReply(kNotFound, "没有网页：this build carries no remote page"),
                        version, keepAlive);
  }
  response.result(http::status::ok);
  commonHeaders(response, version, keepAlive);
  response.set(http::field::content_type, contentType);
  response.set("X-Content-Type-Options", "nosniff");
  // The policy limits the page's resources to this server and forbids framing; no-referrer keeps
  // the page's address out of requests it sends elsewhere.
  response.set("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'");
  response.set("Referrer-Policy", "no-referrer");
  response.body() = page.toStdString();
  response.prepare_payload();
  return response;
}

}  // namespace remote
