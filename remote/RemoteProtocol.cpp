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

bool isError(const QJsonObject& reply) { return !reply.value("ok").toBool(); }

QString errorCode(const QJsonObject& reply) {
  return reply.value("error").toObject().value("code").toString();
}

QString errorMessage(const QJsonObject& reply) {
  return reply.value("error").toObject().value("message").toString();
}

std::optional<QJsonObject> parseRequest(QByteArray message, QJsonObject* error) {
  if (message.size() > kMaxRequestBytes) {
    *error = errorReply(kTooLarge, QString("message of %1 bytes is over the limit of %2 bytes")
                                       .arg(message.size())
                                       .arg(kMaxRequestBytes));
    return std::nullopt;
  }
  if (message.endsWith("\r\n")) {
    message.chop(2);
  } else if (message.endsWith('\n')) {
    message.chop(1);
  }
  QJsonParseError parseError;
  const QJsonDocument document = QJsonDocument::fromJson(message, &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    // Qt's own text for the error comes translated: the technical reason is named here,
    // so that the message reads Chinese first and the reason after it, in one language each.
    static const char* const kReasons[] = {
        "no error",           "unterminated object", "missing name separator",
        "unterminated array", "missing value separator", "illegal value",
        "the document ends in a number", "illegal number",     "illegal escape sequence", "illegal UTF-8 string",
        "unterminated string", "missing object", "too deeply nested",
        "document too large", "garbage at the end"};
    const int reason = static_cast<int>(parseError.error);
    const QString why = reason >= 0 && reason < int(std::size(kReasons)) ? kReasons[reason]
                                                                         : "not JSON";
    *error = errorReply(kBadJson, QString("请求不是 JSON：%1 at offset %2")
                                      .arg(why)
                                      .arg(parseError.offset));
    return std::nullopt;
  }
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
  const double number = value.toDouble(std::nan(""));
  if (!value.isDouble() || std::isnan(number) || number != std::floor(number) || number < low ||
      number > high) {
    const QString given = QString::fromUtf8(
        QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact).chopped(1).mid(1));
    *error = errorReply(kBadArgument, wanted + ", not " + given);
    return std::nullopt;
  }
  return static_cast<int>(number);
}

QByteArray toLine(const QJsonObject& object) {
  return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

}  // namespace remote
