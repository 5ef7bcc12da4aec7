// Platform seams of the file helpers. MinGW's fseeko64/_wfopen and the
// POSIX fseeko/fopen are chosen here so no other file needs to care.
#include "file_io.h"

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
  if (offset > static_cast<std::uint64_t>(INT64_MAX)) return false;
  if (!seek_to(file, offset, SEEK_SET)) return false;
  return std::fread(buffer, 1, count, file) == count;
}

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
