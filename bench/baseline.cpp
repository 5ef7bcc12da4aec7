// Baseline for the launcher benchmark: the least work that unpacking the
// same payload needs, with the same library and the same I/O pattern.
// Decompresses its own RCDATA 27 (a copy of the launcher's payload, read in
// place from the mapped image, 128 KiB windows), writes every entry into a
// fresh folder under %TEMP% with writes of at most 32,768 bytes, then deletes
// the folder with the launcher's own walk (unpack/remove_tree.h). No second process,
// no environment protocol, no path checks. Prints one line with its phase
// times; exit code 0, or 2 with a message.
//
// With --phases it takes the work apart instead: decoding alone into fresh
// memory, decoding again with the decoder's buffers already touched, the
// same file creations and writes without decoding, and their deletion; then
// the per-file costs of other ways to write the same files (final size set
// first, one write per file).
//
// With --files it is the least program that makes the same files: it learns
// their names and sizes by decoding (not timed), then only creates and writes
// them (32,768-byte writes from a buffer of zeros) and deletes them with the
// launcher's walk; then makes them once more (not timed) and deletes them by
// name, each folder once, deepest first, no listing of folders: what deleting
// costs without the walk's listing and its check of each entry it opens.
#include <windows.h>

#include <zstd.h>

#include "payload/format.h"
#include "unpack/remove_tree.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

const size_t write_chunk = 32768;

struct stream_state {
  ZSTD_DStream* stream;
  ZSTD_inBuffer in;
  unsigned char* window;
  size_t fill;
  size_t pos;
};

int fail(const char* what) {
  char line[256];
  int len = snprintf(line, sizeof line, "bench_baseline: %s (%lu)\n", what, GetLastError());
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(len), &put, nullptr);
  return 2;
}

// Makes window bytes available; false when the stream can give no more.
bool refill(stream_state* s) {
  while (s->pos == s->fill) {
    if (s->in.pos >= s->in.size) return false;
    ZSTD_outBuffer out = {s->window, payload_window_size, 0};
    size_t r = ZSTD_decompressStream(s->stream, &out, &s->in);
    if (ZSTD_isError(r)) return false;
    s->fill = out.pos;
    s->pos = 0;
  }
  return true;
}

bool read_exact(stream_state* s, void* dest, size_t n) {
  unsigned char* d = static_cast<unsigned char*>(dest);
  while (n > 0) {
    if (!refill(s)) return false;
    size_t take = s->fill - s->pos < n ? s->fill - s->pos : n;
    memcpy(d, s->window + s->pos, take);
    s->pos += take;
    d += take;
    n -= take;
  }
  return true;
}

double seconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(to.QuadPart - from.QuadPart) / static_cast<double>(f.QuadPart);
}

struct archive_file {
  std::wstring name;
  unsigned long long size;
};

// Walks the archive. With `root` set, writes every entry below it (each
// folder made once); without, only decodes. Names and sizes go to `files`
// when given.
bool unpack(stream_state* s, const std::wstring* root, std::vector<archive_file>* files,
            unsigned long long* written) {
  std::vector<std::wstring> made;
  std::vector<unsigned char> chunk(write_chunk);
  std::wstring name, path;
  *written = 0;
  for (;;) {
    name.clear();
    for (;;) {
      unsigned char unit[2];
      if (!read_exact(s, unit, 2)) return false;
      wchar_t c = static_cast<wchar_t>(unit[0] | (unit[1] << 8));
      if (c == 0) break;
      name.push_back(c);
    }
    if (name.empty()) return true;
    unsigned char size_field[8];
    if (!read_exact(s, size_field, 8)) return false;
    unsigned long long left = 0;
    for (int i = 7; i >= 0; --i) left = (left << 8) | size_field[i];
    if (files) files->push_back({name, left});

    HANDLE f = INVALID_HANDLE_VALUE;
    if (root) {
      for (size_t cut = name.find(L'\\'); cut != std::wstring::npos;
           cut = name.find(L'\\', cut + 1)) {
        std::wstring dir = *root + L"\\" + name.substr(0, cut);
        bool known = false;
        for (const std::wstring& m : made) known = known || m == dir;
        if (known) continue;
        CreateDirectoryW(dir.c_str(), nullptr);
        made.push_back(dir);
      }
      path = *root + L"\\" + name;
      f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                      nullptr);
      if (f == INVALID_HANDLE_VALUE) return false;
    }
    while (left > 0) {
      size_t n = left < write_chunk ? static_cast<size_t>(left) : write_chunk;
      // Straight from the window when the piece lies in it, else
      // gathered across windows: the same writes, fewer copies.
      const void* from;
      if (!refill(s)) return false;
      if (s->fill - s->pos >= n) {
        from = s->window + s->pos;
        s->pos += n;
      } else {
        if (!read_exact(s, chunk.data(), n)) return false;
        from = chunk.data();
      }
      DWORD put = 0;
      if (root && !WriteFile(f, from, static_cast<DWORD>(n), &put, nullptr)) return false;
      left -= n;
      *written += n;
    }
    if (root) CloseHandle(f);
  }
}

// How each file is written in write_only: as the launcher does (chunks of
// 32,768 bytes), with the final size set first, or in one call per file.
enum write_style { write_chunks, write_size_first, write_whole };

// The same creations and writes as unpack, from a buffer of zeros.
bool write_only(const std::wstring& root, const std::vector<archive_file>& files,
                write_style style = write_chunks) {
  std::vector<std::wstring> made;
  size_t largest = write_chunk;
  if (style == write_whole)
    for (const archive_file& e : files)
      if (e.size > largest) largest = static_cast<size_t>(e.size);
  std::vector<unsigned char> chunk(largest);
  for (const archive_file& e : files) {
    for (size_t cut = e.name.find(L'\\'); cut != std::wstring::npos;
         cut = e.name.find(L'\\', cut + 1)) {
      std::wstring dir = root + L"\\" + e.name.substr(0, cut);
      bool known = false;
      for (const std::wstring& m : made) known = known || m == dir;
      if (known) continue;
      CreateDirectoryW(dir.c_str(), nullptr);
      made.push_back(dir);
    }
    std::wstring path = root + L"\\" + e.name;
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    if (style == write_size_first && e.size > 0) {
      // SetFileInformationByHandle's end-of-file and allocation classes
      // fail with ERROR_CALL_NOT_IMPLEMENTED under Wine 8: move the end
      // instead, and come back to the start.
      LARGE_INTEGER at = {};
      at.QuadPart = static_cast<LONGLONG>(e.size);
      if (!SetFilePointerEx(f, at, nullptr, FILE_BEGIN) || !SetEndOfFile(f)) return false;
      at.QuadPart = 0;
      if (!SetFilePointerEx(f, at, nullptr, FILE_BEGIN)) return false;
    }
    const unsigned long long step = style == write_whole ? largest : write_chunk;
    for (unsigned long long left = e.size; left > 0;) {
      DWORD n = left < step ? static_cast<DWORD>(left) : static_cast<DWORD>(step);
      DWORD put = 0;
      if (!WriteFile(f, chunk.data(), n, &put, nullptr)) return false;
      left -= n;
    }
    CloseHandle(f);
  }
  return true;
}

// Deletes the files write_only made, by name, then their folders deepest
// first, then root.
bool delete_by_name(const std::wstring& root, const std::vector<archive_file>& files) {
  std::vector<std::wstring> folders;
  for (const archive_file& e : files) {
    if (!DeleteFileW((root + L"\\" + e.name).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
      return false;
    for (size_t cut = e.name.find(L'\\'); cut != std::wstring::npos;
         cut = e.name.find(L'\\', cut + 1))
      folders.push_back(e.name.substr(0, cut));
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  // Longer names first: a folder goes before the one that holds it.
  std::sort(folders.begin(), folders.end(),
            [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  for (const std::wstring& f : folders)
    if (!RemoveDirectoryW((root + L"\\" + f).c_str())) return false;
  return RemoveDirectoryW(root.c_str()) != 0;
}

void delete_tree(const std::wstring& root) {
  tree_removal removal;
  remove_tree(root.c_str(), 0, &removal);
}

void print_line(const char* line, int len) {
  DWORD put = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(len), &put, nullptr);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  LARGE_INTEGER t0, t1, t2, t3, t4;
  QueryPerformanceCounter(&t0);
  const bool phases = __argc > 1 && wcscmp(__wargv[1], L"--phases") == 0;
  const bool files_only = __argc > 1 && wcscmp(__wargv[1], L"--files") == 0;

  HRSRC res = FindResourceW(nullptr, MAKEINTRESOURCEW(payload_resource_id),
                            MAKEINTRESOURCEW(payload_resource_type));
  HGLOBAL loaded = res ? LoadResource(nullptr, res) : nullptr;
  const unsigned char* bytes =
      loaded ? static_cast<const unsigned char*>(LockResource(loaded)) : nullptr;
  DWORD size = res ? SizeofResource(nullptr, res) : 0;
  if (!bytes || size < payload_magic_size || memcmp(bytes, payload_magic, payload_magic_size) != 0)
    return fail("no payload");

  wchar_t temp[MAX_PATH + 1];
  DWORD tn = GetTempPathW(MAX_PATH + 1, temp);
  if (tn == 0 || tn > MAX_PATH) return fail("no temporary folder");
  FILETIME start_time;
  GetSystemTimeAsFileTime(&start_time);
  wchar_t root_text[MAX_PATH + 64];
  swprintf(root_text, MAX_PATH + 64, L"%lsbench_baseline_%lu_%lu", temp, GetCurrentProcessId(),
           start_time.dwLowDateTime);
  std::wstring root = root_text;
  if (!CreateDirectoryW(root.c_str(), nullptr)) return fail("cannot create the folder");

  stream_state s = {};
  s.stream = ZSTD_createDStream();
  s.window = static_cast<unsigned char*>(malloc(payload_window_size));
  if (!s.stream || !s.window) return fail("out of memory");
  s.in = {bytes + 3, size - 3, 0};
  unsigned long long written = 0;
  char line[640];

  if (phases) {
    std::vector<archive_file> files;
    if (!unpack(&s, nullptr, &files, &written)) return fail("bad data");
    QueryPerformanceCounter(&t1);
    ZSTD_DCtx_reset(s.stream, ZSTD_reset_session_only);
    s.in = {bytes + 3, size - 3, 0};
    s.fill = s.pos = 0;
    if (!unpack(&s, nullptr, nullptr, &written)) return fail("bad data");
    QueryPerformanceCounter(&t2);
    if (!write_only(root, files)) return fail("write failed");
    QueryPerformanceCounter(&t3);
    delete_tree(root);
    QueryPerformanceCounter(&t4);
    int len =
        snprintf(line, sizeof line,
                 "bench_phases decode_fresh_s=%.6f decode_warm_s=%.6f writes_s=%.6f delete_s=%.6f "
                 "bytes=%llu",
                 seconds(t0, t1), seconds(t1, t2), seconds(t2, t3), seconds(t3, t4), written);
    // The per-file costs: the same files written each way into a fresh
    // folder, the plain way again last so that its second figure shows
    // what the position in the run alone changes.
    const struct {
      write_style style;
      const char* key;
    } styles[] = {{write_size_first, "writes_size_first_s"},
                  {write_whole, "writes_whole_s"},
                  {write_chunks, "writes_chunks_again_s"}};
    for (const auto& variant : styles) {
      if (!CreateDirectoryW(root.c_str(), nullptr)) return fail("cannot create the folder");
      LARGE_INTEGER from, to;
      QueryPerformanceCounter(&from);
      if (!write_only(root, files, variant.style)) return fail("write failed");
      QueryPerformanceCounter(&to);
      delete_tree(root);
      len += snprintf(line + len, sizeof line - len, " %s=%.6f", variant.key, seconds(from, to));
    }
    len += snprintf(line + len, sizeof line - len, "\n");
    print_line(line, len);
    return 0;
  }

  if (files_only) {
    std::vector<archive_file> files;
    if (!unpack(&s, nullptr, &files, &written)) return fail("bad data");
    QueryPerformanceCounter(&t1);
    if (!write_only(root, files)) return fail("write failed");
    QueryPerformanceCounter(&t2);
    delete_tree(root);
    QueryPerformanceCounter(&t3);
    if (!CreateDirectoryW(root.c_str(), nullptr) || !write_only(root, files))
      return fail("write failed");
    QueryPerformanceCounter(&t4);
    if (!delete_by_name(root, files)) return fail("delete failed");
    LARGE_INTEGER t5;
    QueryPerformanceCounter(&t5);
    int len = snprintf(line, sizeof line,
                       "bench_files files_write_s=%.6f files_delete_s=%.6f "
                       "files_delete_by_name_s=%.6f files=%zu bytes=%llu\n",
                       seconds(t1, t2), seconds(t2, t3), seconds(t4, t5), files.size(), written);
    print_line(line, len);
    return 0;
  }

  std::vector<archive_file>* no_list = nullptr;
  if (!unpack(&s, &root, no_list, &written)) return fail("unpacking failed");
  ZSTD_freeDStream(s.stream);
  free(s.window);
  QueryPerformanceCounter(&t1);
  FILETIME written_at;
  GetSystemTimePreciseAsFileTime(&written_at);
  delete_tree(root);
  QueryPerformanceCounter(&t2);
  bool gone = GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES;

  int len = snprintf(
      line, sizeof line,
      "bench_baseline unpack_s=%.6f delete_s=%.6f written=%llu bytes=%llu deleted=%d\n",
      seconds(t0, t1), seconds(t1, t2),
      (static_cast<unsigned long long>(written_at.dwHighDateTime) << 32) | written_at.dwLowDateTime,
      written, gone ? 1 : 0);
  print_line(line, len);
  return gone ? 0 : 2;
}
