/*
 * Builds and reads the JSON shapes of the remote API: a success reply {"ok": true} and an error
 * reply {"ok": false, "error": {"code", "message"}}. parseRequest turns raw bytes into a request
 * object or fills an error reply. wholeNumber pulls one bounded integer field out of a request in
 * the same way. toLine frames an object as one line of compact JSON, and isError, errorCode and
 * errorMessage read a reply back.
 */
#include "remote/RemoteProtocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <iterator>

namespace remote {

QJsonObject okReply() { return QJsonObject{{"ok", true}}; }

QJsonObject errorReply(const QString& code, const QString& message) {
  return QJsonObject{{"ok", false}, {"error", QJsonObject{{"code", code}, {"message", message}}}};
}

// A missing or non-boolean "ok" also counts as an error, because toBool gives false for it.
bool isError(const QJsonObject& reply) { return !reply.value("ok").toBool(); }

QString errorCode(const QJsonObject& reply) {
  return reply.value("error").toObject().value("code").toString();
}

QString errorMessage(const QJsonObject& reply) {
  return reply.value("error").toObject().value("message").toString();
}

namespace {

// Qt's own words for a JSON error, untranslated: the technical reason stays in one
// language whatever the desktop's.
QString parseErrorText(QJsonParseError::ParseError error) {
  // The default branch covers NoError and any code not listed.
  switch (error) {
    case QJsonParseError::UnterminatedObject:
      return "unterminated object";
    case QJsonParseError::MissingNameSeparator:
      return "missing name separator";
    case QJsonParseError::UnterminatedArray:
      return "unterminated array";
    case QJsonParseError::MissingValueSeparator:
      return "missing value separator";
    case QJsonParseError::IllegalValue:
      return "illegal value";
    case QJsonParseError::TerminationByNumber:
      return "invalid termination by number";
    case QJsonParseError::IllegalNumber:
      return "illegal number";
    case QJsonParseError::IllegalEscapeSequence:
      return "invalid escape sequence";
    case QJsonParseError::IllegalUTF8String:
      return "invalid UTF8 string";
    case QJsonParseError::UnterminatedString:
      return "unterminated string";
    case QJsonParseError::MissingObject:
      return "object is missing after a comma";
    case QJsonParseError::DeepNesting:
      return "too deeply nested document";
    case QJsonParseError::DocumentTooLarge:
      return "too large document";
    case QJsonParseError::GarbageAtEnd:
      return "garbage at the end of the document";
    default:
      return "no error occurred";
  }
}

}  // namespace

std::optional<QJsonObject> parseRequest(QByteArray message, QJsonObject* error) {
  // The size limit is checked before parsing, so an oversized message costs no JSON work.
  if (message.size() > kMaxRequestBytes) {
    *error = errorReply(kTooLarge, QString("message of %1 bytes is over the limit of %2 bytes")
                                       .arg(message.size())
                                       .arg(kMaxRequestBytes));
    return std::nullopt;
  }
  // At most one trailing "\r\n" or "\n" is removed.
  if (message.endsWith("\r\n")) {
    message.chop(2);
  } else if (message.endsWith('\n')) {
    message.chop(1);
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
  // The reply names the error and the byte offset Qt reports.
  if (parseError.error != QJsonParseError::NoError) {
    *error = errorReply(kBadJson, QString("请求不是 JSON：%1 at offset %2")
                                      .arg(parseErrorText(parseError.error))
                                      .arg(parseError.offset));
    return std::nullopt;
  }
  // Arrays and scalars parse fine but are refused: a request must be a JSON object.
  if (!document.isObject()) {
    *error = errorReply(kBadJson, "a request must be a JSON object");
    return std::nullopt;
  }
  return document.object();
}

std::optional<int> wholeNumber(const QJsonObject& request, const char* field, int low, int high,
                               QJsonObject* error) {
  const QJsonValue value = request.value(QLatin1String(field));
  const QString wanted =
      QString("%1 must be a whole number from %2 to %3").arg(field).arg(low).arg(high);
  if (value.isUndefined()) {
    *error = errorReply(kBadArgument, QString("%1 is missing; ").arg(field) + wanted);
    return std::nullopt;
  }
  // A non-number reads as NaN and fails. 2.5, "3" as a string, or 0 when low is 1 also fail, while
  // 3.0 is accepted as 3.
  const double number = value.toDouble(std::nan(""));
  if (!value.isDouble() || std::isnan(number) || number != std::floor(number) || number < low ||
      number > high) {
    // The given value is printed as JSON by wrapping it in a one-element array and cutting off the
    // brackets: a string keeps its quotes, 2.5 shows as 2.5.
    const QString given = QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    *error = errorReply(kBadArgument, wanted + ", not " + given);
    return std::nullopt;
  }
  // The range check above keeps the value within [low, high] before the cast.
  return static_cast<int>(number);
}

QByteArray toLine(const QJsonObject& object) {
  // Compact JSON escapes any newline inside strings, so the appended newline is the only one and
  // one object is exactly one line.
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace remote
