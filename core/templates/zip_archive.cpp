/*
 * Wraps libzip to read a DOCX from bytes in memory and to write a new archive into memory.
 * Reader::open checks the central directory before any data is read: names must be unique, each
 * declared size must be within kEntryCap, and their sum within kArchiveCap. read then accepts an
 * entry only when its data is exactly the declared size and the running total read stays within
 * kArchiveCap. write gives every entry the same deflate level, date, time and Unix mode, whenever
 * it runs.
 */
#include "core/templates/zip_archive.h"

#include <zip.h>

#include <unordered_set>

#include "core/storage/nul_free.h"

namespace tavlo::core::templates::zip {

namespace {

// 1980-01-01 in the MS-DOS date format (years since 1980, month, day), time 00:00:00.
constexpr zip_uint16_t kDosDate = (0u << 9) | (1u << 5) | 1u;
constexpr zip_uint16_t kDosTime = 0;
// Unix mode 0100644 (regular file, rw-r--r--) placed in the high 16 bits of the external
// attributes, where Unix zip tools read it.
constexpr zip_uint32_t kRegularFile0644 = 0100644u << 16;
constexpr int kDeflateLevel = 6;

}  // namespace

void Reader::Close::operator()(::zip* archive) const {
  // zip_discard closes without writing anything back.
  if (archive) zip_discard(archive);
}

std::optional<Reader> Reader::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0 the buffer source refers to `bytes` without taking ownership, so those bytes must
  // outlive the Reader.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  ::zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    // When opening fails the source still belongs to the caller; on success the archive owns it.
    zip_source_free(source);
    return std::nullopt;
  }
  Reader r;
  // Owned from here on: every early return below discards the archive through Close.
  r.archive_.reset(archive);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  if (count < 0) return std::nullopt;
  std::unordered_set<std::string> seen;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) return std::nullopt;
    if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
    if (st.size > kEntryCap) return std::nullopt;
    declared += st.size;
    // The running sum is checked after each entry, so the first entry that pushes it past the cap
    // ends the open.
    if (declared > kArchiveCap) return std::nullopt;
    std::string name(st.name);
    // A name repeated in the directory rejects the whole archive.
    if (!seen.insert(name).second) return std::nullopt;
    r.names_.push_back(std::move(name));
    r.sizes_.push_back(st.size);
  }
  return r;
}

std::optional<std::string> Reader::read(std::size_t index) {
  if (index >= names_.size()) return std::nullopt;
  const std::uint64_t declared = sizes_[index];
  // Refused before the entry is opened; reading the same entry again counts again.
  if (total_read_ + declared > kArchiveCap) return std::nullopt;
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return std::nullopt;
  // Sized from the declared size, never from the stream, and filled by repeated reads because
  // zip_fread may return less than asked.
  std::string out(declared, '\0');
  std::uint64_t got = 0;
  bool ok = true;
  while (got < declared) {
    const zip_int64_t n = zip_fread(file, out.data() + got, declared - got);
    if (n <= 0) {
      ok = false;  // an error, or shorter than declared
      break;
    }
    got += static_cast<std::uint64_t>(n);
  }
  // Nothing may follow the declared size: a stream that goes on is not what it says it is.
  char extra;
  if (ok && zip_fread(file, &extra, 1) != 0) ok = false;
  if (zip_fclose(file) != 0) ok = false;
  if (!ok) return std::nullopt;
  // Only a successful read adds to the total.
  total_read_ += declared;
  return out;
}

std::optional<std::string> write(const std::vector<NewEntry>& entries) {
  // The library takes a name as a C string: one holding a NUL would be stored cut short.
  for (const auto& e : entries)
    if (!storage::nul_free(e.name)) return std::nullopt;
  zip_error_t error;
  zip_error_init(&error);
  // An empty in-memory source to write into; ZIP_TRUNCATE starts a new archive on it.
  zip_source_t* target = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (!target) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  ::zip* archive = zip_open_from_source(target, ZIP_TRUNCATE, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(target);
    return std::nullopt;
  }
  // Closing or discarding the archive frees its source, so an extra reference keeps the target
  // readable afterwards; target_guard drops that reference on every return below.
  zip_source_keep(target);
  struct Free {
    zip_source_t* s;
    ~Free() { zip_source_free(s); }
  } target_guard{target};

  for (const auto& e : entries) {
    // zip_source_buffer refers to e.data without copying it, and the data is compressed only in
    // zip_close, so `entries` must stay unchanged until then.
    zip_source_t* data = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
    if (!data) {
      zip_discard(archive);
      return std::nullopt;
    }
    const std::string name(e.name);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {  // a repeated name among them
      // When zip_file_add fails, the data source still belongs to the caller.
      zip_source_free(data);
      zip_discard(archive);
      return std::nullopt;
    }
    const auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, kDeflateLevel) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, kRegularFile0644) != 0) {
      zip_discard(archive);
      return std::nullopt;
    }
  }
  // The entries are compressed and written here; if that fails the archive is still open and is
  // discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    return std::nullopt;
  }

  zip_stat_t st;
  zip_stat_init(&st);
  // The size is taken from the target after close, and the whole buffer is read back in one call,
  // which must return exactly that many bytes.
  if (zip_source_stat(target, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return std::nullopt;
  if (zip_source_open(target) != 0) return std::nullopt;
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_source_read(target, out.data(), st.size);
  zip_source_close(target);
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) return std::nullopt;
  return out;
}

}  // namespace tavlo::core::templates::zip
