// The payload's tail; see payload_tail.h.
#include "tools/pack/read/payload_tail.h"

#include "tools/pack/write/file_io.h"

#include "payload/frames/frame_index.h"

#include <zstd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Why the frame index, read from the payload's end as the launcher reads it,
// does not describe the frames as decoded; empty when it does.
std::string index_disagreement(const frame_index& index, const payload_listing& listing,
                               std::uint64_t frames_end) {
  // The index describes only the Zstandard frames. Skippable frames found among the archive's
  // frames are left out, so positions line up.
  std::vector<const listed_frame*> frames;
  for (const listed_frame& f : listing.frames)
    if (!f.skippable) frames.push_back(&f);
  // The checks run in a fixed order, and the first disagreement found is the reason returned.
  if (index.frames_end != frames_end) return "it does not follow the archive's last frame";
  if (index.count != frames.size())
    return "it names " + std::to_string(index.count) + " frames; the archive has " +
           std::to_string(frames.size());
  if (index.archive_size != listing.archive_bytes)
    return "it gives the archive " + std::to_string(index.archive_size) + " bytes; it has " +
           std::to_string(listing.archive_bytes);
  // The count was checked equal above, so `frames[i]` is always in range.
  for (std::uint64_t i = 0; i < index.count; ++i) {
    indexed_frame said;
    frame_index_get(&index, i, &said);
    const listed_frame& f = *frames[static_cast<std::size_t>(i)];
    // Entries are shown 1-based in the message, while both sides store them 0-based.
    if (said.offset != f.offset || said.archive_offset != f.archive_offset ||
        said.entry != f.entry || said.entry_offset != f.entry_offset)
      return "frame " + std::to_string(i + 1) + " begins at offset " + std::to_string(f.offset) +
             ", archive offset " + std::to_string(f.archive_offset) + ", entry " +
             std::to_string(f.entry + 1) + " at " + std::to_string(f.entry_offset) +
             "; the index says offset " + std::to_string(said.offset) + ", archive offset " +
             std::to_string(said.archive_offset) + ", entry " + std::to_string(said.entry + 1) +
             " at " + std::to_string(said.entry_offset);
  }
  return "";
}

}  // namespace

bool begins_frame(const byte_source& source, std::uint64_t at, std::uint64_t left) {
  unsigned char magic[4];
  if (left < 4 || !source_read(source, at, magic, 4)) return false;
  const std::uint32_t m = load_u32le(magic);
  // Skippable frames use a range of magic numbers that differ only in the bits the mask clears.
  return m == ZSTD_MAGICNUMBER || (m & ZSTD_MAGIC_SKIPPABLE_MASK) == ZSTD_MAGIC_SKIPPABLE_START;
}

// The fingerprint frame right after the archive's frames, when it is there:
// taken into the listing, its bytes then count as frames. A fingerprint that
// does not match the archive is only a warning: the launcher does not decode
// the archive to check it, it names its cache folder with it.
std::uint64_t take_fingerprint(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                               std::uint64_t frames_end, const unsigned char* archive_digest,
                               payload_listing* listing) {
  // There must be room for the whole frame and the trailer after it. Otherwise the frame counts as
  // absent, with no warning.
  if (size - frames_end < payload_fingerprint_frame_size + payload_trailer_size) return frames_end;
  unsigned char frame[payload_fingerprint_frame_size];
  if (!source_read(source, offset + frames_end, frame, sizeof frame)) return frames_end;
  // The layout is a 4-byte magic, a 4-byte content size and the tag, then the digest.
  if (load_u32le(frame) != payload_fingerprint_frame_magic ||
      load_u32le(frame + 4) != payload_fingerprint_content_size ||
      std::memcmp(frame + 8, payload_fingerprint_tag, sizeof payload_fingerprint_tag) != 0)
    return frames_end;
  listed_frame f;
  f.offset = frames_end;
  f.size = sizeof frame;
  f.skippable = true;
  f.fingerprint = true;
  f.complete = true;
  listing->frames.push_back(f);
  listing->has_fingerprint = true;
  std::memcpy(listing->fingerprint, frame + 8 + sizeof payload_fingerprint_tag,
              payload_fingerprint_size);
  listing->fingerprint_matches =
      std::memcmp(listing->fingerprint, archive_digest, payload_fingerprint_size) == 0;
  if (!listing->fingerprint_matches)
    listing->warnings.push_back(
        "the fingerprint frame does not match the archive (its SHA-256 is " +
        fingerprint_hex(archive_digest) +
        "); a cache-mode launcher would name its folder after "
        "other content");
  return frames_end + sizeof frame;
}

// The frame index right after the archive's frames, when it is there: checked
// as the launcher checks it, then against the frames as decoded. Its bytes then
// count as frames.
std::uint64_t take_index(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                         std::uint64_t frames_end, payload_listing* listing) {
  // `after` is what must still fit after the index: the fingerprint frame and the trailer.
  const std::uint64_t after = payload_fingerprint_frame_size + payload_trailer_size;
  unsigned char head[8];
  // Too little room, or an unreadable or unmatched magic, means no index and no warning.
  if (size - frames_end < sizeof head + after ||
      !source_read(source, offset + frames_end, head, sizeof head) ||
      load_u32le(head) != payload_index_frame_magic)
    return frames_end;
  listing->has_index = true;
  // The frame length is its 8-byte header plus the little-endian content size stored in the
  // header.
  const std::uint64_t frame_size = 8 + static_cast<std::uint64_t>(load_u32le(head + 4));
  const std::uint64_t tail_size = size - frames_end;
  std::vector<unsigned char> tail;
  frame_index index;
  // The earlier size check guarantees `tail_size >= 8 + after`, so this subtraction cannot
  // underflow.
  if (frame_size > tail_size - after) {
    listing->index_problem = "it runs past the fingerprint frame";
  } else {
    // The whole rest of the payload is read, because the parser finds the index from the payload's
    // end, as the launcher does.
    tail.resize(static_cast<std::size_t>(tail_size));
    if (!source_read(source, offset + frames_end, tail.data(), tail.size()))
      listing->index_problem = "it cannot be read";
    else if (!frame_index_parse_tail(tail.data(), tail_size, size, &index))
      listing->index_problem =
          "it does not pass the launcher's checks (its checksum, or frames that do not follow "
          "one another)";
    else
      listing->index_problem = index_disagreement(index, *listing, frames_end);
  }
  listing->index_usable = listing->index_problem.empty();
  if (!listing->index_usable) {
    listing->warnings.push_back("the frame index is not used: " + listing->index_problem +
                                "; the launcher unpacks the payload on one thread");
    // An index that runs past the fingerprint frame is not listed as a frame, and the position
    // stays at `frames_end`. An index that is unusable for any other reason is still listed and
    // skipped over.
    if (frame_size > tail_size - after) return frames_end;
  }
  listed_frame f;
  f.offset = frames_end;
  f.size = frame_size;
  f.skippable = true;
  f.index = true;
  f.complete = true;
  listing->frames.push_back(f);
  return frames_end + frame_size;
}

void check_trailer(const byte_source& source, std::uint64_t offset, std::uint64_t size,
                   std::uint64_t frames_end, payload_listing* listing) {
  // The launcher never reads the trailer, so faults here are warnings.
  const std::uint64_t left = size - frames_end;
  // The trailer is 10 bytes: two zero bytes, then a little-endian 8-byte count.
  if (left < 10) {
    listing->warnings.push_back("no trailer: " + std::to_string(left) +
                                " bytes follow the last frame (the launcher does not need it)");
    return;
  }
  if (left > 10) {
    const bool frames = begins_frame(source, offset + frames_end, left);
    listing->warnings.push_back(std::to_string(left - 10) + " bytes" +
                                (frames ? " of further frames" : "") +
                                " lie between the archive's last frame and the trailer");
  }
  unsigned char trailer[10];
  if (!source_read(source, offset + size - 10, trailer, sizeof trailer)) {
    listing->warnings.push_back("cannot read the trailer");
    return;
  }
  if (trailer[0] != 0 || trailer[1] != 0)
    listing->warnings.push_back("the trailer does not begin with two zero bytes");
  const std::uint64_t count = load_u64le(trailer + 2);
  // The count should equal the payload bytes before the count field, the two zero bytes included.
  // For example, a 1000-byte payload should give 992.
  if (count != size - 8)
    listing->warnings.push_back("the trailer counts " + std::to_string(count) +
                                " bytes before it; there are " + std::to_string(size - 8));
}
