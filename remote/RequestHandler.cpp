/*
 * Translates between the board and JSON in both directions. The constructor connects each board
 * signal to a lambda that emits event() with a fixed "event" name and the signal's values.
 * handle() checks an op and its fields, calls the board, builds an ok or error reply and echoes
 * any "id". status(), sounds() and snapshot() read the board's current state into the shapes used
 * by replies and by the first WebSocket message.
 */
#include "remote/RequestHandler.h"

#include "board/Board.h"
#include "remote/RemoteProtocol.h"

using namespace remote;

RequestHandler::RequestHandler(Board& board, QObject* parent) : QObject(parent), board(board) {
  connect(&board, &Board::playbackStarted, this,
          [this](int category, int button, const QString& title, double duration) {
            emit event({{"event", "playbackStarted"},
                        {"category", category},
                        {"button", button},
                        {"title", title},
                        {"duration", duration}});
          });
  // One event for each sound that stops, however many play together, so that a client
  // lighting a key for each sound knows which key to put out.
  connect(&board, &Board::soundStopped, this,
          [this](int category, int button, const QString& reason) {
            emit event({{"event", "playbackStopped"},
                        {"category", category},
                        {"button", button},
                        {"reason", reason}});
          });
  connect(&board, &Board::categoryChanged, this, [this](int category) {
    emit event({{"event", "categoryChanged"}, {"category", category}});
  });
  connect(&board, &Board::libraryChanged, this, [this] {
    emit event({{"event", "libraryChanged"}});
  });
  connect(&board, &Board::volumeChanged, this, [this](int volume) {
    emit event({{"event", "volumeChanged"}, {"volume", volume}});
  });
  connect(&board, &Board::loopChanged, this, [this](bool on) {
    emit event({{"event", "loopChanged"}, {"on", on}});
  });
  connect(&board, &Board::overlapChanged, this, [this](bool on) {
    emit event({{"event", "overlapChanged"}, {"on", on}});
  });
  connect(&board, &Board::micMuteChanged, this, [this](bool muted) {
    emit event({{"event", "micChanged"}, {"muted", muted}});
  });
}

QJsonObject RequestHandler::status() const {
  // Values are read at the time of the call, so the object is a snapshot and does not track later
  // changes.
  QJsonObject status{{"category", board.currentCategory()},
                     {"volume", board.volume()},
                     {"loop", board.loops()},
                     {"overlap", board.overlaps()},
                     {"hotkeyMode", board.hotkeyMode()},
                     {"micMuted", board.micMuted()}};
  if (board.isPlaying()) {
    status.insert("playing", QJsonObject{{"category", board.playingCategory()},
                                         {"button", board.playingButton()},
                                         {"title", board.playingTitle()},
                                         {"duration", board.playingDuration()},
                                         {"position", board.playingPosition()}});
  } else {
    // "playing" is always present: the current sound's details, or null when nothing plays.
    status.insert("playing", QJsonValue::Null);
  }
  // Every sound that plays, the one started first first; "playing" is the last of them.
  QJsonArray all;
  for (const Board::PlayingSound& sound : board.playingSounds()) {
    all.append(QJsonObject{{"category", sound.category},
                           {"button", sound.button},
                           {"title", sound.title},
                           {"duration", sound.duration},
                           {"position", sound.position}});
  }
  status.insert("playingSounds", all);
  return status;
}

QJsonArray RequestHandler::sounds(int category) const {
  QJsonArray list;
  // The category is passed straight to the board; snapshot and the sounds op pass 0 when no
  // category was asked for.
  for (const Board::Sound& sound : board.sounds(category)) {
    list.append(QJsonObject{{"button", sound.button},
                            {"title", sound.title},
                            {"hotkey", sound.hotkey},
                            {"file", QString::fromStdString(sound.musicSrc)},
                            {"fileMissing", sound.fileMissing}});
  }
  return list;
}

QJsonObject RequestHandler::snapshot() const {
  QJsonObject message = status();
  message.insert("event", "state");
  // The first message holds the status fields, "event": "state" and the sound list for category 0.
  message.insert("sounds", sounds(0));
  return message;
}

// wholeNumber writes its error straight into `reply`, so a failed field check leaves that error as
// the answer with no further code.
QJsonObject RequestHandler::handle(const QJsonObject& request, Surface surface) {
  QJsonObject reply;
  const QJsonValue opValue = request.value("op");
  const QString op = opValue.toString();
  QString reason;
  // A missing or non-string op gives a kBadArgument error, and op is then empty.
  if (!opValue.isString()) {
    reply = errorReply(kBadArgument,
                       "op is missing: a request names its operation, "
                       "e.g. {\"op\": \"play\", \"button\": 1}");
  } else if (op == "play") {
    // Category 0 means none was given and goes to board.play as is. If the category fails, the
    // button is not checked, so only the first bad field is reported.
    std::optional<int> category = 0;
    if (request.contains("category")) {
      category = wholeNumber(request, "category", 1, kCategoryCount, &reply);
    }
    const std::optional<int> button =
        category ? wholeNumber(request, "button", 1, kButtonCount, &reply) : std::nullopt;
    if (category && button) {
      // The board fills `reason` when it refuses, and that text becomes the error message.
      reply = board.play(*category, *button, &reason) ? okReply() : errorReply(kFailed, reason);
    }
  } else if (op == "stop") {
    board.stop();
    reply = okReply();
  } else if (op == "category") {
    if (const auto category = wholeNumber(request, "category", 1, kCategoryCount, &reply)) {
      reply = board.setCategory(*category, &reason) ? okReply() : errorReply(kFailed, reason);
    }
  } else if (op == "volume") {
    if (const auto volume = wholeNumber(request, "volume", 0, 100, &reply)) {
      reply = board.setVolume(*volume, &reason) ? okReply() : errorReply(kFailed, reason);
    }
  } else if (op == "mic") {
    // {"muted": bool} sets the mute, {"toggle": true} turns it over; one of them only.
    const QJsonValue muted = request.value("muted");
    const QJsonValue toggle = request.value("toggle");
    // Giving both is refused before either is read. toggle must be exactly true: "toggle": false
    // is an error, not a no-op.
    if (!muted.isUndefined() && !toggle.isUndefined()) {
      reply = errorReply(kBadArgument, "give either muted or toggle, not both");
    } else if (toggle == QJsonValue(true)) {
      board.setMicMuted(!board.micMuted());
      reply = okReply();
    } else if (!toggle.isUndefined()) {
      reply = errorReply(kBadArgument, "toggle can only be true");
    } else if (muted.isBool()) {
      board.setMicMuted(muted.toBool());
      reply = okReply();
    } else {
      reply = errorReply(kBadArgument, muted.isUndefined()
                                           ? "muted is missing; muted must be true or false"
                                           : "muted must be true or false");
    }
    // After a successful change the reply reports the state read back from the board.
    if (!isError(reply)) reply.insert("micMuted", board.micMuted());
  } else if (op == "loop" || op == "overlap") {
    // {"on": true|false}, as the window's check boxes "循环播放" and "叠加播放".
    const QJsonValue on = request.value("on");
    if (!on.isBool()) {
      reply = errorReply(kBadArgument, on.isUndefined() ? "on is missing; on must be true or false"
                                                        : "on must be true or false");
    } else {
      if (op == "loop") {
        board.setLoop(on.toBool());
      } else {
        board.setOverlap(on.toBool());
      }
      reply = okReply();
    }
  } else if (op == "status") {
    reply = status();
    // status() carries no "ok", so it is added here for isError to see a success.
    reply.insert("ok", true);
  } else if (op == "sounds" || op == "list") {
    std::optional<int> category = 0;
    if (request.contains("category")) {
      category = wholeNumber(request, "category", 1, kCategoryCount, &reply);
    }
    if (category) {
      reply = okReply();
      // With no category given, the reply names the current one: {"op": "sounds"} while category 3
      // is current gives "category": 3 with the list from sounds(0).
      reply.insert("category", *category == 0 ? board.currentCategory() : *category);
      reply.insert("sounds", sounds(*category));
    }
  } else if (op == "activate" && surface == Surface::ControlSocket) {
    emit activateRequested();
    reply = okReply();
  } else {
    reply =
        errorReply(kUnknownOp, "unknown op \"" + op.left(64) +
                                   "\"; known: play, stop, category, volume, mic, loop, overlap, "
                                   "status, sounds");
  }
  // The id is copied back onto every reply, errors included, whatever its JSON type.
  if (request.contains("id")) reply.insert("id", request.value("id"));
  return reply;
}
