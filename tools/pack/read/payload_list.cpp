// Payload checker. It mirrors the launcher's reader on purpose: one
// ZSTD_decompressStream call at a time over the whole remaining input, a
// 128 KiB output window, frames taken one after another, nothing read after
// the terminator, so that what passes here also passes there.
#include "tools/pack/read/payload_list.h"

#include "tools/pack/read/payload_tail.h"
#include "tools/pack/write/entry_name.h"
#include "tools/pack/write/file_io.h"
#include "tools/pack/write/sha256.h"

// Frame header parsing (ZSTD_getFrameHeader) is in the library's
// "static linking only" section; both build trees build the same release.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#include <zstd_errors.h>

#include <cerrno>
#include <cstring>
#include <set>

namespace {

// Each read of the payload fills at most this many bytes of `in_buffer`; a refill happens only
// once the decoder has used everything buffered.
constexpr std::size_t input_chunk = 1 << 20;

// The walk's states follow the archive layout: a name of UTF-16LE units ended by a zero unit, an
// 8-byte little-endian size, then that many content bytes. A zero unit with no name before it is
// the terminator.
enum class archive_state { name, size, content, done };

// Walk state kept across calls, so a name, size field or content may be split across any number of
// decoded windows and frames.
struct archive_walk {
  archive_state state = archive_state::name;
  std::uint64_t offset = 0;  // archive bytes consumed
  std::u16string name;
  bool odd = false;  // first byte of a name unit is held in `low`
  unsigned char low = 0;
  unsigned char size_bytes[8];
  int size_fill = 0;
  std::uint64_t content_left = 0;
};

// `index` is the 1-based number of the entry not yet listed. In the size and content states that
// entry has already been pushed, so `index - 1` names it.
std::string where_in_archive(const archive_walk& walk, const payload_listing& listing) {
  const std::size_t index = listing.entries.size() + 1;
  switch (walk.state) {
    case archive_state::name:
      // Nothing of the next name has been read yet, not even its first byte.
      if (walk.name.empty() && !walk.odd)
        return "at archive offset " + std::to_string(walk.offset) + ", where the name of entry " +
               std::to_string(index) + " or the terminator should begin";
      return "at archive offset " + std::to_string(walk.offset) + ", inside the name of entry " +
             std::to_string(index) + " (" + std::to_string(walk.name.size()) + " units so far)";
    case archive_state::size:
      return "at archive offset " + std::to_string(walk.offset) + ", inside the size of entry " +
             std::to_string(index - 1) + " " +
             quoted_for_message(entry_name_to_utf8(listing.entries.back().name));
    // For example, an entry of 500 bytes with 200 still to come reads "300 of 500 bytes".
    case archive_state::content: {
      const listed_entry& e = listing.entries.back();
      return "at archive offset " + std::to_string(walk.offset) + ", inside the content of entry " +
             std::to_string(index - 1) + " " + quoted_for_message(entry_name_to_utf8(e.name)) +
             " (" + std::to_string(e.size - walk.content_left) + " of " + std::to_string(e.size) +
             " bytes)";
    }
    case archive_state::done:
      break;
  }
  return "after the terminator";
}

// Feeds decoded bytes through the archive layout. False with `error` for a
// fault of the archive itself (as opposed to the compressed stream), or when
// the sink refuses.
bool walk_archive(archive_walk* walk, const unsigned char* p, std::size_t n,
                  payload_listing* listing, archive_sink* sink, std::string* error) {
  // Consumes every byte handed in. It returns false only on an overlong name or a refusing sink,
  // never for bytes after the terminator.
  while (n > 0) {
    switch (walk->state) {
      case archive_state::name: {
        // A unit's first byte is its low byte. It waits in `low` because the high byte may only
        // arrive in the next window.
        if (!walk->odd) {
          walk->low = *p++;
          --n;
          walk->odd = true;
          ++walk->offset;
          continue;
        }
        const char16_t unit = static_cast<char16_t>(walk->low | (*p << 8));
        ++p;
        --n;
        ++walk->offset;
        walk->odd = false;
        // A zero unit on an empty name is the terminator. `archive_bytes` then counts everything
        // up to and including it.
        if (unit == 0 && walk->name.empty()) {
          walk->state = archive_state::done;
          listing->archive_bytes = walk->offset;
          break;
        }
        if (unit == 0) {
          listed_entry entry;
          entry.name = walk->name;
          // The name started 2 bytes per unit plus 2 for the zero unit earlier. For example, "ab"
          // ends 6 bytes after its start.
          entry.archive_offset = walk->offset - 2 * (walk->name.size() + 1);
          listing->entries.push_back(entry);
          walk->name.clear();
          walk->state = archive_state::size;
          walk->size_fill = 0;
          break;
        }
        // The limit is checked before the push, so a name of exactly `entry_name_max_units` units
        // passes and one more unit fails.
        if (walk->name.size() == entry_name_max_units) {
          *error = "entry " + std::to_string(listing->entries.size() + 1) +
                   " has a name longer than " + std::to_string(entry_name_max_units) +
                   " units (it begins " +
                   quoted_for_message(entry_name_to_utf8(walk->name.substr(0, 40))) +
                   "); the launcher stops on it";
          return false;
        }
        walk->name.push_back(unit);
        break;
      }
      case archive_state::size:
        // Size bytes are collected one at a time because the 8-byte field may straddle windows.
        walk->size_bytes[walk->size_fill++] = *p++;
        --n;
        ++walk->offset;
        if (walk->size_fill == 8) {
          listing->entries.back().size = load_u64le(walk->size_bytes);
          walk->content_left = listing->entries.back().size;
          // An empty entry goes straight back to reading names. Its sink still gets `begin_entry`
          // and `end_entry`, with no `content` call between them.
          walk->state = walk->content_left ? archive_state::content : archive_state::name;
          if (sink && !sink->begin_entry(listing->entries.back(), error)) return false;
          if (sink && walk->content_left == 0 && !sink->end_entry(error)) return false;
        }
        break;
      case archive_state::content: {
        // This takes no more than the entry still needs, so the next entry's name is left in `p`
        // for the next pass of the loop.
        const std::size_t take =
            walk->content_left < n ? static_cast<std::size_t>(walk->content_left) : n;
        if (sink && !sink->content(p, take, error)) return false;
        p += take;
        n -= take;
        walk->offset += take;
        walk->content_left -= take;
        if (walk->content_left == 0) {
          walk->state = archive_state::name;
          if (sink && !sink->end_entry(error)) return false;
        }
        break;
      }
      case archive_state::done:
        // Bytes after the terminator are only counted, never parsed. The caller relies on this
        // growth to keep them out of the archive hash.
        listing->after_terminator += n;
        n = 0;
        break;
    }
  }
  return true;
}

// Where the walk stands, as a frame index records a frame's beginning: the
// entry, and the offset into its name, size field and content.
void walk_position(const archive_walk& walk, const payload_listing& listing, listed_frame* frame) {
  // For example, an entry whose name began at archive offset 100 with 3 units, and whose size
  // field has 2 bytes read, is at offset 110. Its `entry_offset` is 10: 8 name bytes plus 2 size
  // bytes.
  frame->archive_offset = walk.offset;
  const std::uint64_t named = listing.entries.size();
  switch (walk.state) {
    // Between entries, `entry` is the 0-based index of the entry being named. The offset counts 2
    // bytes per name unit, plus 1 for a pending low byte.
    case archive_state::name:
    case archive_state::done:
      frame->entry = named;
      frame->entry_offset = 2 * walk.name.size() + (walk.odd ? 1 : 0);
      return;
    case archive_state::size:
    case archive_state::content: {
      const listed_entry& e = listing.entries.back();
      frame->entry = named - 1;
      frame->entry_offset = walk.offset - e.archive_offset;
      return;
    }
  }
}

// Units are used only for exact multiples. For example, 3072 gives "3 KiB" and 1536 gives "1536
// bytes".
std::string size_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
    return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

// Reads and records the header of the frame at `offset`; refuses what the
// launcher's decoder refuses, with the reason spelled out rather than the
// library's shorter words.
bool read_frame_header(const byte_source& source, std::uint64_t base, std::uint64_t offset,
                       std::uint64_t left, payload_listing* listing, std::string* error) {
  unsigned char header[ZSTD_FRAMEHEADERSIZE_MAX];
  // Near the payload's end fewer header bytes are read. A positive result from
  // `ZSTD_getFrameHeader` then means the header itself is cut short.
  const std::size_t have = left < sizeof header ? static_cast<std::size_t>(left) : sizeof header;
  const std::string frame = "frame " + std::to_string(listing->frames.size() + 1) + " at offset " +
                            std::to_string(offset);
  if (!source_read(source, base + offset, header, have)) {
    *error = "cannot read " + frame;
    return false;
  }
  ZSTD_frameHeader fh;
  const std::size_t r = ZSTD_getFrameHeader(&fh, header, have);
  if (ZSTD_isError(r)) {
    *error = frame + ": not a Zstandard frame (" + ZSTD_getErrorName(r) + ")";
    return false;
  }
  if (r != 0) {
    *error = frame + ": the payload ends inside the frame header";
    return false;
  }
  // The frame is recorded before the window and dictionary checks, so a refused frame still
  // appears in `listing->frames`.
  listed_frame f;
  f.offset = offset;
  f.skippable = fh.frameType == ZSTD_skippableFrame;
  f.window = f.skippable ? 0 : fh.windowSize;
  f.checksum = fh.checksumFlag != 0;
  listing->frames.push_back(f);
  // Skippable frames carry no window or dictionary, so they pass without further checks.
  if (f.skippable) return true;
  if (fh.windowSize > (1ull << payload_window_log_max)) {
    *error = frame + " asks for a window of " + size_text(fh.windowSize) +
             "; the launcher decodes at most 128 MiB";
    return false;
  }
  if (fh.dictID != 0) {
    *error = frame + " needs dictionary " + std::to_string(fh.dictID) +
             "; the launcher loads no dictionary";
    return false;
  }
  return true;
}

// Each name must survive a round trip through UTF-8 and the name parser unchanged. A name the
// parser accepts but rewrites also counts as a fault. Duplicates are found on case-folded keys,
// and entry numbers in warnings are 1-based.
void warn_about_names(payload_listing* listing) {
  std::set<std::u16string> keys;
  std::size_t index = 0;
  for (const listed_entry& e : listing->entries) {
    ++index;
    std::u16string checked;
    std::string why;
    if (!entry_name_from_text(entry_name_to_utf8(e.name), "\\", &checked, &why) ||
        checked != e.name) {
      // An empty reason is filled with the UTF-16 explanation.
      if (why.empty())
        why = "name " + quoted_for_message(entry_name_to_utf8(e.name)) + " is not valid UTF-16";
      listing->warnings.push_back("entry " + std::to_string(index) + ": " + why);
    }
    if (!keys.insert(entry_name_fold_key(e.name)).second)
      listing->warnings.push_back("entry " + std::to_string(index) + ": " +
                                  quoted_for_message(entry_name_to_utf8(e.name)) +
                                  " repeats an earlier name (ignoring case); it overwrites "
                                  "that file on Windows");
  }
}

}  // namespace

bool list_payload_bytes(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                        payload_listing* listing, std::string* error, archive_sink* sink) {
  listing->resource_offset = offset;
  listing->resource_size = size;
  unsigned char magic[payload_magic_size];
  if (size < payload_magic_size || !source_read(source, offset, magic, payload_magic_size) ||
      std::memcmp(magic, payload_magic, payload_magic_size) != 0) {
    *error = "no payload header: the payload must begin with the bytes \"" +
             std::string(payload_magic, payload_magic_size) + "\"";
    return false;
  }

  // Every failure inside the decode loop breaks out to the `ZSTD_freeDStream` below, so the stream
  // is freed on all paths.
  ZSTD_DStream* stream = ZSTD_createDStream();
  if (!stream) {
    *error = "cannot create the decompression stream";
    return false;
  }
  // This matches the limit `read_frame_header` applies, so the decoder refuses the same windows
  // the header check reports.
  ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, payload_window_log_max);
  std::vector<unsigned char> in_buffer(input_chunk);
  std::vector<unsigned char> window(payload_window_size);
  std::uint64_t in_start = 0;  // resource offset of in_buffer[0]
  std::size_t in_fill = 0;
  // All positions here are relative to the resource's first byte. `offset` is added only when
  // reading `source`.
  std::uint64_t pos = 3;  // next resource byte the decoder has not consumed
  bool frame_open = false;
  std::string frame_begins;  // where in the archive the open frame's content begins
  archive_walk walk;
  bool ok = true;
  // This turns false when decoding breaks past the terminator. `pos` is then not a frame boundary,
  // so the tail checks are skipped.
  bool trailer_known = true;
  sha256_state archive_hash;
  sha256_init(&archive_hash);

  while (ok) {
    if (!frame_open) {
      // Once the terminator is reached and its frame has ended, no further frame is opened. `pos`
      // is then the end of the archive's frames.
      if (walk.state == archive_state::done) break;
      if (pos == size || !begins_frame(source, offset + pos, size - pos)) {
        *error = std::string(listing->frames.empty() ? "no Zstandard frame follows the header"
                                                     : "the frames end") +
                 " at offset " + std::to_string(pos) + " before the archive's terminator, " +
                 where_in_archive(walk, *listing);
        ok = false;
        break;
      }
      if (!read_frame_header(source, offset, pos, size - pos, listing, error)) {
        ok = false;
        break;
      }
      frame_open = true;
      frame_begins = where_in_archive(walk, *listing);
      walk_position(walk, *listing, &listing->frames.back());
    }
    // Once the input is used up (`pos == size`), no read happens. The decoder is then given empty
    // input so it can still flush output it holds.
    if (pos >= in_start + in_fill && pos < size) {
      const std::uint64_t left = size - pos;
      in_fill = left < in_buffer.size() ? static_cast<std::size_t>(left) : in_buffer.size();
      in_start = pos;
      if (!source_read(source, offset + pos, in_buffer.data(), in_fill)) {
        *error = "cannot read the payload at offset " + std::to_string(pos);
        ok = false;
        break;
      }
    }
    const std::size_t skip = static_cast<std::size_t>(pos - in_start);
    // `in.pos` comes back as the number of bytes consumed, which advances `pos`.
    ZSTD_inBuffer in = {in_buffer.data() + skip, pos < size ? in_fill - skip : 0, 0};
    // Every call writes into the start of the same window, and the walk takes that output in full
    // before the next call overwrites it.
    ZSTD_outBuffer out = {window.data(), window.size(), 0};
    const std::size_t r = ZSTD_decompressStream(stream, &out, &in);
    pos += in.pos;
    // How far the frame has been read; set to its whole size when it ends.
    listing->frames.back().size = pos - listing->frames.back().offset;
    // A full output window can mean more output is pending without further input, so a call that
    // fills it is not yet treated as cut short.
    if (walk.state == archive_state::done &&
        (ZSTD_isError(r) || (r != 0 && pos == size && out.pos < out.size))) {
      // The launcher stops at the terminator and never asks for these
      // bytes, so a fault past it costs nothing there.
      listing->warnings.push_back(
          "frame " + std::to_string(listing->frames.size()) + " is broken after the terminator (" +
          (ZSTD_isError(r) ? std::string(ZSTD_getErrorName(r)) : std::string("cut short")) +
          "); the launcher never reads that far");
      // `ok` stays true here, so the listing succeeds. The fault is only a warning.
      trailer_known = false;
      break;
    }
    if (ZSTD_isError(r) && ZSTD_getErrorCode(r) == ZSTD_error_checksum_wrong) {
      // The checksum is checked only at the frame's end, so the damage can be
      // anywhere in the frame, also in bytes already decoded and walked. (How
      // much input the decoder reports as used at that point varies.)
      *error = "frame " + std::to_string(listing->frames.size()) + " (from offset " +
               std::to_string(listing->frames.back().offset) +
               ") does not match its checksum: bytes somewhere in the frame are damaged; its "
               "content begins " +
               frame_begins;
      ok = false;
      break;
    }
    if (ZSTD_isError(r)) {
      *error = "frame " + std::to_string(listing->frames.size()) + " does not decode near offset " +
               std::to_string(pos) + ", " + where_in_archive(walk, *listing) + ": " +
               ZSTD_getErrorName(r);
      ok = false;
      break;
    }
    // The walk raises `after_terminator` by whatever this window holds past the terminator. Those
    // bytes sit at the window's end, so subtracting them hashes only the archive. For example, if
    // the terminator ends at byte 60 of 100 output bytes, 60 are hashed.
    const std::uint64_t beyond = listing->after_terminator;
    if (!walk_archive(&walk, window.data(), out.pos, listing, sink, error)) {
      ok = false;
      break;
    }
    sha256_update(&archive_hash, window.data(),
                  out.pos - static_cast<std::size_t>(listing->after_terminator - beyond));
    // `r == 0` means the frame ended. The next iteration then expects a new frame header at `pos`
    // unless the archive is done.
    if (r == 0) {
      listing->frames.back().complete = true;
      frame_open = false;
    } else if (pos == size && out.pos < out.size) {
      *error = "the payload ends inside frame " + std::to_string(listing->frames.size()) +
               " (cut short at offset " + std::to_string(pos) + "), " +
               where_in_archive(walk, *listing);
      ok = false;
    }
  }
  ZSTD_freeDStream(stream);
  if (!ok) return false;

  // A terminator with no entry before it decodes cleanly but is still refused.
  if (listing->entries.empty()) {
    *error = "the archive holds no entries: the launcher has no main library to load";
    return false;
  }
  if (listing->after_terminator > 0)
    listing->warnings.push_back(
        std::to_string(listing->after_terminator) +
        " archive bytes follow the terminator; the launcher never reads them");
  warn_about_names(listing);
  if (trailer_known) {
    unsigned char digest[payload_fingerprint_size];
    sha256_final(&archive_hash, digest);
    // The order follows the layout: the frame index, then the fingerprint frame, then the trailer.
    // Each step returns where the next part begins, or its input unchanged when its part is
    // absent.
    pos = take_index(source, offset, size, pos, listing);
    pos = take_fingerprint(source, offset, size, pos, digest, listing);
    check_trailer(source, offset, size, pos, listing);
  }
  return true;
}

bool list_payload_file(const std::filesystem::path& path, payload_listing* listing,
                       std::string* error) {
  std::FILE* file = open_file(path, "rb");
  if (!file) {
    // `errno` is saved right away, before any later call can overwrite it.
    const int saved = errno;
    *error = std::string("cannot open: ") + std::strerror(saved);
    return false;
  }
  byte_source source;
  source.file = file;
  bool ok = file_size_of(file, &source.size);
  if (!ok) *error = "cannot read the file size";
  std::uint64_t offset = 0;
  std::uint64_t size = source.size;
  unsigned char mz[2];
  // A file starting with "MZ" is looked up as a PE image. Any other file, or one whose first two
  // bytes cannot be read, is checked whole as a raw payload.
  if (ok && source_read(source, 0, mz, 2) && mz[0] == 'M' && mz[1] == 'Z') {
    pe_resource_location location;
    ok = pe_find_resource(source, payload_resource_type, payload_resource_id, &location, error);
    if (ok) {
      listing->in_image = true;
      offset = location.file_offset;
      size = location.size;
      if (location.language_count > 1)
        listing->warnings.push_back("resource 27 exists in " +
                                    std::to_string(location.language_count) +
                                    " languages; checked the first");
    }
  }
  // `fclose` runs after both the success and the failure paths.
  ok = ok && list_payload_bytes(source, offset, size, listing, error);
  std::fclose(file);
  return ok;
}
