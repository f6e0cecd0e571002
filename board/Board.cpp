/*
 * Holds the sound grid of one category at a time and plays its sounds. Rows are read from the
 * library database into shared caches keyed by button number, and other categories are read on
 * demand. Settings are read from user defaults when the board is built, and each setter writes its
 * value back and signals a change. Playback keeps one main player, plus a list of older players
 * when overlapping is on. Player end callbacks and device changes update that state. With
 * normalizing on, files are measured on the meter's thread and the results are posted back to the
 * main thread to be stored.
 */
#include "board/Board.h"

#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <cmath>

#include "audio/AudioEngine.h"
#include "board/commands/LibraryCommands.h"
#include "library/Caches.h"
#include "library/LoudnessStore.h"
#include "library/SqlText.h"
#include "litedb/LiteDatabase.h"
#include "litedb/LiteResultSet.h"
#include "platform/AudioDevice.h"
#include "platform/Console.h"
#include "platform/FileManager.h"
#include "platform/NotificationCenter.h"
#include "platform/Paths.h"
#include "platform/SoundCheck.h"
#include "platform/UserDefaults.h"

namespace {

// classIdForCategory appends the category number in decimal to this prefix.
constexpr const char* kClassIdPrefix = "00000000-0000-0000-0000-00000000000";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// One library row as kept by readCategory; n has already been checked to lie in 1 to kButtonCount.
struct Row {
  int n = 0;
  std::string buttonId;
  std::string title;
  std::string musicSrc;
  std::string hotkey;
};

// The rows of a category that sit on the grid. Only a whole number 1-40 is a place on
// it; anything else (0, 41, -99, 3.5, a huge number, text) reaches no button. On a
// failure `problem` holds the engine's reason and `rows` what was read before it;
// `queried` tells whether the query ran at all.
std::vector<Row> readCategory(LiteDatabase& db, const std::string& classId, std::string* problem,
                              bool* queried = nullptr) {
  std::vector<Row> rows;
  // Cleared first, so an empty problem after return means every step succeeded.
  problem->clear();
  if (queried) *queried = false;
  if (!db.open()) {
    *problem = db.lastErrorMessage();
    return rows;
  }
  // Reads every column of tb_Button for the classId, which is quoted by quotedSqlText.
  auto rs = db.executeQueryWithArgumentsInArray(Board::categoryQuerySql(classId), {});
  if (!rs) {
    *problem = db.lastErrorMessage();
    return rows;
  }
  if (queried) *queried = true;
  std::optional<LiteError> stepError;
  // Stops at the last row or at an error, which it leaves in stepError.
  while (rs->nextWithError(&stepError)) {
    // Reading the number both as an integer and as a double rejects fractions: a stored 3.5 reads
    // as integer 3 but as double 3.5, so the comparison skips the row.
    const long long number = rs->longLongIntForColumn("buttonNo");
    if (number < 1 || number > Board::kButtonCount ||
        double(number) != rs->doubleForColumn("buttonNo"))
      continue;
    // Null text columns become empty strings, so a row without a file still takes its button, with
    // an empty musicSrc.
    rows.push_back(Row{static_cast<int>(number), rs->stringForColumn("buttonId").value_or(""),
                       rs->stringForColumn("title").value_or(""),
                       rs->stringForColumn("musicSrc").value_or(""),
                       rs->stringForColumn("hotkey").value_or("")});
  }
  // The result set is closed before the step error is reported; rows read so far are returned
  // either way.
  rs->close();
  // A library damaged past its first rows fails part-way: keep what was read.
  if (stepError && stepError->code != 0) *problem = stepError->description;
  return rows;
}

// The last field is true when missingFileText reports anything: no file set, or a file not found
// or unreadable.
Board::Sound soundOf(int n, const std::string& buttonId, const std::string& title,
                     const std::string& musicSrc, const std::string& hotkey) {
  return Board::Sound{n,          buttonId, qs(title),
                      qs(hotkey), musicSrc, !Board::missingFileText(musicSrc).isEmpty()};
}

// Callers pass null when they do not want the reason text.
void setReason(QString* reason, const QString& text) {
  if (reason) *reason = text;
}

}  // namespace

// LibraryCommands gets the database and a callback that reads curClassId when called, so it sees
// the category shown at that moment.
Board::Board(std::shared_ptr<LiteDatabase> database, QObject* parent)
    : QObject(parent),
      db(std::move(database)),
      library(std::make_unique<LibraryCommands>(db, [this] { return curClassId; })),
      loudness(std::make_unique<LoudnessStore>(db)) {
  // Edits to shown sounds only send signals here, while libraryChanged reloads the caches from the
  // database first.
  connect(library.get(), &LibraryCommands::shownSoundsEdited, this, [this] {
    emit soundsChanged();
    emit libraryChanged();
  });
  connect(library.get(), &LibraryCommands::libraryChanged, this, [this] {
    reload();
    emit libraryChanged();
  });
  // Settings load first because curClassId drives the query, and measuring needs both normalize
  // and the filled caches.
  loadSettings();
  loadCurrentCategory();
  if (normalize) measureShownSounds();
  // Sounds added or changed are measured while the host works on.
  connect(this, &Board::soundsChanged, this, [this] {
    if (normalize) measureShownSounds();
  });
  // The editor saves a sound and says so.
  NotificationCenter::defaultCenter().addObserver(this, "refreshBtnMusic", [this] {
    reload();
    emit libraryChanged();
  });
  // A device change ends playback only when the device is no longer open.
  NotificationCenter::defaultCenter().addObserver(this, AudioDevice::kDeviceDidChange,
                                                  [this] { audioDeviceDidChange(); });
}

Board::~Board() {
  // The meter's news must not reach a board that is being taken apart.
  meter.reset();
  // The players' end notifications must not reach a board that is gone.
  if (player) player->setDelegate(nullptr);
  // Each overlapping player also has the board as its delegate.
  for (Other& other : others) other.player->setDelegate(nullptr);
}

// Category 4 gives the prefix followed by "4", and category 12 gives the prefix followed by "12".
std::string Board::classIdForCategory(int number) {
  return kClassIdPrefix + std::to_string(number);
}

// Linear search over 1 to kCategoryCount; a classId that matches none, such as one from an edited
// settings file, gives 0.
int Board::categoryForClassId(const std::string& classId) {
  for (int c = 1; c <= kCategoryCount; ++c) {
    if (classId == classIdForCategory(c)) return c;
  }
  return 0;
}

std::string Board::categoryQuerySql(const std::string& classId) {
  return std::string(" select *  ") + " from  tb_Button " + " where classId ='" +
         quotedSqlText(classId) + "'";
}

// The name is first tried relative to soundPath(); only if that fails and it starts with '/' is it
// taken as an absolute path. Empty or not found gives nullopt.
std::optional<std::string> Board::soundFilePath(const std::string& musicSrc) {
  if (musicSrc.empty()) return std::nullopt;
  auto& files = FileManager::defaultManager();
  std::string path = stringByAppendingPathComponent(soundPath(), musicSrc);
  if (files.fileExistsAtPath(path)) return path;
  if (musicSrc.front() == '/' && files.fileExistsAtPath(musicSrc)) return musicSrc;
  return std::nullopt;
}

// An empty result means playable: a path exists and access() grants read permission. Otherwise one
// of two messages is returned, one for no file set and one for a file not found or unreadable.
QString Board::missingFileText(const std::string& musicSrc) {
  if (musicSrc.empty()) return "没有音效文件";
  const std::optional<std::string> path = soundFilePath(musicSrc);
  if (!path || ::access(path->c_str(), R_OK) != 0) return "找不到音效文件：" + qs(musicSrc);
  return QString();
}

// ---------------------------------------------------------------------------
// Settings and loading

void Board::loadSettings() {
  auto& defaults = UserDefaults::standardUserDefaults();
  // Without a stored category, the first one is shown.
  curClassId = defaults.stringForKey("curClassId").value_or(classIdForCategory(1));
  level = defaults.floatForKey("volume");
  // A hand-edited settings file may hold anything; the level and the label must agree.
  if (!std::isfinite(level)) level = 0;
  level = std::clamp(level, 0.0f, 100.0f);
  // A level that is zero after clamping, including one that was not finite, starts at 85.
  if (level == 0) level = 85;
  // objectForKey tells an absent key from a stored false, and absence means off.
  loop = defaults.objectForKey("loop") ? defaults.boolForKey("loop") : false;
  overlap = defaults.objectForKey("overlap") ? defaults.boolForKey("overlap") : false;
  normalize = defaults.objectForKey("normalize") ? defaults.boolForKey("normalize") : false;
  AudioDevice::setOverlap(overlap);
  const long stored = defaults.integerForKey("hotkeyTag");
  // Only 1 and 2 are kept; any other stored value, such as 5 or -1, becomes 0, as setHotkeyMode
  // does.
  mode = stored == 1 || stored == 2 ? int(stored) : 0;
}

bool Board::loadCurrentCategory() {
  bool queried = false;
  std::vector<Row> rows = readCategory(*db, curClassId, &problem, &queried);
  // A library that cannot be read at all leaves the caches as they were; the window
  // shows no sounds and the board plays none until a load succeeds.
  loaded = queried;
  if (!queried) return false;
  // Caches are cleared only once the query ran, so a library that fails part-way shows the rows
  // read before the failure.
  dicButtonId().clear();
  dicMusicSrc().clear();
  dicTitle().clear();
  dicHotkey().clear();
  // Rows arrive in query order, so a later row with the same button number overwrites an earlier
  // one.
  for (Row& row : rows) {
    dicButtonId()[row.n] = std::move(row.buttonId);
    dicMusicSrc()[row.n] = std::move(row.musicSrc);
    dicTitle()[row.n] = std::move(row.title);
    dicHotkey()[row.n] = std::move(row.hotkey);
  }
  // True only when every row was read. It is false both when the query did not run and when it
  // failed part-way.
  return problem.empty();
}

void Board::reload() {
  // Listeners are told even when loading failed; sounds() is then empty because loaded is false.
  loadCurrentCategory();
  emit soundsChanged();
}

// 0 when curClassId names none of the categories.
int Board::currentCategory() const { return categoryForClassId(curClassId); }

// Category 0 or the shown one is served from the caches in dicButtonId order. A button with no
// entry in another cache gets empty text there.
std::vector<Board::Sound> Board::sounds(int category) const {
  std::vector<Sound> result;
  if (category == 0 || category == currentCategory()) {
    if (!loaded) return result;
    for (const auto& [n, id] : dicButtonId()) {
      auto text = [n = n](const ButtonTextMap& cache) {
        const auto found = cache.find(n);
        return found == cache.end() ? std::string() : found->second;
      };
      result.push_back(soundOf(n, id, text(dicTitle()), text(dicMusicSrc()), text(dicHotkey())));
    }
    return result;
  }
  // Other in-range categories are read straight from the database, and read errors are ignored;
  // out of range gives none.
  if (category < 1 || category > kCategoryCount) return result;
  std::string readProblem;
  std::vector<Row> rows = readCategory(*db, classIdForCategory(category), &readProblem);
  // As on the grid, a later row of the same number takes the button.
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.n < b.n; });
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // For sorted numbers 3, 5, 5, 7, the first 5 is skipped because the next row has the same
    // number, so the later 5 stays.
    if (i + 1 < rows.size() && rows[i + 1].n == rows[i].n) continue;
    const Row& row = rows[i];
    result.push_back(soundOf(row.n, row.buttonId, row.title, row.musicSrc, row.hotkey));
  }
  return result;
}

// Reads the whole category and keeps the last matching row. A read error goes to problem, and a
// button with no row and no error gives nullopt.
std::optional<Board::Sound> Board::storedSound(int category, int button,
                                               std::string* problem) const {
  std::optional<Sound> found;
  // As on the grid, a later row of the same number takes the button.
  for (const Row& row : readCategory(*db, classIdForCategory(category), problem)) {
    if (row.n == button) found = soundOf(row.n, row.buttonId, row.title, row.musicSrc, row.hotkey);
  }
  return found;
}

// ---------------------------------------------------------------------------
// Playback

bool Board::isPlaying() const { return playing && player && player->isPlaying(); }
// Each of these reports nothing while no player sounds, so a finished sound leaves no stale
// values.
int Board::playingCategory() const { return isPlaying() ? playingCat : 0; }
int Board::playingButton() const { return isPlaying() ? playingNo : 0; }
QString Board::playingTitle() const { return isPlaying() ? playingName : QString(); }
double Board::playingDuration() const { return isPlaying() ? player->duration() : 0; }

// The time is folded into one duration: 7.5 s into a 3 s sound reports 1.5 s.
double Board::playingPosition() const {
  if (!isPlaying()) return 0;
  const double duration = player->duration();
  double position = player->currentTime();
  if (duration > 0) position = std::fmod(position, duration);
  return position;
}

// Sends only while a sound is marked as playing with a button; endPlayback calls this before
// clearing those fields.
void Board::reportCurrentStopped(const QString& reason) {
  if (playing && playingNo != 0) emit soundStopped(playingCat, playingNo, reason);
}

// An empty reason clears the state without soundStopped; playbackStopped is still sent if playback
// was on.
void Board::endPlayback(const QString& reason) {
  const bool was = playing;
  if (!reason.isEmpty()) reportCurrentStopped(reason);
  playing = false;
  playingCat = 0;
  playingNo = 0;
  playingName.clear();
  curButtonId.clear();
  // Cleared so that the next click on the same button starts the sound instead of stopping it.
  started = false;
  if (was) emit playbackStopped(reason);
}

// Category 0 means the one shown. A category outside 0 to kCategoryCount or a button outside 1 to
// kButtonCount fails with a reason.
bool Board::play(int category, int button, QString* reason) {
  if (category < 0 || category > kCategoryCount) {
    setReason(reason, QString("没有分类 %1（应为 1-%2）").arg(category).arg(kCategoryCount));
    return false;
  }
  if (button < 1 || button > kButtonCount) {
    setReason(reason, QString("没有按钮 %1（应为 1-%2）").arg(button).arg(kButtonCount));
    return false;
  }
  const bool shown = category == 0 || category == currentCategory();
  std::optional<Sound> sound;
  if (shown) {
    // A shown category that could not be read plays nothing, and the reason carries the last read
    // problem.
    if (!loaded) {
      setReason(reason, "无法读取音效库：" + qs(problem));
      return false;
    }
    // The category shown plays what its buttons hold now, edits included.
    const auto src = dicMusicSrc().find(button);
    if (src != dicMusicSrc().end()) {
      const auto id = dicButtonId().find(button);
      const auto title = dicTitle().find(button);
      // The hotkey stays empty and the flag false here; the file is checked below by
      // soundFilePath.
      sound = Sound{button,
                    id == dicButtonId().end() ? std::string() : id->second,
                    title == dicTitle().end() ? QString() : qs(title->second),
                    QString(),
                    src->second,
                    false};
    }
  } else {
    // This local shadows the member, so reading another category never overwrites the shown
    // category's read problem.
    std::string problem;
    sound = storedSound(category, button, &problem);
    // A button with no row and a clean read falls through to the no-file reason below.
    if (!sound && !problem.empty()) {
      setReason(reason, "无法读取音效库：" + qs(problem));
      return false;
    }
  }
  if (!sound || sound->musicSrc.empty()) {
    setReason(reason, "没有音效文件");
    return false;
  }

  // In overlap mode, playOverlapping handles the toggling and the voices; the rest of this method
  // is single-sound mode.
  if (overlap) return playOverlapping(*sound, category, shown, reason);
  // Sounds left playing together from before overlapping was turned off go too.
  stopOthers("replaced");

  // A click on the sound that plays stops it.
  if (started && sound->buttonId == curButtonId) {
    if (player) player->stop();
    endPlayback("stopped");
    return true;
  }

  // The old player is stopped before anything can fail, so a failed start also silences it; fail
  // then reports the replaced sound as stopped by error.
  if (player) player->stop();
  // The replaced sound's numbers are saved because endPlayback below clears them.
  const bool replacing = playing;
  const int replacedCategory = playingCat;
  const int replacedButton = playingNo;
  playing = false;
  auto fail = [&](const QString& why) {
    setReason(reason, why);
    if (replacing) {
      emit soundStopped(replacedCategory, replacedButton, "error");
      emit playbackStopped("error");
    }
    return false;
  };
  const std::optional<std::string> path = soundFilePath(sound->musicSrc);
  if (!path) {
    // An empty reason clears the state without signals; fail sends them if a sound was replaced.
    endPlayback(QString());
    return fail("找不到音效文件：" + qs(sound->musicSrc));
  }
  endPlayback(QString());
  // Set before the player is made: a sound that cannot be played takes the next click
  // on its button as a stop, as a sound that plays would.
  curButtonId = sound->buttonId;
  started = true;
  std::string error;
  auto created = AudioPlayer::playerWithContentsOfFile(*path, &error);
  if (!created) {
    consolePrint("播放出问题了: " + error);
    // A file at fault (not a missing device) is marked on its button.
    const std::string problem = soundFileProblem(*path);
    if (!problem.empty()) emit soundUnplayable(qs(sound->musicSrc), qs(problem));
    return fail("播放出问题了: " + qs(error));
  }
  // The old player's delegate is cleared before the player is released, so its end cannot reach
  // the board.
  if (player) player->setDelegate(nullptr);
  player = std::move(created);
  player->setDelegate(this);
  // Volume is 0-100 on the board and 0-1 on the player: level 85 sets 0.85.
  player->setVolume(level / 100);
  // The gain is the file's trim plus, when normalizing, the gain that matches its measured
  // loudness.
  player->setGainDecibels(soundGainDecibels(sound->musicSrc, *path));
  player->prepareToPlay();
  player->play();
  playing = true;
  // A sound played as the shown category, including category 0, records the real category number.
  playingCat = shown ? currentCategory() : category;
  playingNo = button;
  playingName = sound->title;
  // The replacement is reported after the new sound starts and before playbackStarted.
  if (replacing) {
    emit soundStopped(replacedCategory, replacedButton, "replaced");
    emit playbackStopped("replaced");
  }
  emit playbackStarted(playingCat, button, playingName, player->duration());
  return true;
}

void Board::stop() {
  if (player) player->stop();
  const bool hadOthers = stopOthers("stopped");
  endPlayback("stopped");
  // playingChanged is sent only when overlapping sounds were stopped as well.
  if (hadOthers) emit playingChanged();
}

void Board::audioPlayerDidFinishPlayingSuccessfully(AudioPlayer* finished, bool) {
  // With loop on, any finished player, main or overlapping, is simply started again.
  if (loop) {
    finished->play();
    return;
  }
  const auto other = std::find_if(others.begin(), others.end(),
                                  [&](const Other& o) { return o.player.get() == finished; });
  // An overlapping sound that ends is dropped, and the main one plays on.
  if (other != others.end()) {
    const int category = other->category;
    const int button = other->button;
    others.erase(other);  // the player is not touched after this call
    emit soundStopped(category, button, "finished");
    emit playingChanged();
    return;
  }
  // When the main sound ends while others play, the newest other becomes the main one.
  if (finished == player.get() && !others.empty()) {
    reportCurrentStopped("finished");
    promoteNewestOther();
    emit playingChanged();
    return;
  }
  endPlayback("finished");
}

// Overlapping sounds come first, oldest first, and the main sound comes last; players that stopped
// without notice are skipped.
std::vector<Board::PlayingSound> Board::playingSounds() const {
  std::vector<PlayingSound> result;
  for (const Other& other : others) {
    if (!other.player->isPlaying()) continue;
    const double duration = other.player->duration();
    double position = other.player->currentTime();
    if (duration > 0) position = std::fmod(position, duration);
    result.push_back(PlayingSound{other.category, other.button, other.buttonId, other.title,
                                  position, duration});
  }
  if (isPlaying()) {
    result.push_back(PlayingSound{playingCat, playingNo, curButtonId, playingName,
                                  playingPosition(), playingDuration()});
  }
  return result;
}

bool Board::playOverlapping(const Sound& sound, int category, bool shown, QString* reason) {
  // Others that stopped on their own are dropped first and reported as finished, so the counts
  // below match what sounds.
  pruneOthers();
  // A click on a sound that plays stops that one; the others go on.
  if (isPlaying() && sound.buttonId == curButtonId) {
    player->stop();
    if (others.empty()) {
      endPlayback("stopped");
    } else {
      reportCurrentStopped("stopped");
      promoteNewestOther();
      emit playingChanged();
    }
    return true;
  }
  const auto other = std::find_if(others.begin(), others.end(),
                                  [&](const Other& o) { return o.buttonId == sound.buttonId; });
  // A click on an overlapping sound's button stops only that sound.
  if (other != others.end()) {
    other->player->stop();
    const int otherCategory = other->category;
    const int otherButton = other->button;
    others.erase(other);
    emit soundStopped(otherCategory, otherButton, "stopped");
    emit playingChanged();
    return true;
  }

  // A sound that cannot start leaves every other one playing.
  const std::optional<std::string> path = soundFilePath(sound.musicSrc);
  if (!path) {
    setReason(reason, "找不到音效文件：" + qs(sound.musicSrc));
    return false;
  }
  std::string error;
  auto created = AudioPlayer::playerWithContentsOfFile(*path, &error);
  if (!created) {
    consolePrint("播放出问题了: " + error);
    setReason(reason, "播放出问题了: " + qs(error));
    return false;
  }
  // Room for one more: the oldest sound goes first.
  const bool current = isPlaying();
  bool dropped = false;
  // Voices count the others plus the main sound. With a limit of 4, three others and a main, the
  // oldest other goes; after the main joins the others and the new one starts, four sound.
  while (!others.empty() && int(others.size()) + (current ? 1 : 0) >= AudioEngine::kMaxVoices) {
    others.front().player->stop();
    const int droppedCategory = others.front().category;
    const int droppedButton = others.front().button;
    others.erase(others.begin());
    dropped = true;
    emit soundStopped(droppedCategory, droppedButton, "replaced");
  }
  // A playing main sound joins the others as the newest; a main player that is not playing is
  // stopped and unhooked instead.
  if (current) {
    others.push_back(Other{std::move(player), curButtonId, playingCat, playingNo, playingName});
  } else if (player) {
    player->stop();
    player->setDelegate(nullptr);
  }
  player = std::move(created);
  player->setDelegate(this);
  player->setVolume(level / 100);
  player->setGainDecibels(soundGainDecibels(sound.musicSrc, *path));
  player->prepareToPlay();
  player->play();
  curButtonId = sound.buttonId;
  started = true;
  playing = true;
  playingCat = shown ? currentCategory() : category;
  playingNo = sound.button;
  playingName = sound.title;
  // playingChanged is sent only when voices were dropped; the new start is told by
  // playbackStarted.
  if (dropped) emit playingChanged();
  emit playbackStarted(playingCat, playingNo, playingName, player->duration());
  return true;
}

// The list is emptied before any signal so slots see no stale others, and delegates are cleared so
// no end notice follows. Returns whether any were stopped.
bool Board::stopOthers(const QString& reason) {
  if (others.empty()) return false;
  std::vector<Other> stopped;
  stopped.swap(others);
  for (Other& other : stopped) {
    other.player->setDelegate(nullptr);
    other.player->stop();
  }
  for (const Other& other : stopped) emit soundStopped(other.category, other.button, reason);
  return true;
}

// Signals go out after erase_if, so listeners never see the list mid-change.
void Board::pruneOthers() {
  std::vector<std::pair<int, int>> gone;
  std::erase_if(others, [&gone](const Other& o) {
    if (o.player->isPlaying()) return false;
    gone.emplace_back(o.category, o.button);
    return true;
  });
  for (const auto& [category, button] : gone) emit soundStopped(category, button, "finished");
}

// Needs a non-empty others list, which each caller checks. The old main player is unhooked and
// released.
void Board::promoteNewestOther() {
  Other newest = std::move(others.back());
  others.pop_back();
  if (player) player->setDelegate(nullptr);
  player = std::move(newest.player);
  curButtonId = newest.buttonId;
  started = true;
  playing = true;
  playingCat = newest.category;
  playingNo = newest.button;
  playingName = newest.title;
}

void Board::setOverlap(bool on) {
  const bool changed = on != overlap;
  overlap = on;
  AudioDevice::setOverlap(on);
  UserDefaults::standardUserDefaults().setObjectForKey(on ? 1 : 0, "overlap");
  if (changed) emit overlapChanged(on);
}

// The sound device can come (plugged in, or its sound server started after us) and go
// (unplugged) while the board runs.
void Board::audioDeviceDidChange() {
  // A device that is still open is no loss, so nothing stops.
  if (AudioDevice::isOpen()) return;
  // The sounds that played went with the device; a click starts one on the next one.
  const bool hadOthers = stopOthers("deviceLost");
  endPlayback("deviceLost");
  if (hadOthers) emit playingChanged();
  const std::string why = AudioDevice::lastError();
  if (!why.empty()) consolePrint("音频输出设备断开了，声音无法播放：" + why);
}

// ---------------------------------------------------------------------------
// Category, volume, loop, hotkey mode

bool Board::setCategory(int category, QString* reason) {
  if (category < 1 || category > kCategoryCount) {
    setReason(reason, QString("没有分类 %1（应为 1-%2）").arg(category).arg(kCategoryCount));
    return false;
  }
  curClassId = classIdForCategory(category);
  // reload sends soundsChanged before the category is stored and categoryChanged is sent.
  reload();
  UserDefaults::standardUserDefaults().setObjectForKey(qs(curClassId), "curClassId");
  // Also when it was shown already: a click on the category shown shows it afresh.
  emit categoryChanged(category);
  return true;
}

bool Board::setVolume(int volume, QString* reason) {
  // Out-of-range values are refused here, while setVolumeLevel clamps instead.
  if (volume < 0 || volume > 100) {
    setReason(reason, QString("音量应为 0-100，不是 %1").arg(volume));
    return false;
  }
  setVolumeLevel(float(volume));
  return true;
}

void Board::setVolumeLevel(float value) {
  if (!std::isfinite(value)) value = 0;
  const int before = volume();
  level = std::clamp(value, 0.0f, 100.0f);
  if (player) player->setVolume(level / 100);
  for (Other& other : others) other.player->setVolume(level / 100);
  // The value is stored on every call, but a call that leaves volume() the same sends no signal.
  UserDefaults::standardUserDefaults().setObjectForKey(volume(), "volume");
  if (volume() != before) emit volumeChanged(volume());
}

void Board::setLoop(bool on) {
  const bool changed = on != loop;
  loop = on;
  UserDefaults::standardUserDefaults().setObjectForKey(on ? 1 : 0, "loop");
  if (changed) emit loopChanged(on);
}

void Board::setMicMuted(bool muted) {
  if (muted == micMute) return;
  // The mute flag is only held and announced here; it is not written to user defaults.
  micMute = muted;
  emit micMuteChanged(muted);
}

void Board::setHotkeyMode(int value) {
  if (value != 1 && value != 2) value = 0;
  const bool changed = value != mode;
  mode = value;
  UserDefaults::standardUserDefaults().setIntegerForKey(value, "hotkeyTag");
  if (changed) emit hotkeyModeChanged(value);
}

// ---------------------------------------------------------------------------
// Loudness

double Board::soundGainDecibels(const std::string& musicSrc, const std::string& path) {
  // The trim applies on its own when normalizing is off. An unmeasured file gets nullopt passed to
  // matchingGainDecibels, and its measurement is started for later plays.
  double decibels = loudness->trimForFile(musicSrc);
  if (normalize) {
    const std::optional<Loudness> measured = loudness->loudnessForFile(musicSrc, path);
    // Unmeasured: unity now, matched from its next start on.
    if (!measured) measureUnmeasured(musicSrc, path);
    decibels += Loudness::matchingGainDecibels(measured);
  }
  return decibels;
}

void Board::setNormalize(bool on) {
  const bool changed = on != normalize;
  normalize = on;
  UserDefaults::standardUserDefaults().setObjectForKey(on ? 1 : 0, "normalize");
  // Turning normalizing on measures the shown sounds even when it was already on.
  if (on) measureShownSounds();
  if (changed) emit normalizeChanged(on);
}

void Board::measureShownSounds() {
  if (!loaded) return;
  for (const auto& [n, musicSrc] : dicMusicSrc()) {
    const std::optional<std::string> path = soundFilePath(musicSrc);
    // Only files found on disk that have no stored loudness are queued.
    if (path && !loudness->loudnessForFile(musicSrc, *path)) measureUnmeasured(musicSrc, *path);
  }
}

void Board::measureUnmeasured(const std::string& musicSrc, const std::string& path) {
  // A path already queued, or known to be unmeasurable, is skipped, so a file is never queued
  // twice at once.
  if (measuring.count(path) || unmeasurable.count(path)) return;
  if (!meter) {
    // On the meter's thread: the result is stored on the main thread, where the
    // library's connection is used.
    meter = std::make_unique<LoudnessMeter>([this](const std::string& file,
                                                   const std::optional<Loudness>& measured,
                                                   const std::string& error) {
      QMetaObject::invokeMethod(
          this, [this, file, measured, error] { loudnessDidMeasure(file, measured, error); },
          Qt::QueuedConnection);
    });
  }
  // Maps the path to its musicSrc so the result can be stored under the library name.
  measuring[path] = musicSrc;
  meter->request(path);
}

void Board::loudnessDidMeasure(const std::string& path, const std::optional<Loudness>& measured,
                               const std::string& error) {
  const auto found = measuring.find(path);
  // Results for paths no longer in measuring are dropped.
  if (found == measuring.end()) return;
  const std::string musicSrc = found->second;
  measuring.erase(found);
  if (!measured) {
    // Too short or silent to have a loudness, or no longer readable: it plays at unity
    // (and its trim), as an unmeasured sound does. Said once, not at every load.
    unmeasurable.insert(path);
    consolePrint("无法测量音量：" + musicSrc + "：" + error);
    return;
  }
  // If the store cannot be prepared or written, the sound stays unmeasured and is measured again
  // on a later request.
  if (!loudness->prepare() || !loudness->setLoudness(musicSrc, path, *measured)) return;
  emit loudnessMeasured(qs(musicSrc));
}

// Blocks until the meter is idle, then sendPostedEvents runs the queued loudnessDidMeasure calls
// on the calling thread before returning.
void Board::waitForLoudnessMeasures() {
  if (meter) meter->waitUntilIdle();
  QCoreApplication::sendPostedEvents(this);
}
