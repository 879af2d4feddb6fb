#include "vector_index/index_file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

#include "vector_index/usearch.hpp"

namespace orvane::vector_index {
namespace {

using namespace unum::usearch;
using Index = index_dense_t;
using Slot = Index::compressed_slot_t;
// The graph's private node layout in USearch 2.21: key, level, then per level a count and
// that level's slot capacity.
using Level = std::int16_t;
using NeighborCount = std::uint32_t;

constexpr std::size_t kWriteBuffer = std::size_t{1} << 20;

Error load_error(std::string text, int system_error = 0) {
  return os_error("failed to load vector index: " + std::move(text), system_error);
}

// Bounds-checked reads from the file image.
class Cursor {
 public:
  explicit Cursor(std::span<const unsigned char> bytes) : bytes_(bytes) {}
  std::size_t left() const { return bytes_.size() - at_; }
  std::size_t at() const { return at_; }
  // The length is compared with what is left before it is added, so a huge length cannot wrap the
  // position.
  bool skip(std::uint64_t length) {
    if (length > left()) return false;
    at_ += static_cast<std::size_t>(length);
    return true;
  }
  template <class T>
  bool read(T& out) {
    if (sizeof(T) > left()) return false;
    // memcpy copies any field from an unaligned position in the image.
    std::memcpy(&out, bytes_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  template <class T>
  T peek(std::size_t offset) const {
    T out;
    std::memcpy(&out, bytes_.data() + offset, sizeof(T));
    return out;
  }

 private:
  std::span<const unsigned char> bytes_;
  std::size_t at_ = 0;
};

bool supported_metric(metric_kind_t kind) {
  return kind == metric_kind_t::cos_k || kind == metric_kind_t::l2sq_k || kind == metric_kind_t::ip_k;
}

}  // namespace

Result<std::string> read_file(const std::string& path) {
  std::string bytes;
  // No size cap: the whole file is read into memory.
  if (const auto failure = files::read_regular_file(path, std::numeric_limits<std::size_t>::max(), bytes)) {
    return load_error(failure->description(), failure->number);
  }
  return bytes;
}

Result<FileSummary> check_file(std::span<const unsigned char> bytes) {
  constexpr const char* kNotIndex = "Magic header mismatch - the file isn't an index";
  Cursor file(bytes);

  // Vectors first (rows, bytes per row, the rows), then USearch's 64-byte head.
  std::uint32_t rows = 0;
  std::uint32_t row_bytes = 0;
  if (!file.read(rows) || !file.read(row_bytes)) return load_error(kNotIndex);
  // Both factors are 32-bit, so their product in 64 bits cannot overflow.
  if (!file.skip(std::uint64_t{rows} * row_bytes)) return load_error(kNotIndex);
  index_dense_head_buffer_t head_bytes;
  if (!file.read(head_bytes)) return load_error(kNotIndex);
  if (std::memcmp(head_bytes, default_magic(), std::strlen(default_magic())) != 0) return load_error(kNotIndex);

  index_dense_head_t head{head_bytes};
  fix_pre_2_10_metadata(head);
  if (head.version_major != USEARCH_VERSION_MAJOR) return load_error("File format may be different, please rebuild");
  if (head.kind_key != scalar_kind<Index::vector_key_t>()) return load_error("Key type doesn't match, consider rebuilding");
  if (head.kind_compressed_slot != scalar_kind<Slot>()) return load_error("Slot type doesn't match, consider rebuilding");
  if (head.kind_scalar != scalar_kind_t::f32_k) return load_error("only indexes of f32 vectors are supported");
  const metric_kind_t metric = head.kind_metric;
  if (!supported_metric(metric)) return load_error("only the cos, l2sq and ip metrics are supported");
  // The flag byte follows the magic, three versions, four kinds and three counts; read as a byte,
  // since any value other than 0 or 1 is not a bool.
  constexpr std::size_t kMultiOffset = 7 + 3 * sizeof(std::uint16_t) + 4 + 3 * sizeof(std::uint64_t);
  if (head_bytes[kMultiOffset] != 0) return load_error("indexes with several vectors per key are not supported");
  const std::uint64_t dimensions = head.dimensions;
  // Each row must be exactly its dimensions in floats, e.g. 384 dimensions need 1536-byte rows.
  if (dimensions == 0 || dimensions > kMaxDimensions ||
      row_bytes != dimensions * sizeof(float)) {
    return load_error("the vector size does not match the index dimensions");
  }
  if (std::uint64_t{head.count_present} + head.count_deleted != rows ||
      head.count_present > rows) {
    return load_error("the vector count does not match the index header");
  }

  // The graph: its header, one level per node, then each node's key, level and neighbour lists.
  index_serialized_header_t graph;
  if (!file.read(graph)) return load_error("Failed to pull the header from the stream");
  if (graph.size != rows) return load_error("Index size and the number of vectors doesn't match");
  index_config_t config;
  config.connectivity = graph.connectivity;
  config.connectivity_base = graph.connectivity_base;
  if (graph.connectivity < 2 || graph.connectivity_base < graph.connectivity) {
    // validate is called here only to get its message; a generic one is used when it reports
    // nothing.
    unum::usearch::error_t error = config.validate();
    return load_error(error ? error.release() : "invalid graph connectivity");
  }
  if (rows == 0) {
    // An empty graph must end right after its header.
    if (file.left() != 0) return load_error("the file size does not match the index header");
    return FileSummary{dimensions, static_cast<char>(metric)};
  }
  // Any list longer than the file cannot be right; this also keeps the sizes below from overflowing.
  if (graph.connectivity_base > bytes.size() / sizeof(Slot)) return load_error("Failed to pull nodes from the stream");
  const std::uint64_t base_bytes = sizeof(NeighborCount) + graph.connectivity_base * sizeof(Slot);
  const std::uint64_t level_bytes = sizeof(NeighborCount) + graph.connectivity * sizeof(Slot);
  if (graph.max_level > static_cast<std::uint64_t>(std::numeric_limits<Level>::max()) || graph.entry_slot >= rows) {
    return load_error("the graph entry point is out of range");
  }

  const std::size_t levels_at = file.at();
  if (!file.skip(std::uint64_t{rows} * sizeof(Level))) return load_error("Failed to pull nodes levels from the stream");
  const auto level_of = [&](std::uint64_t slot) { return file.peek<Level>(levels_at + slot * sizeof(Level)); };
  std::uint64_t expected = 0;
  for (std::uint64_t slot = 0; slot < rows; ++slot) {
    const Level level = level_of(slot);
    if (level < 0 || static_cast<std::uint64_t>(level) > graph.max_level) return load_error("a node level is out of range");
    // Each node holds its key, its level, the base list, and one upper-level list per level above
    // 0.
    expected += sizeof(Index::vector_key_t) + sizeof(Level) + base_bytes + level_bytes * static_cast<std::uint64_t>(level);
    if (expected > file.left()) return load_error("Failed to pull nodes from the stream");
  }
  // The exact size match lets the node pass below skip checking each read's result.
  if (expected != file.left()) return load_error("the file size does not match the index header");
  // The search starts at the entry point, so it must sit on the top level.
  if (static_cast<std::uint64_t>(level_of(graph.entry_slot)) != graph.max_level) {
    return load_error("the graph entry point is out of range");
  }

  // A search walks level l of a node's neighbours: each must exist and reach level l itself.
  for (std::uint64_t slot = 0; slot < rows; ++slot) {
    Index::vector_key_t key;
    Level level;
    file.read(key);
    file.read(level);
    if (level != level_of(slot)) return load_error("a node level does not match the level table");
    for (Level l = 0; l <= level; ++l) {
      const std::uint64_t capacity = l == 0 ? graph.connectivity_base : graph.connectivity;
      NeighborCount count;
      file.read(count);
      if (count > capacity) return load_error("a node has more neighbours than the graph allows");
      // All capacity slots are read to move past them, but only the first count are checked as
      // links.
      for (std::uint64_t i = 0; i < capacity; ++i) {
        Slot neighbor;
        file.read(neighbor);
        // The rows comparison comes first, so level_of is never given a slot outside the table.
        if (i < count && (neighbor >= rows || level_of(neighbor) < l)) {
          return load_error("a node links to a neighbour that does not exist");
        }
      }
    }
  }
  return FileSummary{dimensions, static_cast<char>(metric)};
}

ReplacingFile::ReplacingFile(std::string target, files::FileDescriptor file)
    : target_(std::move(target)), temporary_(target_ + ".tmp"), file_(std::move(file)) {
  buffer_.reserve(kWriteBuffer);
}

ReplacingFile::ReplacingFile(ReplacingFile&&) noexcept = default;

// Removed while it is still open and so locked: no other save can have taken the name.
ReplacingFile::~ReplacingFile() {
  if (file_.is_open()) ::unlink(temporary_.c_str());
}

Result<ReplacingFile> ReplacingFile::create(const std::string& path) {
  // A path with an embedded NUL would be cut short when passed to the OS.
  if (path.find('\0') != std::string::npos) return os_error("failed to save vector index: path contains a NUL character");
  files::FileDescriptor file = files::create_temporary(path + ".tmp", 0644);
  if (!file.is_open()) {
    const int number = errno;
    return os_error("failed to save vector index: " + files::os_description(number), number);
  }
  return ReplacingFile(path, std::move(file));
}

bool ReplacingFile::flush() {
  if (!files::write_all(file_.get(), buffer_.data(), buffer_.size())) {
    // errno is kept in error_, and every later write and commit fails with it.
    error_ = errno;
    return false;
  }
  buffer_.clear();
  return true;
}

bool ReplacingFile::write(const void* data, std::size_t length) {
  if (error_) return false;
  const auto* bytes = static_cast<const unsigned char*>(data);
  // Flushes first when the new bytes would overflow the buffer.
  if (buffer_.size() + length > kWriteBuffer && !flush()) return false;
  // A write at least as large as the buffer is flushed by itself right away instead of being held.
  if (length >= kWriteBuffer) {
    buffer_.assign(bytes, bytes + length);
    return flush();
  }
  buffer_.insert(buffer_.end(), bytes, bytes + length);
  return true;
}

Error ReplacingFile::failure(std::string otherwise) const {
  // The recorded errno wins; only without one is `otherwise` used, with system error 0.
  return os_error("failed to save vector index: " + (error_ ? files::os_description(error_) : otherwise), error_);
}

Status ReplacingFile::commit() {
  const auto failed = [&](int number) -> Status {
    return os_error("failed to save vector index: " + files::os_description(number), number);
  };
  // flush runs only when no error is recorded; if it fails it sets error_ before failed reads it.
  if (error_ || !flush()) return failed(error_);
  if (const auto failure = files::replace_with(file_, temporary_, target_)) {
    ::unlink(temporary_.c_str());
    // Closed after the unlink, so the destructor does not try to remove the temporary again.
    file_.close();
    if (failure->at_rename) {
      // A failed rename gets its own prefix, distinct from failures earlier in the replace.
      return os_error("failed to finalize vector index save: " + files::os_error_text(failure->number), failure->number);
    }
    return failed(failure->number);
  }
  return ok_status();
}

}  // namespace orvane::vector_index
