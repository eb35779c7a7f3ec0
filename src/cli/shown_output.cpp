// A stream buffer that holds a line and hands it on through shown_text.
#include "cli/shown_output.h"

#include <string>

#include "base/shown_text.h"

namespace vesk::cli {

// No put area is set, so all text arrives through overflow or xsputn. Holding it until a line ends
// lets shown_text see an escape sequence whole even when it was written in pieces.
class ShownOutput::Filter : public std::streambuf {
 public:
  explicit Filter(std::streambuf* target) : target_(target) {}
  ~Filter() override { send(); }

  void pass_through(std::string_view sequence) {
    // Held text goes first to keep the order; the sequence itself then skips shown_text.
    send();
    target_->sputn(sequence.data(), static_cast<std::streamsize>(sequence.size()));
  }

 protected:
  int_type overflow(int_type c) override {
    // An end-of-file argument carries no character, so success is reported and nothing is stored.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    pending_ += traits_type::to_char_type(c);
    if (traits_type::to_char_type(c) == '\n') send();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    // After "a\nb", "a\n" is sent and "b" stays held.
    if (pending_.find('\n') != std::string::npos) send_whole_lines();
    return count;
  }

  int sync() override {
    // A flush also sends an unfinished line.
    send();
    return target_->pubsync();
  }

 private:
  void write(std::string_view text) {
    const std::string shown = shown_text(text, LineBreaks::Keep);
    target_->sputn(shown.data(), static_cast<std::streamsize>(shown.size()));
  }
  void send() {
    if (pending_.empty()) return;
    write(pending_);
    pending_.clear();
  }
  void send_whole_lines() {
    const std::size_t end = pending_.rfind('\n') + 1;
    write(std::string_view(pending_).substr(0, end));
    pending_.erase(0, end);
  }

  // Not owned; it must outlive the filter, whose destructor still writes to it.
  std::streambuf* target_;
  std::string pending_;
};

ShownOutput::ShownOutput(std::ostream& stream)
    : stream_(stream),
      filter_(std::make_unique<Filter>(stream.rdbuf())),
      original_(stream.rdbuf()) {
  stream_.rdbuf(filter_.get());
}

void ShownOutput::write_own_sequence(std::ostream& stream, std::string_view sequence) {
  if (auto* filter = dynamic_cast<Filter*>(stream.rdbuf())) {
    filter->pass_through(sequence);
  } else {
    stream << sequence;
  }
}

ShownOutput::~ShownOutput() {
  // Flushing comes first, while the filter is still installed; restoring the buffer then keeps the
  // stream from pointing at a destroyed filter.
  stream_.flush();
  stream_.rdbuf(original_);
}

}  // namespace vesk::cli
