/*
 * Implements the cloud actions over one RetryState per runtime. call_provider is the single path
 * out to a provider, and every failure goes through insert, which stores only retryable ones that
 * came with a request, trimming expired and surplus entries and orphaned deliveries each time.
 * retry and dismiss remove entries by id under the store lock, and the delivery map is touched
 * only under its own lock, taken after the store's when both are held. read_attachment opens the
 * path, then read_open_attachment reads through a duplicate descriptor, sniffing the first bytes
 * to choose image, PDF or text and to refuse an oversized file before the rest is read.
 */
#include "app/cloud/action.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

#include "app/cloud/keys.h"
#include "app/cloud/provider.h"
#include "app/runtime/runtime.h"
#include "app/settings/settings_store.h"
#include "core/cloud/image_media_type.h"
#include "core/storage/fd.h"
#include "core/storage/nul_free.h"
#include "core/storage/picked_file.h"
#include "core/text/unicode.h"

namespace tavlo::app::cloud::action {

namespace {

using core::cloud::CloudErrorCode;
using core::cloud::CloudMessage;
using core::cloud::ImageAttachment;
using core::cloud::MessageRole;
using core::cloud::PdfAttachment;
using core::cloud::TextAttachment;

// The retry store and the instruction deliveries of one run of the application.
struct RetryState {
  // Ids start at 1 and only grow, so one run never hands an id out twice, even after its entry is
  // gone.
  std::atomic<std::uint64_t> next_id{1};
  std::mutex store_mu;  // before deliveries_mu
  // Kept in insertion order, oldest first, which the trimming in insert and stored_ids rely on.
  std::vector<std::pair<std::uint64_t, Pending>> entries;
  std::mutex deliveries_mu;
  // Keyed by retry id; an entry whose store entry is gone stays only until the next insert drops
  // it.
  std::map<std::uint64_t, std::string> deliveries;
};

std::shared_ptr<RetryState> state() { return runtime::part<RetryState>(); }

std::chrono::nanoseconds now() { return runtime::current().services().clock->now(); }

// Drops what is 600 s old or older, the age counted in whole seconds. Under store_mu.
void drop_expired(RetryState& s, std::chrono::nanoseconds at) {
  // duration_cast truncates, so an entry 599.9 s old counts as 599 and stays, while one exactly
  // 600 s old goes.
  std::erase_if(s.entries, [&](const auto& e) {
    return std::chrono::duration_cast<std::chrono::seconds>(at - e.second.stored_at) >= kRetryWindow;
  });
}

// Under store_mu: the deliveries follow the store.
void drop_orphaned_deliveries(RetryState& s) {
  std::lock_guard lock(s.deliveries_mu);
  std::erase_if(s.deliveries, [&](const auto& d) {
    return std::none_of(s.entries.begin(), s.entries.end(), [&](const auto& e) { return e.first == d.first; });
  });
}

CloudError unsupported() { return {CloudErrorCode::UnsupportedAttachment, 0, std::nullopt}; }

CloudError unreadable(const core::storage::OpenFailure& failure) {
  runtime::log_line("[kobu] cloud attachment unreadable: " + failure.describe());
  // Another provider would refuse it as well: the user is told what it is instead.
  if (failure.error == 0) return {CloudErrorCode::NotOrdinaryFile, 0, std::nullopt};
  return unsupported();
}

CloudError unreadable(int error) { return unreadable(core::storage::OpenFailure{error}); }

// Four characters for each started group of three bytes, padding included: 10 bytes give (3 + 1) *
// 4 = 16.
std::uint64_t base64_length(std::uint64_t n) { return (n / 3 + (n % 3 != 0)) * 4; }

bool looks_like_pdf(const std::vector<std::uint8_t>& bytes) {
  static constexpr std::string_view kMagic = "%PDF-";
  return bytes.size() >= kMagic.size() && std::equal(kMagic.begin(), kMagic.end(), bytes.begin());
}

// The per-attachment limit is checked first, so a file over both limits is reported with that one.
std::optional<CloudError> over_limits(std::uint64_t wire, const ProviderLimits& limits) {
  if (wire > limits.max_attachment_bytes) return CloudError::too_large(limits.max_attachment_bytes);
  if (wire > limits.max_total_bytes) return CloudError::too_large(limits.max_total_bytes);
  return std::nullopt;
}

// Appends up to `want` bytes, a piece at a time; false with errno set on a read error. Stops
// early at the end of the file.
bool read_up_to(int fd, std::vector<std::uint8_t>& out, std::size_t want) {
  constexpr std::size_t kPiece = 1 << 16;
  std::size_t got = 0;
  while (got < want) {
    const std::size_t start = out.size();
    const std::size_t n = std::min(kPiece, want - got);
    // Grows by the piece before reading into it, then shrinks back to what was actually read, so
    // no unread zero bytes stay in `out`.
    out.resize(start + n);
    const ssize_t r = ::read(fd, out.data() + start, n);
    // errno is captured at once so the resize below cannot disturb it before it is tested and
    // restored.
    const int error = errno;
    out.resize(start + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r < 0 && error == EINTR) continue;
    if (r < 0) {
      errno = error;
      return false;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

CloudActionResult insert(const CloudError& error, std::optional<Pending> pending) {
  if (!pending || !core::cloud::is_retryable(error)) return CloudActionResult::failed(error);
  auto s_ptr = state();
  auto& s = *s_ptr;
  const std::uint64_t id = s.next_id.fetch_add(1);
  {
    std::lock_guard lock(s.store_mu);
    drop_expired(s, now());
    while (s.entries.size() > kOlderKept) s.entries.erase(s.entries.begin());
    // Runs after the trimming so the deliveries of entries just dropped go too; store_mu is held,
    // so deliveries_mu is taken in the agreed order.
    drop_orphaned_deliveries(s);
    pending->stored_at = now();
    s.entries.emplace_back(id, std::move(*pending));
  }
  return CloudActionResult::failed(error, id);
}

std::vector<std::uint64_t> stored_ids() {
  auto s_ptr = state();
  auto& s = *s_ptr;
  std::lock_guard lock(s.store_mu);
  std::vector<std::uint64_t> ids;
  for (const auto& e : s.entries) ids.push_back(e.first);
  return ids;
}

CloudActionResult call_provider(const CloudRequest& request, CloudProviderKind kind) {
  auto key = read_api_key(kind);
  // A missing or unreadable key is passed on without a request, so it is never stored for retry.
  if (!key) return insert(key.error(), std::nullopt);
  const CloudProvider& p = provider(kind);
  runtime::log_line("[kobu] cloud action -> " + std::string(p.id()) + " (" + std::to_string(request.attachments.size()) +
                    " attachment(s))");
  auto reply = p.send(*key, request, [](const ProgressNotice&) {});
  // The request goes into the stored Pending as it was sent; stored_at is filled in by insert.
  if (!reply) return insert(reply.error(), Pending{request, kind, {}});
  runtime::log_line("[kobu] cloud action ok: " + std::to_string(reply->input_tokens) + " in / " +
                    std::to_string(reply->output_tokens) + " out tokens" + (reply->truncated ? ", truncated" : ""));
  return CloudActionResult::ok(*reply);
}

Configured configured_request(std::string system, std::string message) {
  const auto settings = hotkey::imp::settings_snapshot();
  Configured out;
  out.provider = settings.cloud_provider;
  std::string model(core::text::trim(settings.cloud_model));
  // A model of only whitespace falls back to the provider's default as well.
  if (model.empty()) model = provider(out.provider).default_model();
  out.request.system = std::move(system);
  out.request.messages.push_back(CloudMessage{std::move(message), MessageRole::User});
  out.request.model = std::move(model);
  out.request.timeout = kDeadline;
  out.request.max_tokens = kMaxTokens;
  return out;
}

CloudActionResult run(const std::string& prompt, const std::optional<std::string>& system,
                      const std::optional<std::filesystem::path>& attachment_path) {
  auto [request, kind] = configured_request(system.value_or(""), prompt);
  if (attachment_path) {
    auto attachment = read_attachment(*attachment_path, provider(kind).limits());
    // An attachment that cannot be read fails without a stored retry, since no request was sent.
    if (!attachment) return insert(attachment.error(), std::nullopt);
    request.attachments.push_back(std::move(*attachment));
  }
  return call_provider(request, kind);
}

CloudActionResult retry(std::uint64_t id) {
  auto s_ptr = state();
  auto& s = *s_ptr;
  std::optional<Pending> pending;
  {
    std::lock_guard lock(s.store_mu);
    drop_expired(s, now());
    const auto it = std::find_if(s.entries.begin(), s.entries.end(), [&](const auto& e) { return e.first == id; });
    if (it != s.entries.end()) {
      // Moved out and erased under the lock, so two retries of one id cannot both reach the
      // provider; if this call fails retryably, call_provider stores it under a fresh id.
      pending = std::move(it->second);
      s.entries.erase(it);
    }
  }
  // Never stored, expired, retried or dismissed: nothing the settings could mend.
  if (!pending) return CloudActionResult{core::cloud::CloudFailed{CloudError::malformed(), std::nullopt, false}};
  return call_provider(pending->request, pending->provider);
}

void dismiss(std::uint64_t id) {
  auto s_ptr = state();
  auto& s = *s_ptr;
  std::lock_guard lock(s.store_mu);
  // The store's lock is taken first and the delivery lock inside it, the order every path holding
  // both keeps.
  std::erase_if(s.entries, [&](const auto& e) { return e.first == id; });
  std::lock_guard deliveries(s.deliveries_mu);
  s.deliveries.erase(id);
}

void add_delivery(std::uint64_t id, std::string instruction) {
  auto s_ptr = state();
  auto& s = *s_ptr;
  std::lock_guard lock(s.deliveries_mu);
  s.deliveries[id] = std::move(instruction);
}

std::optional<std::string> take_delivery(std::uint64_t id) {
  auto s_ptr = state();
  auto& s = *s_ptr;
  std::lock_guard lock(s.deliveries_mu);
  const auto it = s.deliveries.find(id);
  if (it == s.deliveries.end()) return std::nullopt;
  // A delivery is handed over once: taking it removes it, so a later take for the same id gives
  // nothing.
  std::string text = std::move(it->second);
  s.deliveries.erase(it);
  return text;
}

core::Result<Attachment, CloudError> read_attachment(const std::filesystem::path& path, const ProviderLimits& limits) {
  const auto file = core::storage::open_regular_file(path);
  if (!file) {
    // The open refuses a path that holds a NUL before the system sees it; the log says why.
    if (!core::storage::nul_free(path.native())) {
      runtime::log_line("[kobu] cloud attachment refused: " + std::string(core::storage::kNulInPath));
      return core::Err(unsupported());
    }
    return core::Err(unreadable(file.error()));
  }
  return read_open_attachment(file->fd.get(), path, limits);
}

core::Result<Attachment, CloudError> read_open_attachment(int fd, const std::filesystem::path& path,
                                                          const ProviderLimits& limits) {
  // The duplicate is owned and closed here, leaving the caller's descriptor open; it shares the
  // caller's file offset, so reading here moves that offset too.
  const core::storage::Fd file(::dup(fd));
  if (file.get() < 0) return core::Err(unreadable(errno));
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return core::Err(unreadable(errno));

  // The first bytes tell the kind; with the file's size they tell the size on the wire, so a
  // file too large is refused before the rest of it is read.
  constexpr std::size_t kHead = 16;
  std::vector<std::uint8_t> bytes;
  if (!read_up_to(file.get(), bytes, kHead)) return core::Err(unreadable(errno));
  const auto image = core::cloud::image_media_type::sniff(std::span<const std::uint8_t>(bytes));
  const bool binary = image || looks_like_pdf(bytes);
  // Only a regular file's size is used for the early check; for anything else the capped read
  // below is the only guard.
  if (S_ISREG(st.st_mode)) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // Images and PDFs are sent base64-encoded, so their encoded length is compared: a
    // 3,000,000-byte PDF counts as 4,000,000.
    if (auto too_large = over_limits(binary ? base64_length(size) : size, limits)) return core::Err(*too_large);
  }
  // Never more than any attachment may be, whatever the file claims or turns into meanwhile.
  const std::uint64_t cap = limits.max_attachment_bytes;
  // Asks for one byte past the cap so that an overlong file shows up as size > cap: with a cap of
  // 100 and 16 bytes in hand, 85 more are wanted, 101 at most in all.
  const std::size_t want = cap + 1 > bytes.size() ? static_cast<std::size_t>(cap + 1 - bytes.size()) : 0;
  if (!read_up_to(file.get(), bytes, want)) return core::Err(unreadable(errno));
  if (bytes.size() > cap) return core::Err(CloudError::too_large(cap));

  const std::string file_name = path.filename().string();
  // A name that is empty or not valid UTF-8 is replaced by "document".
  const std::string name = !file_name.empty() && core::text::is_valid_utf8(file_name) ? file_name : "document";
  // The sniffed image kind decides first; the PDF test runs again on the full bytes, and only what
  // is neither is tried as text.
  if (image) return Attachment{ImageAttachment{*image, std::move(bytes)}};
  if (looks_like_pdf(bytes)) return Attachment{PdfAttachment{name, std::move(bytes)}};
  std::string text(bytes.begin(), bytes.end());
  if (core::text::is_valid_utf8(text)) return Attachment{TextAttachment{name, std::move(text)}};
  return core::Err(unsupported());
}

}  // namespace tavlo::app::cloud::action
