// The indexed layout's frames; see frame_writer.h.
#include "tools/pack/write/frame_writer.h"

#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"
#include "tools/pack/write/sha256.h"

#include "payload/frames/frame_plan.h"

#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// One planned frame: its span [archive_offset, archive_end) of the uncompressed archive, and the
// entry and entry offset that frame_plan reported at its start.
struct planned_frame {
  std::uint64_t archive_offset = 0;
  std::uint64_t archive_end = 0;
  std::uint64_t entry = 0;
  std::uint64_t entry_offset = 0;
};

// Callback for frame_plan with the vector as context. archive_end is not known yet and is filled
// in by plan_frames.
void frame_begins(void* context, std::uint64_t archive_offset, std::uint64_t entry,
                  std::uint64_t entry_offset) {
  planned_frame frame;
  frame.archive_offset = archive_offset;
  frame.entry = entry;
  frame.entry_offset = entry_offset;
  static_cast<std::vector<planned_frame>*>(context)->push_back(frame);
}

std::vector<planned_frame> plan_frames(const std::vector<pack_file>& files,
                                       std::uint64_t frame_size) {
  std::vector<planned_frame> frames;
  frame_plan plan;
  frame_plan_start(&plan, frame_size, true, frame_begins, &frames);
  // The name takes 2 bytes per UTF-16 unit plus a 2-byte zero unit, so a 3-unit name gives 8
  // bytes.
  for (const pack_file& f : files) frame_plan_entry(&plan, 2 * (f.name.size() + 1), f.size);
  frame_plan_finish(&plan);
  // Each frame ends where the next begins, and the last ends at the plan's final position.
  for (std::size_t i = 0; i < frames.size(); ++i)
    frames[i].archive_end = i + 1 < frames.size() ? frames[i + 1].archive_offset : plan.position;
  return frames;
}

// The archive's bytes in order, read from the files as they are asked for. The
// size went into the archive before the content, so a file that changed size
// since it was collected would make the archive lie about its length: that is
// refused, not patched up.
class archive_reader {
 public:
  explicit archive_reader(const std::vector<pack_file>& files) : files_(files) {}
  ~archive_reader() {
    if (in_) std::fclose(in_);
  }
  archive_reader(const archive_reader&) = delete;
  archive_reader& operator=(const archive_reader&) = delete;

  // Exactly `count` next archive bytes into `out`.
  bool read(unsigned char* out, std::uint64_t count, std::string* error) {
    while (count > 0) {
      // Once the current header is handed out and the content is drained, the next entry (or the
      // terminator) is prepared.
      if (header_at_ == header_.size() && left_ == 0 && !next_part(error)) return false;
      if (header_at_ < header_.size()) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(count, header_.size() - header_at_));
        std::memcpy(out, header_.data() + header_at_, take);
        header_at_ += take;
        out += take;
        count -= take;
        continue;
      }
      // The request is capped at the bytes left in this file, so one fread never runs into the
      // next entry's header.
      const std::size_t want = static_cast<std::size_t>(std::min(count, left_));
      const std::size_t got = std::fread(out, 1, want, in_);
      // An error sets ferror. Otherwise the file ended early, and the message gives how far it
      // got: size 100, left_ 40, got 10 gives "70 of 100".
      if (got != want) {
        const pack_file& f = files_[entry_];
        const int saved = errno;
        if (std::ferror(in_))
          *error = "cannot read " + shown() + ": " + std::strerror(saved);
        else
          *error = shown() + " shrank while it was packed (" +
                   std::to_string(f.size - left_ + got) + " of " + std::to_string(f.size) +
                   " bytes)";
        return false;
      }
      out += got;
      count -= got;
      left_ -= got;
      if (left_ == 0 && !end_content(error)) return false;
    }
    return true;
  }

 private:
  std::string shown() const {
    return quoted_for_message(files_[entry_].source.u8string());
  }

  // The next entry's name and size (or the terminator) become the bytes to hand
  // out, and its file is opened for the content after them.
  bool next_part(std::string* error) {
    header_.clear();
    header_at_ = 0;
    // started_ keeps the first call on entry 0; each later call advances one entry.
    if (started_) ++entry_;
    started_ = true;
    // After the last file, the two-byte terminator is handed out once. A second request past it
    // means the plan covered more bytes than the files give.
    if (entry_ >= files_.size()) {
      if (terminated_) {
        *error = "the archive was read past its end";
        return false;
      }
      terminated_ = true;
      header_ = {0, 0};
      return true;
    }
    const pack_file& f = files_[entry_];
    for (char16_t unit : f.name) {
      header_.push_back(static_cast<unsigned char>(unit & 0xFF));
      header_.push_back(static_cast<unsigned char>(unit >> 8));
    }
    // Ten zero bytes: two for the name's terminating unit and eight for the size, which
    // store_u64le then fills in.
    header_.insert(header_.end(), 10, 0);
    store_u64le(header_.data() + header_.size() - 8, f.size);
    in_ = open_file(f.source, "rb");
    if (!in_) {
      const int saved = errno;
      *error = "cannot open " + shown() + ": " + std::strerror(saved);
      return false;
    }
    left_ = f.size;
    // An empty file has no content for read to drain, so the growth check and close run at once.
    return f.size > 0 || end_content(error);
  }

  // Reading one byte past the collected size shows whether the file grew. The file is closed in
  // either case.
  bool end_content(std::string* error) {
    unsigned char extra;
    const bool grew = std::fread(&extra, 1, 1, in_) != 0;
    std::fclose(in_);
    in_ = nullptr;
    if (grew) {
      *error = shown() + " grew while it was packed (more than " +
               std::to_string(files_[entry_].size) + " bytes)";
      return false;
    }
    return true;
  }

  const std::vector<pack_file>& files_;
  std::size_t entry_ = 0;
  bool started_ = false;
  bool terminated_ = false;
  std::vector<unsigned char> header_;
  std::size_t header_at_ = 0;
  std::FILE* in_ = nullptr;
  std::uint64_t left_ = 0;
};

// A reusable slot: the calling thread fills `input`, the compressor fills `output`, `output_size`
// and `error`, and `ready` marks completion under the pool's lock.
struct frame_job {
  bool first = false;  // the first name's frame: the smallest window
  std::vector<unsigned char> input;
  std::vector<unsigned char> output;
  std::size_t output_size = 0;
  bool ready = false;
  std::string error;
};

bool set_param(ZSTD_CCtx* cctx, ZSTD_cParameter param, int value, std::string* error) {
  const std::size_t r = ZSTD_CCtx_setParameter(cctx, param, value);
  if (ZSTD_isError(r)) *error = std::string("compression failed: ") + ZSTD_getErrorName(r);
  return !ZSTD_isError(r);
}

// One frame, whole: every parameter from scratch, the content size in its header
// (the library then gives a frame no larger window than its content).
void compress_frame(ZSTD_CCtx* cctx, const pack_options& options, frame_job* job) {
  // Resetting session and parameters leaves no state from an earlier frame in a context, so the
  // output does not depend on which thread compressed which frame.
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  std::string error;
  if (set_param(cctx, ZSTD_c_compressionLevel, options.level, &error) &&
      set_param(cctx, ZSTD_c_windowLog, job->first ? first_name_window_log : options.window_log,
                &error) &&
      set_param(cctx, ZSTD_c_checksumFlag, options.checksum ? 1 : 0, &error) &&
      set_param(cctx, ZSTD_c_contentSizeFlag, 1, &error)) {
    // compressBound is the library's worst case for this input, so compress2 cannot run out of
    // output room.
    job->output.resize(ZSTD_compressBound(job->input.size()));
    const std::size_t r = ZSTD_compress2(cctx, job->output.data(), job->output.size(),
                                         job->input.data(), job->input.size());
    if (ZSTD_isError(r))
      error = std::string("compression failed: ") + ZSTD_getErrorName(r);
    else
      job->output_size = r;
  }
  // An empty error string is how the caller recognises success.
  job->error = error;
}

// Threads that compress the frames handed to them, each with a context of its
// own; with none, frames are compressed as they are handed over.
class compressor_pool {
 public:
  // With zero threads, one context is made for inline use. If it cannot be created, each submitted
  // frame reports that error.
  compressor_pool(const pack_options& options, int threads) : options_(options) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    if (threads == 0) inline_cctx_ = ZSTD_createCCtx();
  }
  // Setting stopping_ under the lock and waking all workers lets each leave its wait. Jobs still
  // queued are dropped and never marked ready.
  ~compressor_pool() {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
    ZSTD_freeCCtx(inline_cctx_);
  }
  compressor_pool(const compressor_pool&) = delete;
  compressor_pool& operator=(const compressor_pool&) = delete;

  void submit(frame_job* job) {
    // ready is cleared before the job is queued, because slots are reused and a stale true would
    // let wait return early.
    job->ready = false;
    if (threads_.empty()) {
      if (inline_cctx_ == nullptr)
        job->error = "cannot create the compression context";
      else
        compress_frame(inline_cctx_, options_, job);
      job->ready = true;
      return;
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      queue_.push_back(job);
    }
    work_.notify_one();
  }

  // ready is written under lock_ by workers, so the predicate check is race-free. Inline jobs are
  // already ready, so the wait returns at once.
  void wait(frame_job* job) {
    std::unique_lock<std::mutex> hold(lock_);
    done_.wait(hold, [job] { return job->ready; });
  }

 private:
  void run() {
    // Each worker owns its context. If creation fails, the failure is reported per job rather than
    // ending the thread.
    ZSTD_CCtx* cctx = ZSTD_createCCtx();
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
      work_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
      // Stopping comes only after every frame was taken, or when writing has
      // failed: what is still queued is not wanted then.
      if (stopping_) break;
      frame_job* job = queue_.front();
      queue_.pop_front();
      // The lock is released while compressing, so other workers and the submitting thread can
      // proceed.
      hold.unlock();
      if (cctx == nullptr)
        job->error = "cannot create the compression context";
      else
        compress_frame(cctx, options_, job);
      hold.lock();
      job->ready = true;
      done_.notify_all();
    }
    hold.unlock();
    ZSTD_freeCCtx(cctx);
  }

  const pack_options& options_;
  std::vector<std::thread> threads_;
  ZSTD_CCtx* inline_cctx_ = nullptr;
  std::mutex lock_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::deque<frame_job*> queue_;
  bool stopping_ = false;
};

// A negative request means one thread per hardware core, and 0 means compressing on the caller. An
// unknown core count falls back to 1.
int thread_count(int requested) {
  if (requested >= 0) return requested;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : static_cast<int>(cores);
}

// 8 bytes of frame header (magic and content length), then one record per frame and the tail.
std::uint64_t index_frame_size(std::uint64_t frames) {
  return 8 + frames * payload_index_record_size + payload_index_tail_size;
}

bool write_bytes(std::FILE* out, const void* data, std::size_t count, std::string* error) {
  if (count == 0 || std::fwrite(data, 1, count, out) == count) return true;
  const int saved = errno;
  *error = std::string("cannot write the payload: ") + std::strerror(saved);
  return false;
}

// The index frame (payload/format.h).
bool write_index(std::FILE* out, const std::vector<planned_frame>& frames,
                 const std::vector<std::uint64_t>& offsets, std::uint64_t archive_size,
                 std::string* error) {
  const std::uint64_t content = frames.size() * payload_index_record_size + payload_index_tail_size;
  std::vector<unsigned char> frame(static_cast<std::size_t>(8 + content));
  store_u32le(frame.data(), payload_index_frame_magic);
  store_u32le(frame.data() + 4, static_cast<std::uint32_t>(content));
  unsigned char* p = frame.data() + 8;
  // Each record holds the frame's offset in the payload, then the planned frame's archive offset,
  // entry and entry offset.
  for (std::size_t i = 0; i < frames.size(); ++i, p += payload_index_record_size) {
    store_u64le(p, offsets[i]);
    store_u64le(p + 8, frames[i].archive_offset);
    store_u64le(p + 16, frames[i].entry);
    store_u64le(p + 24, frames[i].entry_offset);
  }
  store_u64le(p, archive_size);
  std::uint64_t hash = payload_index_checksum_start;
  // The checksum runs over the records and the archive size, xoring each byte into the hash and
  // then multiplying; the hash field itself is left out.
  for (const unsigned char* q = frame.data() + 8; q < p + 8; ++q)
    hash = (hash ^ *q) * payload_index_checksum_prime;
  store_u64le(p + 8, hash);
  store_u32le(p + 16, static_cast<std::uint32_t>(frames.size()));
  std::memcpy(p + 20, payload_index_tag, sizeof payload_index_tag);
  return write_bytes(out, frame.data(), frame.size(), error);
}

}  // namespace

bool write_indexed_frames(std::FILE* out, const std::vector<pack_file>& files,
                          const pack_options& options, indexed_frames_result* result,
                          std::string* error) {
  const std::vector<planned_frame> frames = plan_frames(files, options.frame_size);
  if (frames.size() > payload_index_max_frames) {
    *error = std::to_string(frames.size()) + " frames are more than the launcher's index takes (" +
             std::to_string(payload_index_max_frames) + "); use a larger frame size";
    return false;
  }
  const std::uint64_t archive_size = frames.back().archive_end;
  // file_ends[i] is the archive offset just past entry i: name bytes, 8-byte size, content. A
  // 3-unit name with 100 bytes adds 116.
  std::vector<std::uint64_t> file_ends;
  std::uint64_t end = 0;
  for (const pack_file& f : files) {
    end += 2 * (f.name.size() + 1) + 8 + f.size;
    file_ends.push_back(end);
  }

  const int threads = thread_count(options.threads);
  result->threads_used = threads;
  // Two frames in the making per thread: one compressed while the next waits.
  const std::size_t in_flight = threads == 0 ? 1 : 2 * static_cast<std::size_t>(threads);
  std::vector<std::unique_ptr<frame_job>> jobs(in_flight);
  for (auto& job : jobs) job.reset(new frame_job);
  archive_reader reader(files);
  sha256_state hash;
  sha256_init(&hash);
  std::vector<std::uint64_t> offsets;
  // Offsets count from the start of the resource, which already holds the magic.
  std::uint64_t written = payload_magic_size;  // resource bytes so far
  // Bytes that must still follow the frames, so the room check fails as soon as the rest can no
  // longer fit.
  const std::uint64_t tail =
      index_frame_size(frames.size()) + payload_fingerprint_frame_size + payload_trailer_size;

  // The pool is declared after the jobs, so on any early return its destructor joins the workers
  // before the job slots are freed.
  compressor_pool pool(options, threads);
  std::size_t filled = 0;
  for (std::size_t next = 0; next < frames.size();) {
    // Reading runs ahead while fewer than in_flight frames are outstanding. Slot filled %
    // in_flight is reused only after the frame that last held it has been written.
    if (filled < frames.size() && filled - next < in_flight) {
      frame_job* job = jobs[filled % in_flight].get();
      const planned_frame& f = frames[filled];
      job->first = filled == 0;
      job->input.resize(static_cast<std::size_t>(f.archive_end - f.archive_offset));
      if (!reader.read(job->input.data(), job->input.size(), error)) return false;
      // The fingerprint is taken over the uncompressed archive bytes in archive order.
      sha256_update(&hash, job->input.data(), job->input.size());
      pool.submit(job);
      ++filled;
      continue;
    }
    frame_job* job = jobs[next % in_flight].get();
    // Frames are written strictly in plan order, whatever order the threads finish in.
    pool.wait(job);
    if (!job->error.empty()) {
      *error = job->error;
      return false;
    }
    offsets.push_back(written);
    if (!write_bytes(out, job->output.data(), job->output_size, error)) return false;
    written += job->output_size;
    const std::uint64_t done = frames[next].archive_end;
    if (options.progress) {
      // Entries completed so far: with ends {116, 300} and done 200, upper_bound gives 1.
      const std::uint64_t files_done = static_cast<std::uint64_t>(
          std::upper_bound(file_ends.begin(), file_ends.end(), done) - file_ends.begin());
      options.progress(files_done, done);
    }
    if (options.room != 0 && written + tail > options.room) {
      *error = image_limit_message(written + tail, done, archive_size);
      return false;
    }
    ++next;
  }
  if (!write_index(out, frames, offsets, archive_size, error)) return false;
  sha256_final(&hash, result->fingerprint);
  result->frames = frames.size();
  // frame_bytes excludes the magic, which was written before this call.
  result->frame_bytes = written + index_frame_size(frames.size()) - payload_magic_size;
  return true;
}
