/*
 * Records a set of clips and scores decision settings on subsets of them, in this process or
 * spread over forked workers. Record sets up either one local ClipShare or one per worker, each
 * holding a contiguous run of clips and keeping their recordings in memory. DefineSubset and Score
 * then go to the local share or, as messages over socket pairs, to all workers, whose totals Score
 * adds up. Record must come first, then DefineSubset, then Score with the id it gave. Writer and
 * reader of a message must agree field by field, since nothing in it names its fields.
 */
#include "ClipPool.h"

#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <type_traits>

namespace tune {

namespace {

// ------------------------------------------------------------ messages

// A message between the tuner and a worker: its length (u32), then its
// bytes, the first of them what it asks for or whether it succeeded.
enum class Request : uint8_t { kDefineSubset = 1, kReleaseSubset, kScore };

// Values go in as their raw bytes, in the machine's own layout and byte order. That works because
// both ends are the same program, split by fork.
class MessageWriter {
 public:
  template <typename Value>
  void Put(const Value& value) {
    static_assert(std::is_trivially_copyable<Value>::value, "plain values only");
    mBytes.append(reinterpret_cast<const char*>(&value), sizeof(value));
  }
  template <typename Value>
  void PutVector(const std::vector<Value>& values) {
    // The count is always 64 bits wide, which is what GetVector reads back.
    Put<uint64_t>(values.size());
    for (const Value& value : values) Put(value);
  }
  void PutText(const std::string& text) {
    Put<uint64_t>(text.size());
    mBytes += text;
  }
  const std::string& Bytes() const { return mBytes; }

 private:
  std::string mBytes;
};

// Reads what a MessageWriter wrote; a message cut short reads as failed.
class MessageReader {
 public:
  explicit MessageReader(std::string bytes) : mBytes(std::move(bytes)) {}
  template <typename Value>
  bool Get(Value* value) {
    // mAt never passes the end of mBytes, so the subtraction cannot wrap; the methods here keep
    // that by checking before they advance.
    if (mBytes.size() - mAt < sizeof(Value)) return false;
    std::memcpy(value, mBytes.data() + mAt, sizeof(Value));
    mAt += sizeof(Value);
    return true;
  }
  template <typename Value>
  bool GetVector(std::vector<Value>* values) {
    uint64_t count = 0;
    // Dividing the bytes left, rather than multiplying the count, cannot overflow, and the check
    // comes before the resize so that a wrong count allocates nothing. With 20 bytes left, at most
    // 2 values of 8 bytes pass.
    if (!Get(&count) || count > (mBytes.size() - mAt) / sizeof(Value)) return false;
    values->resize(count);
    for (Value& value : *values) Get(&value);
    return true;
  }
  bool GetText(std::string* text) {
    uint64_t size = 0;
    if (!Get(&size) || size > mBytes.size() - mAt) return false;
    text->assign(mBytes, mAt, size);
    mAt += size;
    return true;
  }

 private:
  std::string mBytes;
  size_t mAt = 0;
};

// send may take only part of the data, so the loop goes on from where it stopped; a signal in
// between is no failure.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // A worker that ended must not end the tuner with SIGPIPE.
    const ssize_t written = send(fd, data, size, MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t got = read(fd, data, size);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 means the other end has closed. It counts as failure even halfway through a
    // message, so a caller gets the whole size or false.
    if (got <= 0) return false;
    data += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// A stream socket keeps no message boundaries, hence the length in front. A release request is 1 +
// 4 = 5 bytes, so 9 bytes go through the channel.
bool Send(int fd, const MessageWriter& message) {
  const uint32_t size = static_cast<uint32_t>(message.Bytes().size());
  return WriteAll(fd, reinterpret_cast<const char*>(&size), sizeof(size)) &&
         WriteAll(fd, message.Bytes().data(), size);
}

bool Receive(int fd, std::string* bytes) {
  uint32_t size = 0;
  if (!ReadAll(fd, reinterpret_cast<char*>(&size), sizeof(size))) return false;
  bytes->resize(size);
  return ReadAll(fd, &(*bytes)[0], size);
}

// A reply: whether it succeeded, then its values or the error.
void PutOutcome(MessageWriter& reply, bool ok, const std::string& error) {
  reply.Put<uint8_t>(ok ? 1 : 0);
  if (!ok) reply.PutText(error);
}

// The order of the four fields must match GetTotals.
void PutTotals(MessageWriter& message, const replay::PickTotals& totals) {
  message.Put(totals.hits);
  message.Put(totals.falsePicks);
  message.Put(totals.misses);
  message.Put(totals.hitDistanceSum);
}

bool GetTotals(MessageReader& message, replay::PickTotals* totals) {
  return message.Get(&totals->hits) && message.Get(&totals->falsePicks) &&
         message.Get(&totals->misses) && message.Get(&totals->hitDistanceSum);
}

// Points the library's log (host platform) at `path` while it lives.
class LibraryLogAt {
 public:
  explicit LibraryLogAt(const char* path) {
    const char* current = std::getenv(kLogVariable);
    mWasSet = current != nullptr;
    // The old value is copied before setenv, which may invalidate the pointer getenv gave.
    if (mWasSet) mPrevious = current;
    setenv(kLogVariable, path, 1);
  }
  // A variable that was not set is removed again rather than set to empty, because WorkerLog tells
  // the two apart.
  ~LibraryLogAt() {
    if (mWasSet) {
      setenv(kLogVariable, mPrevious.c_str(), 1);
    } else {
      unsetenv(kLogVariable);
    }
  }
  LibraryLogAt(const LibraryLogAt&) = delete;
  LibraryLogAt& operator=(const LibraryLogAt&) = delete;

 private:
  static constexpr const char* kLogVariable = "QXAA_LOG_FILE";
  bool mWasSet = false;
  std::string mPrevious;
};

// ------------------------------------------------------------ the worker

void PutRecord(MessageWriter& reply, const ClipRecord& record) {
  // The labels travel back because the recording's own spec supplies them; ReadRecords takes the
  // rest of the spec from the set.
  reply.PutVector(record.spec.labels);
  reply.Put<uint64_t>(record.frames);
  reply.PutVector(record.recordedPicks);
  reply.Put(record.recordSeconds);
}

bool GetRecord(MessageReader& reply, ClipRecord* record) {
  uint64_t frames = 0;
  if (!reply.GetVector(&record->spec.labels) || !reply.Get(&frames) ||
      !reply.GetVector(&record->recordedPicks) || !reply.Get(&record->recordSeconds)) {
    return false;
  }
  record->frames = frames;
  return true;
}

// Records the share, one reply a clip (up to the first that fails), then
// serves requests until the tuner closes the channel.
// The recording's lines go to `recordingLog` (when not empty), which the
// tuner adds to the library's log in clip order.
[[noreturn]] void ServeShare(ClipShare& share, int channel, size_t begin, size_t end,
                             const std::string& recordingLog) {
  {
    // The block ends the redirection before the first request is served, so the worker's log
    // variable is back to what it inherited by then.
    std::unique_ptr<LibraryLogAt> log;
    if (!recordingLog.empty()) log = std::make_unique<LibraryLogAt>(recordingLog.c_str());
    for (size_t i = begin; i < end; ++i) {
      ClipRecord record;
      std::string error;
      const bool ok = share.Record(i, &record, &error);
      MessageWriter reply;
      PutOutcome(reply, ok, error);
      if (ok) PutRecord(reply, record);
      // Send runs before `ok` is looked at, so the error reaches the tuner before the worker ends.
      // _exit skips the exit handlers and stream buffers inherited from the tuner, which would
      // otherwise run or be flushed a second time.
      if (!Send(channel, reply) || !ok) _exit(0);
    }
  }
  std::string bytes;
  while (Receive(channel, &bytes)) {
    MessageReader request(std::move(bytes));
    uint8_t what = 0;
    int32_t id = 0;
    if (!request.Get(&what) || !request.Get(&id)) _exit(1);
    // Defining and releasing a subset send no reply. The tuner does not wait for one, and an extra
    // message would be taken for the answer to the next score.
    if (what == static_cast<uint8_t>(Request::kDefineSubset)) {
      std::vector<uint64_t> clips;
      if (!request.GetVector(&clips)) _exit(1);
      share.DefineSubset(id, std::vector<size_t>(clips.begin(), clips.end()));
      continue;
    }
    if (what == static_cast<uint8_t>(Request::kReleaseSubset)) {
      share.ReleaseSubset(id);
      continue;
    }
    uint8_t withPicks = 0;
    DecisionSettings settings;
    if (what != static_cast<uint8_t>(Request::kScore) || !request.Get(&withPicks) ||
        !request.Get(&settings)) {
      _exit(1);
    }
    replay::PickTotals totals;
    std::vector<std::vector<int64_t>> picks;
    std::string error;
    const bool ok = share.Score(id, settings, &totals, withPicks != 0 ? &picks : nullptr, &error);
    MessageWriter reply;
    PutOutcome(reply, ok, error);
    if (ok) {
      PutTotals(reply, totals);
      // Without picks asked for, the vector is still empty and the count sent is 0, so the reply
      // has the same shape either way.
      reply.Put<uint64_t>(picks.size());
      for (const std::vector<int64_t>& clipPicks : picks) reply.PutVector(clipPicks);
    }
    if (!Send(channel, reply)) _exit(0);
  }
  _exit(0);
}

// The reply's outcome: false with the worker's error, or with why there
// was none.
bool ReadOutcome(int channel, size_t worker, std::string* bytes, MessageReader* reply,
                 std::string* error) {
  if (!Receive(channel, bytes)) {
    *error = "tuning worker " + std::to_string(worker + 1) + " ended without an answer";
    return false;
  }
  *reply = MessageReader(std::move(*bytes));
  uint8_t ok = 0;
  if (!reply->Get(&ok)) {
    *error = "tuning worker " + std::to_string(worker + 1) + " sent an empty answer";
    return false;
  }
  // A failed reply carries only the error text. On success the reader is left just behind the
  // outcome byte, where the caller goes on reading.
  if (ok == 0) {
    if (!reply->GetText(error)) *error = "tuning worker " + std::to_string(worker + 1) + " failed";
    return false;
  }
  return true;
}

std::string CutShort(size_t worker) {
  return "tuning worker " + std::to_string(worker + 1) + " sent an answer cut short";
}

}  // namespace

// ------------------------------------------------------------ ClipShare

bool ClipShare::Record(size_t index, ClipRecord* record, std::string* error) {
  // Must be called for mBegin, mBegin + 1 and so on without gaps: the clip is appended to mClips,
  // and DefineSubset finds it there at its index less mBegin.
  const ClipSpec& spec = mSet.clips[index];
  RecordedClip clip;
  if (spec.form == ClipForm::kCapture) {
    // A capture's classifier comes from the sysroot's engine, as a
    // recording's does.
    if (!mModelLoaded && LoadEngineModel(&mModel) != 0) {
      *error = spec.name + ": the sysroot's engine does not load (the library's log tells why)";
      return false;
    }
    mModelLoaded = true;
    if (!RecordCapture(spec, mBase, mModel, &clip, error)) return false;
  } else {
    // RecordClip fills the model itself, so a capture later in the share does not load the engine
    // again.
    if (!RecordClip(spec, &clip, &mModel, error)) return false;
    mModelLoaded = true;
  }
  // These are copied out before the clip is moved into mClips below.
  record->spec = clip.spec;
  record->frames = clip.frames.size();
  record->recordedPicks = clip.recordedPicks;
  record->recordSeconds = clip.recordSeconds;
  mClips.push_back(std::move(clip));
  return true;
}

// Takes the indexes of the whole set and keeps this share's own: for a share of clips 4 to 7, the
// subset 2, 5, 7 becomes 1, 3. With none of its clips in the subset the share still gets an
// evaluator, so that Score finds the id and a worker can answer.
void ClipShare::DefineSubset(int id, const std::vector<size_t>& clips) {
  std::vector<size_t> local;
  for (const size_t clip : clips) {
    if (clip >= mBegin && clip < mEnd) local.push_back(clip - mBegin);
  }
  mEvaluators[id] = std::make_unique<LocalEvaluator>(mClips, local, mModel, mBase);
}

bool ClipShare::Score(int id, const DecisionSettings& settings, replay::PickTotals* totals,
                      std::vector<std::vector<int64_t>>* picks, std::string* error) {
  const auto evaluator = mEvaluators.find(id);
  if (evaluator == mEvaluators.end()) {
    *error = "no subset " + std::to_string(id) + " of the clips";
    return false;
  }
  // A frame the engine failed on in a capture fails again in every
  // re-simulation; its lines are in the log once, from reading the capture.
  const LibraryLogAt muted("/dev/null");
  return evaluator->second->Evaluate(settings, totals, picks, error);
}

// ------------------------------------------------------------ ClipPool

ClipPool::~ClipPool() { EndWorkers(); }

// Leaves the pool without workers and can be called again, as Record does before it starts anew.
// Each worker is waited for so that none stays behind as a zombie; the wait is repeated when a
// signal interrupts it.
void ClipPool::EndWorkers() {
  for (Worker& worker : mWorkers) {
    if (worker.channel >= 0) close(worker.channel);
    // A worker still recording would finish its share first.
    if (worker.pid > 0) {
      kill(worker.pid, SIGTERM);
      int status = 0;
      while (waitpid(worker.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
  }
  mWorkers.clear();
}

// Shares are contiguous and in clip order, so the first one that ends beyond the clip owns it.
// With ends 3, 6 and 10, clip 6 belongs to the third worker. Needs at least one worker.
size_t ClipPool::OwnerOf(size_t clip) const {
  for (size_t w = 0; w < mWorkers.size(); ++w) {
    if (clip < mWorkers[w].end) return w;
  }
  return mWorkers.size() - 1;
}

// Called in the worker to choose its log and in the tuner to find it again, so the path may depend
// only on what both sides have. Empty means the recording's lines are not redirected.
std::string ClipPool::WorkerLog(size_t worker) const {
  if (mLogDir.empty() || std::getenv("QXAA_LOG_FILE") == nullptr) return "";
  return mLogDir + "/worker-" + std::to_string(worker + 1) + ".log";
}

void ClipPool::CollectWorkerLogs() {
  const char* log = std::getenv("QXAA_LOG_FILE");
  for (size_t w = 0; w < mWorkers.size(); ++w) {
    const std::string path = WorkerLog(w);
    // This also covers an unset log variable: WorkerLog is then empty for every worker, and `log`
    // is not used while null.
    if (path.empty()) continue;
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ofstream out(log, std::ios::binary | std::ios::app);
      out << in.rdbuf();
    }
    std::remove(path.c_str());
  }
}

bool ClipPool::StartWorkers(const TuneSet& set, const BaseConfiguration& base, int jobs,
                            std::string* error) {
  const size_t count = set.clips.size();
  // Nothing buffered for the terminal may be written twice by a child.
  std::fflush(nullptr);
  for (size_t w = 0; w < static_cast<size_t>(jobs); ++w) {
    Worker worker;
    // Multiplying before dividing spreads the remainder: 10 clips over 3 workers give 0 to 3, 3 to
    // 6 and 6 to 10, the end excluded. Record asks for no more workers than clips, so no share is
    // empty.
    worker.begin = count * w / static_cast<size_t>(jobs);
    worker.end = count * (w + 1) / static_cast<size_t>(jobs);
    int channels[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channels) != 0) {
      *error = std::string("cannot start a tuning worker: ") + std::strerror(errno);
      return false;
    }
    // The child gets the set and the base configuration through its copy of memory, so neither is
    // ever sent.
    worker.pid = fork();
    if (worker.pid < 0) {
      *error = std::string("cannot start a tuning worker: ") + std::strerror(errno);
      close(channels[0]);
      close(channels[1]);
      return false;
    }
    if (worker.pid == 0) {
      // The child keeps its own channel only, so that each worker sees the
      // end of the tuner's side when the tuner closes it.
      close(channels[0]);
      for (const Worker& earlier : mWorkers) close(earlier.channel);
      ClipShare share(set, base, worker.begin, worker.end);
      // ServeShare does not return, so a child never goes on to fork workers of its own.
      ServeShare(share, channels[1], worker.begin, worker.end, WorkerLog(w));
    }
    // With the worker's end closed here, a worker that ends shows up as end of file in ReadAll
    // instead of leaving the tuner waiting.
    close(channels[1]);
    worker.channel = channels[0];
    mWorkers.push_back(worker);
  }
  return true;
}

bool ClipPool::Record(const TuneSet& set, const BaseConfiguration& base, int jobs,
                      const std::string& logDir, const RecordProgress& progress,
                      std::vector<ClipRecord>* records, std::string* error) {
  // Drops the earlier workers and local share along with their evaluators, so subsets must be
  // defined again after each recording.
  EndWorkers();
  mLogDir = logDir;
  mLocal.reset();
  const size_t count = set.clips.size();
  records->assign(count, ClipRecord());
  // Progress gets the number of clips done and the name of the next one, which is empty after the
  // last. The call with 0 further down names the first clip before any is done.
  auto recordedOne = [&](size_t i) {
    if (progress) progress(i + 1, i + 1 < count ? set.clips[i + 1].name : "");
  };
  if (progress && count > 0) progress(0, set.clips[0].name);
  if (jobs <= 1 || count <= 1) {
    mLocal.reset(new ClipShare(set, base, 0, count));
    for (size_t i = 0; i < count; ++i) {
      if (!mLocal->Record(i, &(*records)[i], error)) return false;
      recordedOne(i);
    }
    return true;
  }
  if (!StartWorkers(set, base, static_cast<int>(std::min<size_t>(count, jobs)), error)) {
    return false;
  }
  // The outcome is kept rather than returned at once, so that the workers' logs are collected
  // after a failed recording too.
  const bool recorded = ReadRecords(set, records, recordedOne, error);
  // The lines of one worker's clips together, the workers in clip order.
  CollectWorkerLogs();
  return recorded;
}

// Replies are read worker by worker, in clip order. A later worker may be finished already, but
// its clips are reported only after those of the workers before it.
bool ClipPool::ReadRecords(const TuneSet& set, std::vector<ClipRecord>* records,
                           const std::function<void(size_t)>& recordedOne, std::string* error) {
  for (size_t w = 0; w < mWorkers.size(); ++w) {
    for (size_t i = mWorkers[w].begin; i < mWorkers[w].end; ++i) {
      std::string bytes;
      MessageReader reply{std::string()};
      if (!ReadOutcome(mWorkers[w].channel, w, &bytes, &reply, error)) return false;
      ClipRecord& record = (*records)[i];
      record.spec = set.clips[i];
      record.spec.labels.clear();
      if (!GetRecord(reply, &record)) {
        *error = CutShort(w);
        return false;
      }
      recordedOne(i);
    }
  }
  return true;
}

int ClipPool::DefineSubset(const std::vector<size_t>& clips) {
  // Ids are not reused, and the clips are kept in the caller's order because Score returns the
  // picks in that order.
  const int id = mNextSubset++;
  mSubsets[id] = clips;
  if (mLocal != nullptr) {
    mLocal->DefineSubset(id, clips);
    return id;
  }
  MessageWriter request;
  request.Put(static_cast<uint8_t>(Request::kDefineSubset));
  request.Put<int32_t>(id);
  request.PutVector(std::vector<uint64_t>(clips.begin(), clips.end()));
  // A worker that cannot be reached says so at the next score.
  for (const Worker& worker : mWorkers) (void)Send(worker.channel, request);
  return id;
}

void ClipPool::ReleaseSubset(int id) {
  mSubsets.erase(id);
  if (mLocal != nullptr) {
    mLocal->ReleaseSubset(id);
    return;
  }
  MessageWriter request;
  request.Put(static_cast<uint8_t>(Request::kReleaseSubset));
  request.Put<int32_t>(id);
  for (const Worker& worker : mWorkers) (void)Send(worker.channel, request);
}

bool ClipPool::Score(int id, const DecisionSettings& settings, replay::PickTotals* totals,
                     std::vector<std::vector<int64_t>>* picks, std::string* error) {
  if (mLocal != nullptr) return mLocal->Score(id, settings, totals, picks, error);
  MessageWriter request;
  request.Put(static_cast<uint8_t>(Request::kScore));
  request.Put<int32_t>(id);
  request.Put<uint8_t>(picks != nullptr ? 1 : 0);
  request.Put(settings);
  // The request goes to all workers before the first reply is read, so they score at the same
  // time.
  for (size_t w = 0; w < mWorkers.size(); ++w) {
    if (!Send(mWorkers[w].channel, request)) {
      *error = "tuning worker " + std::to_string(w + 1) + " cannot be reached";
      return false;
    }
  }
  // The sums are whole numbers, so the workers' add up exactly; the picks
  // go back to their clips' places in the subset.
  *totals = replay::PickTotals();
  std::vector<std::vector<std::vector<int64_t>>> workerPicks(mWorkers.size());
  for (size_t w = 0; w < mWorkers.size(); ++w) {
    std::string bytes;
    MessageReader reply{std::string()};
    if (!ReadOutcome(mWorkers[w].channel, w, &bytes, &reply, error)) return false;
    replay::PickTotals share;
    uint64_t clips = 0;
    if (!GetTotals(reply, &share) || !reply.Get(&clips)) {
      *error = CutShort(w);
      return false;
    }
    totals->hits += share.hits;
    totals->falsePicks += share.falsePicks;
    totals->misses += share.misses;
    totals->hitDistanceSum += share.hitDistanceSum;
    workerPicks[w].resize(clips);
    for (std::vector<int64_t>& clipPicks : workerPicks[w]) {
      if (!reply.GetVector(&clipPicks)) {
        *error = CutShort(w);
        return false;
      }
    }
  }
  if (picks == nullptr) return true;
  picks->clear();
  // `next` counts the lists taken from each worker. With shares 0 to 3 and 4 to 7 and the subset
  // 7, 1, 5, the first worker holds the picks of 1 and the second those of 7 and 5; taking from
  // the second, the first and the second again restores the order.
  std::vector<size_t> next(mWorkers.size(), 0);
  for (const size_t clip : mSubsets[id]) {
    const size_t w = OwnerOf(clip);
    if (next[w] >= workerPicks[w].size()) {
      *error = CutShort(w);
      return false;
    }
    picks->push_back(std::move(workerPicks[w][next[w]++]));
  }
  return true;
}

int AvailableCores() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  // The affinity mask counts only the cores this process may run on, which can be fewer than are
  // online. The online count is used when the call fails, and the result is at least 1.
  if (sched_getaffinity(0, sizeof(cpus), &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
    return CPU_COUNT(&cpus);
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

}  // namespace tune
