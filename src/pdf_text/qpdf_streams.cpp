#include "pdf_text/qpdf_streams.hpp"

#include <qpdf/Pipeline.hh>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace orvane::pdf_text {
namespace {

// Collects decoded data up to a limit. The buffer grows by doubling but never reserves past the
// limit, so a stream near the limit does not hold twice its size. qpdf turns every exception of a
// pipeline into a failed decode, so running out of memory is remembered and raised again after.
class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, std::size_t limit)
      : Pipeline("bounded sink", nullptr), out_(out), limit_(out.size() + limit) {}

  void write(unsigned char const* data, size_t length) override {
    const std::size_t room = limit_ - out_.size();
    if (length > room) {
      append(data, room);
      full_ = true;
      throw std::length_error("decoded data exceeds the limit");  // qpdf stops the filters
    }
    append(data, length);
  }
  void finish() override {}

  bool full() const { return full_; }

  // Raises the std::bad_alloc that qpdf swallowed.
  void rethrow_memory_failure() const {
    if (out_of_memory_) throw std::bad_alloc();
  }

 private:
  void append(unsigned char const* data, std::size_t length) {
    try {
      const std::size_t needed = out_.size() + length;
      if (needed > out_.capacity()) out_.reserve(std::min(std::max(needed, 2 * out_.capacity()), limit_));
      out_.append(reinterpret_cast<const char*>(data), length);
    } catch (const std::bad_alloc&) {
      out_of_memory_ = true;
      throw;
    }
  }

  std::string& out_;
  std::size_t limit_;
  bool full_ = false;
  bool out_of_memory_ = false;
};

std::string stream_id(QPDFObjectHandle& stream) {
  const QPDFObjGen id = stream.getObjGen();
  return std::to_string(id.getObj()) + " " + std::to_string(id.getGen());
}

}  // namespace

Error stream_too_large(QPDFObjectHandle stream, std::size_t limit) {
  return runtime_error("couldn't decompress stream " + stream_id(stream) + ": decoded data exceeds " +
                       std::to_string(limit >> 20) + " MiB");
}

Result<bool> append_stream_within(QPDFObjectHandle stream, std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  BoundedSink sink(out, limit);
  bool filtered = false;
  const bool ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  sink.rethrow_memory_failure();
  if (sink.full()) return false;
  // Damaged compressed data still yields what was decoded before the damage, as other readers do.
  if (!ok && out.size() == start) {
    return runtime_error("couldn't decompress stream " + stream_id(stream) + ": damaged data");
  }
  if (!filtered && !stream.getDict().getKey("/Filter").isNull()) {
    return runtime_error("couldn't decompress stream " + stream_id(stream) + ": unsupported filter");
  }
  return true;
}

Status append_stream_data(QPDFObjectHandle stream, std::string& out, DocumentBudget& budget, std::size_t limit) {
  const std::size_t start = out.size();
  const std::size_t allowed = std::min(limit, budget.decoded_left());
  Result<bool> complete = append_stream_within(stream, out, allowed);
  if (!complete) return std::move(complete).error();
  if (!*complete) return allowed < limit ? DocumentBudget::decoded_exceeded() : stream_too_large(stream, limit);
  return budget.charge_decoded(out.size() - start);
}

bool append_stream_head(QPDFObjectHandle stream, std::string& out, std::size_t limit, DocumentBudget& budget) {
  const std::size_t start = out.size();
  BoundedSink sink(out, std::min(limit, budget.decoded_left()));
  bool filtered = false;
  stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  sink.rethrow_memory_failure();
  return budget.charge_decoded(out.size() - start) && out.size() > start;
}

}  // namespace orvane::pdf_text
