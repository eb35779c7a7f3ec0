// The sync failure's one table of texts, and every form made from it.
#include "common/sync/sync_failure.h"

#include <algorithm>
#include <array>

#include "base/shown_text.h"
#include "base/text.h"

namespace vesk {
namespace {

// How a kind's own text (git's, the system's, the files) enters its words for people.
enum class DetailUse {
  None,           // the kind carries no text
  ReplacesWords,  // the telling line of the text, or the kind's words when it says nothing
  FollowsWords,   // the kind's words, then the text
};

struct KindTexts {
  SyncFailureKind kind;
  std::string_view word;  // stored reason's first word, sync log outcome, JSON "kind"
  bool keeps_detail;      // the stored reason goes on with ": <detail>" (Unknown: kept whole)
  DetailUse detail_use;
  std::string_view words;          // in messages
  std::string_view summary_words;  // in the status summary
  std::string_view log_words;      // the sync log's detail, for a kind without text
};

// kind, word, keeps_detail, detail_use, words, summary_words, log_words. Unknown comes last:
// it stands for whatever stored word no other row knows.
constexpr std::array<KindTexts, 7> KIND_TEXTS{{
    {SyncFailureKind::SpawnFailed, "spawn-failed", false, DetailUse::None,
     "git could not be started", "git could not be started", "git could not be started"},
    {SyncFailureKind::Timeout, "timeout", false, DetailUse::None,
     "git took too long and was stopped", "git timed out", "git ran past its time limit"},
    {SyncFailureKind::RemoteMissing, "remote-404", false, DetailUse::ReplacesWords,
     "the remote repository was not found", "the remote repository was not found", ""},
    {SyncFailureKind::NonZero, "nonzero", true, DetailUse::ReplacesWords,
     "git failed without saying why", "git failed", ""},
    {SyncFailureKind::Io, "io", true, DetailUse::ReplacesWords, "waiting for git failed",
     "waiting for git failed", ""},
    {SyncFailureKind::LocalChanges, "local-changes", true, DetailUse::FollowsWords,
     "incoming changes touch uncommitted edits to", "incoming changes touch uncommitted edits to",
     ""},
    {SyncFailureKind::Unknown, "", false, DetailUse::ReplacesWords, "sync failed", "sync failed",
     ""},
}};

const KindTexts& texts_of(SyncFailureKind kind) {
  const auto row = std::find_if(KIND_TEXTS.begin(), KIND_TEXTS.end(),
                                [&](const KindTexts& texts) { return texts.kind == kind; });
  return row == KIND_TEXTS.end() ? KIND_TEXTS.back() : *row;
}

constexpr std::string_view SEPARATOR = ": ";

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// "404" as a number of its own: an HTTP status, not part of a path, an object id or a port.
bool holds_standalone_404(std::string_view text) {
  for (std::size_t at = text.find("404"); at != std::string_view::npos;
       at = text.find("404", at + 1)) {
    const bool starts_word = at == 0 || !is_ascii_alnum(text[at - 1]);
    const bool ends_word = at + 3 == text.size() || !is_ascii_alnum(text[at + 3]);
    if (starts_word && ends_word) return true;
  }
  return false;
}

// Runs of spaces made one: git lines up its ref lines in columns.
std::string squeeze_blanks(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The words for people, from the kind's words of the given column.
std::string words_with(const SyncFailure& failure, std::string_view kind_words) {
  switch (texts_of(failure.kind).detail_use) {
    case DetailUse::None:
      break;
    case DetailUse::ReplacesWords: {
      std::string line = squeeze_blanks(git_error_line(failure.detail));
      if (!line.empty()) return line;
      break;
    }
    case DetailUse::FollowsWords:
      return std::string(kind_words) + " " + one_line_text(failure.detail);
  }
  return std::string(kind_words);
}

}  // namespace

SyncFailure sync_failure(const GitError& error) {
  switch (error.kind) {
    case GitErrorKind::SpawnFailed:
      return {SyncFailureKind::SpawnFailed, ""};
    case GitErrorKind::Timeout:
      return {SyncFailureKind::Timeout, ""};
    case GitErrorKind::NonZero:
      return {is_remote_missing(error.stderr_text) ? SyncFailureKind::RemoteMissing
                                                   : SyncFailureKind::NonZero,
              error.stderr_text};
    case GitErrorKind::WaitFailed:
      break;
  }
  return {SyncFailureKind::Io, error.system_message()};
}

SyncFailure local_changes_failure(const std::vector<std::string>& files) {
  return {SyncFailureKind::LocalChanges, comma_joined(files)};
}

SyncFailure parse_failure_reason(std::string_view reason) {
  const std::size_t separator = reason.find(SEPARATOR);
  const std::string_view word = reason.substr(0, separator);
  const std::string_view detail =
      separator == std::string_view::npos ? "" : reason.substr(separator + SEPARATOR.size());
  for (const KindTexts& texts : KIND_TEXTS) {
    if (texts.kind == SyncFailureKind::Unknown || texts.word != word) continue;
    return {texts.kind, texts.keeps_detail ? std::string(detail) : std::string()};
  }
  return {SyncFailureKind::Unknown, std::string(reason)};
}

std::string stored_reason(const SyncFailure& failure) {
  if (failure.kind == SyncFailureKind::Unknown) return failure.detail;
  const KindTexts& texts = texts_of(failure.kind);
  if (!texts.keeps_detail) return std::string(texts.word);
  // git's text is kept in settings.json and shown later: no credential, no control character.
  const std::string detail = failure.kind == SyncFailureKind::NonZero
                                 ? trim_white_space(shown_text(failure.detail, LineBreaks::Keep))
                                 : failure.detail;
  return std::string(texts.word) + std::string(SEPARATOR) + detail;
}

std::string failure_kind_word(const SyncFailure& failure) {
  if (failure.kind != SyncFailureKind::Unknown) return std::string(texts_of(failure.kind).word);
  return one_line_text(std::string_view(failure.detail).substr(0, failure.detail.find(SEPARATOR)));
}

std::string log_detail(const SyncFailure& failure) {
  const KindTexts& texts = texts_of(failure.kind);
  switch (texts.detail_use) {
    case DetailUse::None:
      return std::string(texts.log_words);
    case DetailUse::ReplacesWords:
      return git_error_line(failure.detail);
    case DetailUse::FollowsWords:
      break;
  }
  return one_line_text(failure.detail);
}

std::string failure_words(const SyncFailure& failure) {
  return words_with(failure, texts_of(failure.kind).words);
}

std::string failure_words(const GitError& error) { return failure_words(sync_failure(error)); }

std::string failure_summary_words(const SyncFailure& failure) {
  if (is_rejected_push(failure)) return "push rejected";
  return words_with(failure, texts_of(failure.kind).summary_words);
}

bool is_rejected_push(const SyncFailure& failure) {
  if (texts_of(failure.kind).detail_use != DetailUse::ReplacesWords) return false;
  const std::string line = git_error_line(failure.detail);
  return line.find("[rejected]") != std::string::npos ||
         line.find("[remote rejected]") != std::string::npos;
}

std::string git_error_line(std::string_view stderr_text) {
  const std::string text = decode_utf8_lossy(stderr_text);
  std::string first;
  std::string first_unmarked;
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string line = trim_white_space(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (line.empty()) continue;
    if (line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("! [")) {
      return one_line_text(line);
    }
    if (first.empty()) first = line;
    // A push names its remote first; hints are advice, not the cause.
    if (first_unmarked.empty() && !line.starts_with("To ") && !line.starts_with("hint:")) {
      first_unmarked = line;
    }
  }
  return one_line_text(first_unmarked.empty() ? first : first_unmarked);
}

bool is_remote_missing(std::string_view text) {
  return holds_standalone_404(text) ||
         text.find("Repository not found") != std::string_view::npos ||
         text.find("remote: Repository") != std::string_view::npos;
}

std::string one_line_text(std::string_view text) {
  std::string line = decode_utf8_lossy(redact_url_credentials(text));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return trim_white_space(line);
}

}  // namespace vesk
