#include "vector_index/vector_index.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <thread>

#include "vector_index/index_file.hpp"
#include "vector_index/usearch.hpp"

namespace orvane::vector_index {
namespace {

using namespace unum::usearch;
using Index = index_dense_t;

// Every call is made by the thread that holds the interpreter lock, one at a time, so the
// first of USearch's per-thread working areas always serves it.
constexpr std::size_t kThread = 0;

std::size_t thread_count() { return std::max<std::size_t>(1, std::thread::hardware_concurrency()); }

Result<metric_kind_t> metric_kind(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "cos" || lower == "cosine") return metric_kind_t::cos_k;
  if (lower == "l2" || lower == "l2sq") return metric_kind_t::l2sq_k;
  if (lower == "ip" || lower == "dot") return metric_kind_t::ip_k;
  return value_error("metric must be one of: cos, l2, ip");
}

// USearch reports through error_t objects that throw when dropped unread: take the text out.
std::string take(unum::usearch::error_t& error) { return error.release(); }

// USearch can still throw (allocation, or an error_t it drops itself): nothing may leave the core.
template <class T, class Body>
Result<T> shielded(const char* prefix, ErrorKind kind, Body&& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    return Error{kind, std::string(prefix) + error.what()};
  }
}

Result<Index> make_index(std::uint64_t dimensions, metric_kind_t metric) {
  // Larger vectors could not be saved, and their size in bytes overflows from 2**62 on.
  if (dimensions > kMaxDimensions) {
    return value_error("failed to create index: dimensions must be at most " + std::to_string(kMaxDimensions) +
                       ", the largest whose vectors the index file can hold");
  }
  return shielded<Index>("failed to create index: ", ErrorKind::value, [&]() -> Result<Index> {
    index_dense_config_t config;
    config.connectivity = 16;
    config.expansion_add = 128;
    config.expansion_search = 64;
    config.multi = false;
    config.enable_key_lookups = true;
    const metric_punned_t kernel = metric_punned_t::builtin(dimensions, metric, scalar_kind_t::f32_k);
    Index::state_result_t made = Index::make(kernel, config);
    if (!made) return value_error("failed to create index: " + take(made.error));
    // Working areas for the threads before the first search, even of an empty index.
    if (!made.index.try_reserve(index_limits_t(0, thread_count()))) {
      return value_error("failed to create index: failed to reserve memory");
    }
    return std::move(made.index);
  });
}

constexpr const char* kLengthMismatch = "Vector length must match index dimensionality";

bool all_finite(std::span<const float> values) {
  // Exponent bits all set: NaN or infinity. Eight independent lanes without an early exit, so
  // that the compiler turns the loop into vector compares (about 5x faster than std::isfinite
  // one value at a time; a 384-float vector takes some 70 ns).
  constexpr std::uint32_t kExponent = 0x7F800000;
  std::uint32_t lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= values.size(); i += 8) {
    for (std::size_t lane = 0; lane < 8; ++lane) {
      lanes[lane] |= (std::bit_cast<std::uint32_t>(values[i + lane]) & kExponent) == kExponent ? ~0u : 0u;
    }
  }
  std::uint32_t special = 0;
  for (; i < values.size(); ++i) special |= (std::bit_cast<std::uint32_t>(values[i]) & kExponent) == kExponent;
  for (const std::uint32_t lane : lanes) special |= lane;
  return special == 0;
}

// USearch takes NaN and infinities as they come, and a NaN vector then lies at distance 0 from
// every query: "NaN at position {i}" (or "infinity ...") for the first such value, else nothing.
std::optional<std::string> non_finite_value(std::span<const float> values) {
  if (all_finite(values)) return std::nullopt;
  const auto found = std::find_if(values.begin(), values.end(), [](float value) { return !std::isfinite(value); });
  return std::string(std::isnan(*found) ? "NaN" : "infinity") + " at position " +
         std::to_string(found - values.begin());
}

}  // namespace

struct VectorIndex::Engine {
  Index index;
};

VectorIndex::VectorIndex(std::unique_ptr<Engine> engine, std::uint64_t dimensions)
    : engine_(std::move(engine)), dimensions_(dimensions) {}
VectorIndex::VectorIndex(VectorIndex&&) noexcept = default;
VectorIndex& VectorIndex::operator=(VectorIndex&&) noexcept = default;
VectorIndex::~VectorIndex() = default;

Result<VectorIndex> VectorIndex::create(std::uint64_t dimensions, std::string_view metric) {
  if (dimensions == 0) return value_error("dimensions must be greater than zero");
  Result<metric_kind_t> kind = metric_kind(metric);
  if (!kind) return std::move(kind).error();
  Result<Index> index = make_index(dimensions, *kind);
  if (!index) return std::move(index).error();
  return VectorIndex(std::make_unique<Engine>(Engine{std::move(*index)}), dimensions);
}

Result<VectorIndex> VectorIndex::load(const std::string& path, std::uint64_t dimensions, std::string_view metric) {
  // A bad metric name is reported before anything about the file.
  Result<metric_kind_t> kind = metric_kind(metric);
  if (!kind) return std::move(kind).error();
  Result<std::string> bytes = read_file(path);
  if (!bytes) return std::move(bytes).error();
  return load_from_memory(std::span(reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size()),
                          dimensions, metric);
}

Result<VectorIndex> VectorIndex::load_from_memory(std::span<const unsigned char> file, std::uint64_t dimensions,
                                                  std::string_view metric) {
  Result<metric_kind_t> kind = metric_kind(metric);
  if (!kind) return std::move(kind).error();
  Result<FileSummary> summary = check_file(file);
  if (!summary) return std::move(summary).error();
  // USearch refuses a zero-dimension index; the file's own shape serves then, as it replaces
  // whatever the index was created with anyway.
  Result<Index> index = dimensions ? make_index(dimensions, *kind)
                                   : make_index(summary->dimensions, static_cast<metric_kind_t>(summary->metric_kind));
  if (!index) return std::move(index).error();
  return shielded<VectorIndex>("failed to load vector index: ", ErrorKind::os, [&]() -> Result<VectorIndex> {
    std::size_t offset = 0;
    const auto input = [&](void* buffer, std::size_t length) {
      if (length > file.size() - offset) return false;
      std::memcpy(buffer, file.data() + offset, length);
      offset += length;
      return true;
    };
    serialization_result_t loaded = index->load_from_stream(input);
    if (!loaded) return os_error("failed to load vector index: " + take(loaded.error));
    // A loaded index keeps no thread slots of its own. Its slots, deleted ones too, are its
    // capacity: reserving only its size (the vectors present) would shrink USearch's table of
    // vectors below the rows it copies over.
    if (!index->try_reserve(index_limits_t(index->capacity(), thread_count()))) {
      return os_error("failed to load vector index: failed to reserve memory");
    }
    return VectorIndex(std::make_unique<Engine>(Engine{std::move(*index)}), dimensions);
  });
}

Status VectorIndex::add(std::span<const std::uint64_t> keys, std::span<const std::span<const float>> vectors) {
  if (keys.size() != vectors.size()) return value_error("keys and vectors must have the same length");
  Index& index = engine_->index;
  return shielded<Unit>("failed to add vector: ", ErrorKind::value, [&]() -> Status {
    if (!index.try_reserve(index_limits_t(index.size() + keys.size(), thread_count()))) {
      return value_error("failed to reserve index: failed to reserve memory");
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (vectors[i].size() != dimensions_) {
        return value_error("vector dimension mismatch: expected " + std::to_string(dimensions_) + ", got " +
                           std::to_string(vectors[i].size()));
      }
      if (index.dimensions() != dimensions_) return value_error(std::string("failed to add vector: ") + kLengthMismatch);
      if (const auto bad = non_finite_value(vectors[i])) {
        return value_error("failed to add vector: " + *bad + " of vector " + std::to_string(i));
      }
      if (keys[i] == kReservedKey) {
        return value_error("failed to add vector: key " + std::to_string(kReservedKey) + " is reserved");
      }
      Index::add_result_t added = index.add(keys[i], vectors[i].data(), kThread);
      if (!added) return value_error("failed to add vector: " + take(added.error));
    }
    return ok_status();
  });
}

Result<std::vector<Match>> VectorIndex::search(std::span<const float> query, std::uint64_t k) const {
  if (query.size() != dimensions_) {
    return value_error("query dimension mismatch: expected " + std::to_string(dimensions_) + ", got " +
                       std::to_string(query.size()));
  }
  if (const auto bad = non_finite_value(query)) return value_error("search failed: " + *bad + " of the query");
  const Index& index = engine_->index;
  if (index.dimensions() != dimensions_) return value_error(std::string("search failed: ") + kLengthMismatch);
  // Never more results than vectors: room for a larger `k` would be wasted.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(k, index.size()));
  if (wanted == 0) return std::vector<Match>{};
  return shielded<std::vector<Match>>("search failed: ", ErrorKind::value, [&]() -> Result<std::vector<Match>> {
    Index::search_result_t found = index.search(query.data(), wanted, kThread);
    if (!found) return value_error("search failed: " + take(found.error));
    std::vector<Match> matches(found.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
      const auto member = found[i];
      matches[i] = Match{static_cast<std::uint64_t>(member.member.key), member.distance};
    }
    return matches;
  });
}

Status VectorIndex::save(const std::string& path) const {
  Result<ReplacingFile> file = ReplacingFile::create(path);
  if (!file) return std::move(file).error();
  return shielded<Unit>("failed to save vector index: ", ErrorKind::os, [&]() -> Status {
    const auto output = [&](const void* data, std::size_t length) { return file->write(data, length); };
    serialization_result_t saved = engine_->index.save_to_stream(output);
    if (!saved) return file->failure(take(saved.error));
    return file->commit();
  });
}

std::size_t VectorIndex::size() const { return engine_->index.size(); }

}  // namespace orvane::vector_index
