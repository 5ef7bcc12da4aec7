// The payload writer: the magic, the frames (indexed, frame_writer.h, or one
// streamed over libzstd's ZSTD_compressStream2), the fingerprint frame and the
// trailer.
#include "tools/pack/write/payload_writer.h"

#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"
#include "tools/pack/write/frame_writer.h"
#include "tools/pack/write/sha256.h"

#include "payload/frames/frame_plan.h"

// ZSTD_getFrameProgression, for the progress report, is in the library's
// "static linking only" section; both build trees build the same release.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t read_chunk = 1 << 20;

struct frame_sink {
  ZSTD_CCtx* cctx;
  std::FILE* out;
  std::vector<unsigned char> buffer;
  std::uint64_t written;
  sha256_state archive_hash;  // every archive byte, in order: the fingerprint
  const pack_options* options;
  // For the progress report: archive bytes compressed in earlier frames, and
  // where each file's content ends in the archive.
  std::uint64_t earlier_frames;
  std::vector<std::uint64_t> file_ends;
};

// Reports how far the compressor has got. With worker threads the input is
// taken at once and compressed later, so what counts is what the compressor
// has consumed, not what was read.
void report_progress(const frame_sink& sink) {
  if (!sink.options->progress) return;
  const ZSTD_frameProgression now = ZSTD_getFrameProgression(sink.cctx);
  const std::uint64_t done = sink.earlier_frames + now.consumed;
  const std::uint64_t files = static_cast<std::uint64_t>(
      std::upper_bound(sink.file_ends.begin(), sink.file_ends.end(), done) -
      sink.file_ends.begin());
  sink.options->progress(files, done);
}

bool write_bytes(std::FILE* out, const void* data, std::size_t count, std::string* error) {
  if (count == 0) return true;
  if (std::fwrite(data, 1, count, out) != count) {
    const int saved = errno;
    *error = std::string("cannot write the payload: ") + std::strerror(saved);
    return false;
  }
  return true;
}

// Feeds `count` bytes to the current frame; with ZSTD_e_end also closes the
// frame. In worker mode one call may take only part of the input, hence the
// loop until the input is used up (or, at the end, until nothing is left to
// flush).
bool sink_push(frame_sink* sink, const void* data, std::size_t count, ZSTD_EndDirective mode,
               std::string* error) {
  sha256_update(&sink->archive_hash, data, count);
  ZSTD_inBuffer in = {data, count, 0};
  for (;;) {
    ZSTD_outBuffer out = {sink->buffer.data(), sink->buffer.size(), 0};
    const std::size_t rest = ZSTD_compressStream2(sink->cctx, &out, &in, mode);
    if (ZSTD_isError(rest)) {
      *error = std::string("compression failed: ") + ZSTD_getErrorName(rest);
      return false;
    }
    if (!write_bytes(sink->out, sink->buffer.data(), out.pos, error)) return false;
    sink->written += out.pos;
    report_progress(*sink);
    const std::uint64_t tail = payload_fingerprint_frame_size + payload_trailer_size;
    if (sink->options->room != 0 &&
        payload_magic_size + sink->written + tail > sink->options->room) {
      const ZSTD_frameProgression now = ZSTD_getFrameProgression(sink->cctx);
      *error = image_limit_message(payload_magic_size + sink->written + tail, now.consumed,
                                   (sink->file_ends.empty() ? 0 : sink->file_ends.back()) + 2);
      return false;
    }
    if (mode == ZSTD_e_end ? rest == 0 : in.pos == in.size) return true;
  }
}

bool set_param(ZSTD_CCtx* cctx, ZSTD_cParameter param, int value, const char* what,
               std::string* error) {
  const std::size_t r = ZSTD_CCtx_setParameter(cctx, param, value);
  if (ZSTD_isError(r)) {
    *error = std::string("cannot set ") + what + " " + std::to_string(value) + ": " +
             ZSTD_getErrorName(r);
    return false;
  }
  return true;
}

// Every parameter is set from scratch for each frame, so the bytes depend
// only on the options and the library version, never on what came before.
bool start_frame(ZSTD_CCtx* cctx, int level, int window_log, bool checksum, int workers,
                 std::string* error) {
  ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
  return set_param(cctx, ZSTD_c_compressionLevel, level, "level", error) &&
         set_param(cctx, ZSTD_c_windowLog, window_log, "window log", error) &&
         set_param(cctx, ZSTD_c_checksumFlag, checksum ? 1 : 0, "checksum flag", error) &&
         set_param(cctx, ZSTD_c_contentSizeFlag, 0, "content size flag", error) &&
         set_param(cctx, ZSTD_c_nbWorkers, workers, "worker count", error);
}

// The library answers a worker count above 0 with an error when it was built
// without thread support; then everything runs on the calling thread.
int usable_workers(ZSTD_CCtx* cctx, int requested) {
  if (requested < 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    requested = cores == 0 ? 1 : static_cast<int>(cores);
  }
  if (requested == 0) return 0;
  const ZSTD_bounds bounds = ZSTD_cParam_getBounds(ZSTD_c_nbWorkers);
  if (ZSTD_isError(bounds.error) || bounds.upperBound < 1) return 0;
  if (requested > bounds.upperBound) requested = bounds.upperBound;
  if (ZSTD_isError(ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, requested))) return 0;
  return requested;
}

void name_units(const std::u16string& name, std::vector<unsigned char>* bytes) {
  bytes->clear();
  for (char16_t unit : name) {
    bytes->push_back(static_cast<unsigned char>(unit & 0xFF));
    bytes->push_back(static_cast<unsigned char>(unit >> 8));
  }
  bytes->push_back(0);
  bytes->push_back(0);
}

bool push_size(frame_sink* sink, std::uint64_t size, std::string* error) {
  unsigned char field[8];
  store_u64le(field, size);
  return sink_push(sink, field, sizeof field, ZSTD_e_continue, error);
}

// Copies one file into the frame. The size went into the archive before the
// content, so a file that changed size since it was collected would make the
// archive lie about its length: that is refused, not patched up.
bool push_content(frame_sink* sink, const pack_file& file, std::vector<unsigned char>* chunk,
                  std::string* error) {
  const std::string shown = quoted_for_message(file.source.u8string());
  std::FILE* in = open_file(file.source, "rb");
  if (!in) {
    const int saved = errno;
    *error = "cannot open " + shown + ": " + std::strerror(saved);
    return false;
  }
  std::uint64_t left = file.size;
  bool ok = true;
  while (ok && left > 0) {
    const std::size_t want = left < chunk->size() ? static_cast<std::size_t>(left) : chunk->size();
    const std::size_t got = std::fread(chunk->data(), 1, want, in);
    if (got != want) {
      const int saved = errno;
      if (std::ferror(in))
        *error = "cannot read " + shown + ": " + std::strerror(saved);
      else
        *error = shown + " shrank while it was packed (" + std::to_string(file.size - left + got) +
                 " of " + std::to_string(file.size) + " bytes)";
      ok = false;
      break;
    }
    ok = sink_push(sink, chunk->data(), got, ZSTD_e_continue, error);
    left -= got;
  }
  if (ok) {
    unsigned char extra;
    if (std::fread(&extra, 1, 1, in) != 0) {
      *error =
          shown + " grew while it was packed (more than " + std::to_string(file.size) + " bytes)";
      ok = false;
    }
  }
  std::fclose(in);
  return ok;
}

// The skippable frame that carries the fingerprint; it ends where the trailer
// begins (see payload/format.h).
bool write_fingerprint_frame(std::FILE* out, const unsigned char* fingerprint, std::string* error) {
  unsigned char frame[payload_fingerprint_frame_size];
  store_u32le(frame, payload_fingerprint_frame_magic);
  store_u32le(frame + 4, payload_fingerprint_content_size);
  std::memcpy(frame + 8, payload_fingerprint_tag, sizeof payload_fingerprint_tag);
  std::memcpy(frame + 8 + sizeof payload_fingerprint_tag, fingerprint, payload_fingerprint_size);
  return write_bytes(out, frame, sizeof frame, error);
}

// The whole archive in one frame, streamed through the compressor.
bool write_single_frame(std::FILE* out, const std::vector<pack_file>& files,
                        const pack_options& options, pack_stats* stats, std::string* error) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  if (!cctx) {
    *error = "cannot create the compression context";
    return false;
  }
  frame_sink sink = {cctx, out, std::vector<unsigned char>(ZSTD_CStreamOutSize()), 0, {}, &options,
                     0,    {}};
  sha256_init(&sink.archive_hash);
  std::uint64_t end = 0;
  for (const pack_file& f : files) {
    end += 2 * (f.name.size() + 1) + 8 + f.size;
    sink.file_ends.push_back(end);
  }
  std::vector<unsigned char> chunk(read_chunk);
  std::vector<unsigned char> name_bytes;
  const int workers = usable_workers(cctx, options.threads);
  stats->threads_used = workers;
  // The first call with ZSTD_e_continue fixes the window to the one asked for; a
  // first call with ZSTD_e_end would let the library shrink it to the input size.
  bool ok = start_frame(cctx, options.level, options.window_log, options.checksum, workers, error);
  for (std::size_t i = 0; ok && i < files.size(); ++i) {
    name_units(files[i].name, &name_bytes);
    ok = sink_push(&sink, name_bytes.data(), name_bytes.size(), ZSTD_e_continue, error) &&
         push_size(&sink, files[i].size, error) && push_content(&sink, files[i], &chunk, error);
  }
  const unsigned char terminator[2] = {0, 0};
  ok = ok && sink_push(&sink, terminator, sizeof terminator, ZSTD_e_end, error);
  ZSTD_freeCCtx(cctx);
  if (!ok) return false;
  sha256_final(&sink.archive_hash, stats->fingerprint);
  stats->frame_bytes = sink.written;
  stats->frames = 1;
  return true;
}

}  // namespace

std::uint64_t archive_size(const std::vector<pack_file>& files) {
  std::uint64_t size = 2;  // the terminator
  for (const pack_file& f : files) size += 2 * (f.name.size() + 1) + 8 + f.size;
  return size;
}

bool write_payload(std::FILE* out, const std::vector<pack_file>& files, const pack_options& options,
                   pack_stats* stats, std::string* error) {
  if (!check_pack_options(options, error)) return false;
  if (files.empty()) {
    *error = "nothing to pack: the main library must be the first file";
    return false;
  }
  *stats = pack_stats();
  if (!write_bytes(out, payload_magic, payload_magic_size, error)) return false;
  if (options.single_frame) {
    if (!write_single_frame(out, files, options, stats, error)) return false;
  } else {
    indexed_frames_result frames;
    if (!write_indexed_frames(out, files, options, &frames, error)) return false;
    stats->frame_bytes = frames.frame_bytes;
    stats->frames = frames.frames;
    stats->threads_used = frames.threads_used;
    std::memcpy(stats->fingerprint, frames.fingerprint, payload_fingerprint_size);
  }
  if (!write_fingerprint_frame(out, stats->fingerprint, error)) return false;
  stats->frame_bytes += payload_fingerprint_frame_size;
  // Trailer: two zero bytes and the count of everything before the count
  // itself. The launcher does not read it; other tools may.
  unsigned char trailer[10] = {0, 0};
  store_u64le(trailer + 2, payload_magic_size + stats->frame_bytes + 2);
  if (!write_bytes(out, trailer, sizeof trailer, error)) return false;
  stats->files = files.size();
  stats->archive_bytes = archive_size(files);
  for (const pack_file& f : files) stats->content_bytes += f.size;
  stats->output_bytes = payload_magic_size + stats->frame_bytes + payload_trailer_size;
  return true;
}

bool pack_payload_file(const fs::path& out, const std::vector<pack_file>& files,
                       const pack_options& options, pack_stats* stats, std::string* error) {
  return write_through_temporary(
      out,
      [&](std::FILE* file, std::string* why) {
        return write_payload(file, files, options, stats, why);
      },
      error);
}
