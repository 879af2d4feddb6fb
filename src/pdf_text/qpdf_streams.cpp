#include "pdf_text/qpdf_streams.hpp"

#include <qpdf/Pipeline.hh>

#include <stdexcept>

namespace orvane::pdf_text {
namespace {

class BoundedSink final : public Pipeline {
 public:
  BoundedSink(std::string& out, std::size_t limit)
      : Pipeline("bounded sink", nullptr), out_(out), limit_(out.size() + limit) {}

  void write(unsigned char const* data, size_t length) override {
    if (out_.size() + length > limit_) {
      out_.append(reinterpret_cast<const char*>(data), limit_ - out_.size());
      full_ = true;
      throw std::length_error("decoded data exceeds the limit");  // qpdf stops the filters
    }
    out_.append(reinterpret_cast<const char*>(data), length);
  }
  void finish() override {}

  bool full() const { return full_; }

 private:
  std::string& out_;
  std::size_t limit_;
  bool full_ = false;
};

std::string stream_id(QPDFObjectHandle& stream) {
  const QPDFObjGen id = stream.getObjGen();
  return std::to_string(id.getObj()) + " " + std::to_string(id.getGen());
}

}  // namespace

Status append_stream_data(QPDFObjectHandle stream, std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  BoundedSink sink(out, limit);
  bool filtered = false;
  const bool ok = stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  if (sink.full()) {
    return runtime_error("couldn't decompress stream " + stream_id(stream) + ": decoded data exceeds " +
                         std::to_string(limit >> 20) + " MiB");
  }
  // Damaged compressed data still yields what was decoded before the damage, as other readers do.
  if (!ok && out.size() == start) {
    return runtime_error("couldn't decompress stream " + stream_id(stream) + ": damaged data");
  }
  if (!filtered && !stream.getDict().getKey("/Filter").isNull()) {
    return runtime_error("couldn't decompress stream " + stream_id(stream) + ": unsupported filter");
  }
  return ok_status();
}

bool append_stream_head(QPDFObjectHandle stream, std::string& out, std::size_t limit) {
  const std::size_t start = out.size();
  BoundedSink sink(out, limit);
  bool filtered = false;
  stream.pipeStreamData(&sink, &filtered, 0, qpdf_dl_specialized, true, false);
  return out.size() > start;
}

}  // namespace orvane::pdf_text
