// Platform seams of the file helpers. MinGW's fseeko64/_wfopen and the
// POSIX fseeko/fopen are chosen here so no other file needs to care.
#include "tools/pack/write/file_io.h"

#include "tools/pack/write/entry_name.h"

#include <cerrno>
#include <cstring>
#include <system_error>

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
#ifdef _WIN32
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

namespace {

bool seek_to(std::FILE* file, std::uint64_t offset, int whence) {
#ifdef _WIN32
  return _fseeki64(file, static_cast<long long>(offset), whence) == 0;
#else
  return fseeko(file, static_cast<off_t>(offset), whence) == 0;
#endif
}

}  // namespace

bool read_file_at(std::FILE* file, std::uint64_t offset, void* buffer, std::size_t count) {
  // An offset above INT64_MAX would turn negative when cast to the signed offset type the seek
  // takes, so it is refused before seeking.
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (!seek_to(file, offset, SEEK_SET)) return false;
  return std::fread(buffer, 1, count, file) == count;
}

bool write_file_at(std::FILE* file, std::uint64_t offset, const void* data, std::size_t count) {
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (!seek_to(file, offset, SEEK_SET)) return false;
  return std::fwrite(data, 1, count, file) == count;
}

bool seek_to_end(std::FILE* file) {
  return seek_to(file, 0, SEEK_END);
}

// The size comes from the position at the end. The file is then put back at its start so a caller
// can read it from the first byte.
bool file_size_of(std::FILE* file, std::uint64_t* size) {
  if (!seek_to(file, 0, SEEK_END)) return false;
#ifdef _WIN32
  const long long end = _ftelli64(file);
#else
  const off_t end = ftello(file);
#endif
  if (end < 0) return false;
  *size = static_cast<std::uint64_t>(end);
  return seek_to(file, 0, SEEK_SET);
}

bool read_whole_file(const std::filesystem::path& path, std::vector<unsigned char>* data,
                     std::string* error) {
  // The path is escaped once, before opening, so every error below quotes the same printable form.
  const std::string shown = quoted_for_message(path.u8string());
  std::FILE* file = open_file(path, "rb");
  if (!file) {
    // errno is saved at once, because building the message can overwrite it.
    const int saved = errno;
    *error = "cannot open " + shown + ": " + std::strerror(saved);
    return false;
  }
  std::uint64_t size = 0;
  bool ok = file_size_of(file, &size);
  // The limit is half the address range, so on a 32-bit host a 3 GiB file is refused here instead
  // of failing inside resize.
  if (ok && size > SIZE_MAX / 2) {
    *error = shown + " is too large to read into memory";
    std::fclose(file);
    return false;
  }
  if (ok) {
    data->resize(static_cast<std::size_t>(size));
    // An empty file skips fread, so no read is made into an empty buffer.
    ok = size == 0 || std::fread(data->data(), 1, data->size(), file) == data->size();
  }
  if (!ok) {
    const int saved = errno;
    *error = "cannot read " + shown + (saved ? std::string(": ") + std::strerror(saved) : "");
  }
  std::fclose(file);
  return ok;
}

bool write_through_temporary(const std::filesystem::path& path,
                             const std::function<bool(std::FILE*, std::string*)>& write,
                             std::string* error) {
  std::filesystem::path tmp = path;
  // The suffix is added to the full file name, so out.bin is written as out.bin.tmp beside it.
  tmp += ".tmp";
  const std::string shown_tmp = quoted_for_message(tmp.u8string());
  // "w+b" lets the `write` callback read back bytes it has already written.
  std::FILE* file = open_file(tmp, "w+b");
  if (!file) {
    const int saved = errno;
    *error = "cannot create " + shown_tmp + ": " + std::strerror(saved);
    return false;
  }
  bool ok = write(file, error);
  // Buffered writes can fail only at flush, after the callback has returned true; ferror also
  // catches failures the callback ignored.
  if (ok && (std::fflush(file) != 0 || std::ferror(file))) {
    const int saved = errno;
    *error = "cannot write " + shown_tmp + ": " + std::strerror(saved);
    ok = false;
  }
  // A close error replaces the message only when nothing failed before, so the first cause is the
  // one reported.
  if (std::fclose(file) != 0 && ok) {
    const int saved = errno;
    *error = "cannot write " + shown_tmp + ": " + std::strerror(saved);
    ok = false;
  }
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
      *error = "cannot rename " + shown_tmp + " to " + quoted_for_message(path.u8string()) + ": " +
               ec.message();
      ok = false;
    }
  }
  // The error_code overload keeps a failed removal from throwing and leaves `error` holding the
  // original cause.
  if (!ok) std::filesystem::remove(tmp, ec);
  return ok;
}
