/*
 * Extracts one page's text by decoding its content streams into one buffer and lexing it. Operands
 * gather in Walker until an operator keyword consumes them, and Tf, Tj/TJ, ET and Do change the
 * current font, the text or the walk. Do on a form XObject walks the form's content recursively
 * inside a child Scope, so resource names fall back to the enclosing page or form. PageReader
 * keeps fonts across pages and form contents for the current page only, and Walker charges bytes
 * walked, form draws and text to the shared DocumentBudget.
 */
#include "pdf_text/page_text.hpp"

#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_text/content_lexer.hpp"
#include "pdf_text/font_loader.hpp"
#include "pdf_text/qpdf_streams.hpp"

namespace orvane::pdf_text {
namespace {

// Nested forms deeper than this are not followed (real documents nest a few levels).
constexpr int kMaxFormDepth = 16;
// Operands gathered for one operator: real ones take a few, a TJ array some thousands.
constexpr std::size_t kMaxOperands = 1 << 20;

// Packs the object number into the high 32 bits and the generation into the low 32, so object 12
// generation 0 gives 12 << 32.
std::uint64_t object_key(QPDFObjectHandle& object) {
  const QPDFObjGen id = object.getObjGen();
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(id.getObj())) << 32 |
         static_cast<std::uint32_t>(id.getGen());
}

Error syntax_error(std::string_view what) { return runtime_error("syntax error in content stream: " + std::string(what)); }

// Used both when decoding against the page's room and when lexing, where form contents count again
// at every draw.
Error page_content_exceeded() { return syntax_error("the page's content with its forms exceeds 512 MiB"); }

// Decodes `stream` onto `out` within `room` bytes of the page's content. Past the stream's own
// limit, the page's room or the document's budget, the error names the tightest of them.
Status decode_page_stream(QPDFObjectHandle stream, std::string& out, std::size_t room, DocumentBudget& budget) {
  const std::size_t start = out.size();
  // The stream limit wins ties, then the page's room. With room 3 MiB and 3 MiB of budget left, a
  // decode that stops reports the page content limit.
  const std::size_t allowed = std::min({kMaxDecodedStream, room, budget.decoded_left()});
  Result<bool> complete = append_stream_within(stream, out, allowed);
  if (!complete) return std::move(complete).error();
  if (!*complete) {
    if (allowed == kMaxDecodedStream) return stream_too_large(stream, kMaxDecodedStream);
    return allowed == room ? page_content_exceeded() : DocumentBudget::decoded_exceeded();
  }
  // Only the bytes appended are charged, and only after a complete decode; the charge itself can
  // still fail.
  return budget.charge_decoded(out.size() - start);
}

// A resource entry and the page or form whose resources hold it.
struct Resource {
  QPDFObjectHandle object;
  // The key of the category dictionary when that dictionary is indirect, else the scope's owner.
  // PageReader uses it to tell apart direct fonts that share a name.
  std::uint64_t owner;
};

// Names resolved against a resource dictionary, falling back to the enclosing scope's.
class Scope {
 public:
  // `owner`: the page or form whose resources these are. Entries are owned by the nearest
  // indirect object that holds them, so that pages sharing resources share their entries.
  Scope(QPDFObjectHandle resources, std::uint64_t owner, const Scope* parent)
      : resources_(std::move(resources)),
        owner_(resources_.isIndirect() ? object_key(resources_) : owner),
        parent_(parent) {}

  // The entry `name` of the resource category `category` ("/Font", "/XObject"); a null object
  // when absent.
  Resource lookup(const char* category, const std::string& name) const {
    if (resources_.isDictionary()) {
      QPDFObjectHandle entries = resources_.getKey(category);
      if (entries.isDictionary() && entries.hasKey(name)) {
        // A shared indirect /Font dictionary becomes the owner, so two pages naming /F1 through it
        // resolve to one cached direct font.
        return {entries.getKey(name), entries.isIndirect() ? object_key(entries) : owner_};
      }
    }
    // A name missing all the way up the chain yields a null object, which PageReader::font and
    // draw_object both ignore.
    return parent_ ? parent_->lookup(category, name) : Resource{QPDFObjectHandle::newNull(), owner_};
  }

  // Entries may be nullptr for fonts without an encoding, so such a name is not looked up again in
  // this scope. The pointers point into PageReader's maps.
  std::unordered_map<std::string, const Font*> fonts;  // by resource name

 private:
  mutable QPDFObjectHandle resources_;  // qpdf's accessors are not const
  std::uint64_t owner_;
  // The enclosing scope must outlive this one; draw_object keeps the child on its stack only for
  // the nested run.
  const Scope* parent_;
};

// other stands for true, false and null; operator keywords never become operands.
enum class OperandKind { number, string, name, array_begin, array_end, dict_begin, dict_end, other };

// Strings and names are offset and length into Walker's arena, so all pending operand bytes share
// one string; number is meaningful only for number operands.
struct Operand {
  OperandKind kind;
  double number;
  std::uint32_t offset;  // string and name bytes in the operand arena
  std::uint32_t length;
};

class Walker {
 public:
  // The text limit is fixed here as the smaller of the page cap and what the document has left, so
  // text_exceeded can tell which one was passed.
  Walker(PageReader& reader, std::string& text)
      : reader_(reader),
        budget_(reader.budget()),
        text_(text),
        text_limit_(std::min(kMaxPageText, budget_.text_left())) {}

  Status run(std::string_view content, Scope& scope) {
    // Checked before adding, so work_ never passes kMaxPageContent. A form drawn three times adds
    // its content three times.
    if (content.size() > kMaxPageContent - work_) return page_content_exceeded();
    work_ += content.size();
    if (Status charged = budget_.charge_walked(content.size()); !charged) return charged;
    ContentLexer lexer(content);
    for (;;) {
      const Token token = lexer.next();
      switch (token.kind) {
        case TokenKind::end:
          // Trailing operands with no operator are dropped, which also leaves the shared operand
          // vector empty for a caller in draw_object.
          clear_operands();
          return ok_status();
        case TokenKind::error:
          return syntax_error(token.text);
        case TokenKind::number:
          push(OperandKind::number, token.number);
          break;
        case TokenKind::string:
          push_bytes(OperandKind::string, token.text);
          break;
        case TokenKind::name:
          push_bytes(OperandKind::name, token.text);
          break;
        case TokenKind::array_begin:
          push(OperandKind::array_begin);
          break;
        case TokenKind::array_end:
          push(OperandKind::array_end);
          break;
        case TokenKind::dict_begin:
          push(OperandKind::dict_begin);
          break;
        case TokenKind::dict_end:
          push(OperandKind::dict_end);
          break;
        case TokenKind::keyword:
          if (Status status = operation(token.text, lexer, scope); !status) return status;
          // append_text holds strings to the limit itself; spaces and line feeds pushed without
          // that limit are caught here.
          if (text_.size() > text_limit_) return text_exceeded();
          break;
      }
      // Counted after every token, so a run of operands with no operator fails once it passes
      // 2^20.
      if (operands_.size() > kMaxOperands) return syntax_error("an operation has more than 1048576 operands");
    }
  }

  // What is left of the page's content limit.
  std::size_t room() const { return kMaxPageContent - work_; }

 private:
  void push(OperandKind kind, double number = 0) { operands_.push_back({kind, number, 0, 0}); }

  void push_bytes(OperandKind kind, std::string_view bytes) {
    operands_.push_back({kind, 0, static_cast<std::uint32_t>(arena_.size()), static_cast<std::uint32_t>(bytes.size())});
    arena_ += bytes;
  }

  std::string_view bytes_of(const Operand& operand) const { return std::string_view(arena_).substr(operand.offset, operand.length); }

  // Runs whenever an operator consumes its operands, so arena offsets restart at zero.
  void clear_operands() {
    operands_.clear();
    arena_.clear();
  }

  Status operation(std::string_view op, ContentLexer& lexer, Scope& scope) {
    Status status = ok_status();
    // Among the two-letter T operators only Tj, TJ and Tf matter; every other operator, known or
    // not, just discards its operands below.
    if (op.size() == 2 && op[0] == 'T') {
      if (op[1] == 'j' || op[1] == 'J') {
        status = show_text();
      } else if (op[1] == 'f') {
        status = select_font(scope);
      }
    } else if (op == "ET") {
      end_text();
    } else if (op == "Do") {
      status = draw_object(scope);
    } else if (op == "BI") {
      skip_inline_image(lexer);
    } else if (op == "true" || op == "false" || op == "null") {
      // These are lexed as keywords but are operands, so they are kept and the operand list is not
      // cleared.
      push(OperandKind::other);
      return status;
    }
    clear_operands();
    return status;
  }

  Status select_font(Scope& scope) {
    // The font name must be the first operand, as in "/F1 12 Tf". The slash is put back so the
    // name matches resource dictionary keys.
    if (operands_.empty() || operands_[0].kind != OperandKind::name) {
      return syntax_error("Tf without a font name");
    }
    std::string name = "/";
    name += bytes_of(operands_[0]);
    auto cached = scope.fonts.find(name);
    if (cached == scope.fonts.end()) {
      const Resource resource = scope.lookup("/Font", name);
      // A font without an encoding comes back as nullptr and is cached so; later Tj and TJ show
      // nothing until another Tf.
      Result<const Font*> font = reader_.font(resource.object, resource.owner, name);
      if (!font) return std::move(font).error();
      cached = scope.fonts.emplace(std::move(name), *font).first;
    }
    font_ = cached->second;
    // Marks the start of the stretch that end_text looks at.
    stretch_start_ = text_.size();
    return ok_status();
  }

  Error text_exceeded() const {
    // Ties go to the page limit.
    return text_limit_ == kMaxPageText ? runtime_error("the page's text exceeds 64 MiB") : DocumentBudget::text_exceeded();
  }

  Status show_text() {
    // With no font selected, or one without an encoding, shown strings are dropped silently.
    if (!font_) return ok_status();
    int arrays = 0;
    int dictionaries = 0;
    for (const Operand& operand : operands_) {
      switch (operand.kind) {
        case OperandKind::string:
          // Strings inside a dictionary operand are not shown; append_text returns false once
          // text_limit_ would be passed.
          if (dictionaries == 0 && !font_->append_text(bytes_of(operand), text_, text_limit_)) return text_exceeded();
          break;
        // For "[(a) -250 (b)] TJ" the text gains "a b ": -250 gives the gap and the closing
        // bracket the trailing space, while -100 itself adds nothing.
        case OperandKind::number:
          // Real adjustments count like integers: producers write both for word gaps.
          if (dictionaries == 0 && operand.number < -100) text_.push_back(' ');
          break;
        case OperandKind::array_begin:
          ++arrays;
          break;
        case OperandKind::array_end:
          // A stray "]" with no open array adds nothing.
          if (arrays > 0) {
            --arrays;
            if (dictionaries == 0) text_.push_back(' ');
          }
          break;
        case OperandKind::dict_begin:
          ++dictionaries;
          break;
        case OperandKind::dict_end:
          if (dictionaries > 0) --dictionaries;
          break;
        case OperandKind::name:
        case OperandKind::other:
          break;
      }
    }
    return ok_status();
  }

  void end_text() {
    // An ET directly after Tf, with nothing shown, adds a line feed even if the text already ends
    // in one. Two ETs after shown text give one line feed.
    if (text_.size() > stretch_start_ && text_.back() == '\n') return;
    text_.push_back('\n');
  }

  Status draw_object(Scope& scope) {
    // Do without a name, with an unknown name, or naming an image or any other non-form XObject
    // draws nothing.
    if (operands_.empty() || operands_[0].kind != OperandKind::name) return ok_status();
    std::string name = "/";
    name += bytes_of(operands_[0]);
    QPDFObjectHandle object = scope.lookup("/XObject", name).object;
    if (!object.isStream()) return ok_status();
    QPDFObjectHandle dictionary = object.getDict();
    QPDFObjectHandle subtype = dictionary.getKey("/Subtype");
    if (!subtype.isName() || subtype.getName() != "/Form") return ok_status();
    const std::uint64_t key = object_key(object);
    // A cycle or a nesting past 16 forms is skipped without an error, and the page walk goes on.
    if (forms_.size() >= kMaxFormDepth || std::find(forms_.begin(), forms_.end(), key) != forms_.end()) {
      return ok_status();  // too deep, or a form that draws itself
    }
    // Counted per Walker, so per page, before the document budget is charged.
    if (++forms_drawn_ > kMaxPageFormDraws) return syntax_error("the page draws more than 32768 forms");
    if (Status charged = budget_.charge_form_draw(); !charged) return charged;
    // room() limits only a form's first decode on this page. Later draws reuse the cached content
    // and are bounded by run's work check.
    Result<const std::string*> content = reader_.form_content(object, room());
    if (!content) return std::move(content).error();
    // The form's operations stand in place of "Do"; the current font comes back after it.
    clear_operands();
    const Font* font = font_;
    // The form's own /Resources come first, then the caller's, and a form without them resolves
    // every name in the enclosing scopes. This Scope's font cache lives only for this draw.
    Scope inner(dictionary.getKey("/Resources"), key, &scope);
    forms_.push_back(key);
    Status status = run(**content, inner);
    forms_.pop_back();
    // Only the font is restored; stretch_start_ keeps the value from the form's latest Tf, which a
    // following ET then uses.
    font_ = font;
    return status;
  }

  static void skip_inline_image(ContentLexer& lexer) {
    // The image dictionary's tokens are read and dropped up to "ID", and the lexer then skips the
    // image data. A content end or lexer error before ID just ends the skip.
    for (Token token = lexer.next(); token.kind != TokenKind::end && token.kind != TokenKind::error;
         token = lexer.next()) {
      if (token.kind == TokenKind::keyword && token.text == "ID") {
        lexer.skip_inline_image();
        return;
      }
    }
  }

  PageReader& reader_;
  DocumentBudget& budget_;
  std::string& text_;
  const std::size_t text_limit_;
  const Font* font_ = nullptr;
  // Length of text_ at the latest Tf.
  std::size_t stretch_start_ = 0;
  std::vector<Operand> operands_;
  std::string arena_;
  std::vector<std::uint64_t> forms_;  // the forms being walked, outermost first
  // Content bytes lexed on this page, with every form draw counted again.
  std::size_t work_ = 0;
  // Form draws on this page, held to kMaxPageFormDraws.
  std::size_t forms_drawn_ = 0;
};

}  // namespace

Result<const Font*> PageReader::font(QPDFObjectHandle dictionary, std::uint64_t owner, const std::string& name) {
  // Non-dictionary entries, such as the null for a missing name, have no encoding and are not
  // cached.
  if (!dictionary.isDictionary()) return static_cast<const Font*>(nullptr);
  std::optional<Font>* slot = nullptr;
  if (dictionary.isIndirect()) {
    const std::uint64_t key = object_key(dictionary);
    // Results are cached, nullopt included; a failed load is not, and its error goes to the
    // caller. Pointers into both maps stay valid as they grow, which Scope caches and
    // Walker::font_ rely on.
    if (auto found = fonts_.find(key); found != fonts_.end()) return found->second ? &*found->second : nullptr;
    Result<std::optional<Font>> loaded = load_font(dictionary, budget_);
    if (!loaded) return std::move(loaded).error();
    slot = &fonts_.emplace(key, std::move(*loaded)).first->second;
  } else {
    // Direct fonts are keyed by the owner from Scope::lookup and the name with its slash.
    auto key = std::make_pair(owner, name);
    if (auto found = direct_fonts_.find(key); found != direct_fonts_.end()) {
      return found->second ? &*found->second : nullptr;
    }
    Result<std::optional<Font>> loaded = load_font(dictionary, budget_);
    if (!loaded) return std::move(loaded).error();
    slot = &direct_fonts_.emplace(std::move(key), std::move(*loaded)).first->second;
  }
  return *slot ? &**slot : nullptr;
}

Result<const std::string*> PageReader::form_content(QPDFObjectHandle form, std::size_t room) {
  const std::uint64_t key = object_key(form);
  // Cached until page_text clears the map, so a form's bytes are decoded and charged once per
  // page, and a cached form ignores room.
  if (auto found = page_forms_.find(key); found != page_forms_.end()) return &found->second;
  std::string content;
  if (Status status = decode_page_stream(form, content, room, budget_); !status) return std::move(status).error();
  return &page_forms_.emplace(key, std::move(content)).first->second;
}

Result<std::string> PageReader::page_text(QPDFObjectHandle page) {
  // Also cleared at the start: if qpdf threw during an earlier page, the clear at its end was
  // skipped.
  page_forms_.clear();
  // Each stream is decoded within what the ones before it left of the page's limit.
  std::string content;
  QPDFObjectHandle contents = page.getKey("/Contents");
  // A missing or otherwise typed /Contents leaves content empty, and the page yields empty text.
  if (contents.isStream()) {
    if (Status status = decode_page_stream(contents, content, kMaxPageContent, budget_); !status) {
      return std::move(status).error();
    }
  } else if (contents.isArray()) {
    for (QPDFObjectHandle stream : contents.aitems()) {
      if (!stream.isStream()) continue;
      // The line feed after each stream counts toward the limit. Once content reaches it, the next
      // stream fails here rather than wrapping the room passed below.
      if (content.size() >= kMaxPageContent) return page_content_exceeded();
      if (Status status = decode_page_stream(stream, content, kMaxPageContent - content.size(), budget_); !status) {
        return std::move(status).error();
      }
      // Tokens may not run across the seam between two streams.
      content.push_back('\n');
    }
  }
  std::string text;
  // The page's resources form the root Scope, keyed by the page's object; qpdf finds them on an
  // ancestor in the page tree when the page has none of its own.
  Scope scope(QPDFPageObjectHelper(page).getAttribute("/Resources", false), object_key(page), nullptr);
  Walker walker(*this, text);
  Status walked = walker.run(content, scope);
  // Assigning an empty string frees the buffer, which clear() would keep.
  content = std::string();
  page_forms_.clear();
  if (!walked) return std::move(walked).error();
  // Text is charged to the document only after the walk succeeded.
  if (Status charged = budget_.charge_text(text.size()); !charged) return std::move(charged).error();
  return text;
}

}  // namespace orvane::pdf_text
