// ZIP archives in memory, for DOCX templates. Reading refuses what could exhaust memory: an
// archive whose entries declare more than kEntryCap each or kArchiveCap together is not
// opened, and an entry that inflates past its declared size (or past the caps) fails as it
// reads, so a small crafted file can never expand to gigabytes. Writing gives a reproducible
// archive: entries in the order given, Deflate level 6, the earliest ZIP date, Unix mode 0644,
// no extra fields, no comments.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct zip;

namespace tavlo::core::templates::zip {

inline constexpr std::uint64_t kEntryCap = 256ull << 20;
inline constexpr std::uint64_t kArchiveCap = 1ull << 30;

class Reader {
 public:
  // Nothing when `bytes` is no ZIP archive, names an entry twice, or declares more than the
  // caps. `bytes` must outlive the reader.
  static std::optional<Reader> open(std::string_view bytes);

  std::size_t size() const { return names_.size(); }
  // Entry names in archive order.
  const std::vector<std::string>& names() const { return names_; }

  // The whole inflated content of entry `index`; nothing when it cannot be read (encrypted,
  // unsupported method, corrupt data, a checksum or size that does not match) or when the
  // archive's total read would pass kArchiveCap.
  std::optional<std::string> read(std::size_t index);

 private:
  struct Close {
    void operator()(::zip* archive) const;
  };
  Reader() = default;

  std::unique_ptr<::zip, Close> archive_;
  std::vector<std::string> names_;
  std::vector<std::uint64_t> sizes_;
  std::uint64_t total_read_ = 0;
};

struct NewEntry {
  std::string_view name;
  std::string_view data;  // must stay alive until write() returns
};

// The archive's bytes; nothing when a name repeats or holds a NUL, or the library fails.
std::optional<std::string> write(const std::vector<NewEntry>& entries);

}  // namespace tavlo::core::templates::zip
