// The sync failure's one table of texts, and every form made from it.
#include "common/sync/sync_failure.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <optional>

#include "base/shown_text.h"
#include "base/text.h"
#include "vesk/sync_settings.h"

namespace vesk {
namespace {

// How a kind's own text (git's, the system's, the files) enters its words for people.
enum class DetailUse {
  None,           // the kind carries no text
  ReplacesWords,  // the telling line of the text, or the kind's words when it says nothing
  FollowsWords,   // the kind's words, then the text
  Explains,       // the kind's words, git's telling line, then the hint
};

struct KindTexts {
  SyncFailureKind kind;
  std::string_view word;  // stored reason's first word, sync log outcome, JSON "kind"
  bool keeps_detail;      // the stored reason goes on with ": <detail>" (Unknown: kept whole)
  DetailUse detail_use;
  std::string_view words;          // in messages
  std::string_view summary_words;  // in the status summary
  std::string_view log_words;      // the sync log's detail, for a kind without text
  std::string_view hint;           // what to do about it
  bool hint_changes_url = false;   // the hint goes on with how to change the remote's URL
};

constexpr std::string_view NONZERO = "nonzero";

// kind, word, keeps_detail, detail_use, words, summary_words, log_words, hint and, where the
// hint ends in it, hint_changes_url. The kinds git's
// text explains are stored as "nonzero: <text>" and told apart again when read back. Unknown
// comes last: it stands for whatever stored word no other row knows.
constexpr std::array<KindTexts, 16> KIND_TEXTS{{
    {SyncFailureKind::SpawnFailed, "spawn-failed", false, DetailUse::None,
     "git could not be started", "git could not be started", "git could not be started", ""},
    {SyncFailureKind::Timeout, "timeout", false, DetailUse::None,
     "git took too long and was stopped", "git timed out", "git ran past its time limit", ""},
    {SyncFailureKind::RemoteMissing, "remote-404", false, DetailUse::ReplacesWords,
     "the remote repository was not found", "the remote repository was not found", "", ""},
    {SyncFailureKind::NonZero, NONZERO, true, DetailUse::ReplacesWords,
     "git failed without saying why", "git failed", "", ""},
    {SyncFailureKind::AuthFailed, NONZERO, true, DetailUse::Explains, "authentication failed",
     "authentication failed", "", "check the user name and token in the remote URL, or the ssh key",
     true},
    {SyncFailureKind::NoAccess, NONZERO, true, DetailUse::Explains, "not found or no access",
     "remote not found or no access", "",
     "check the URL, and that this login may read and push the repository"},
    {SyncFailureKind::HostKey, NONZERO, true, DetailUse::Explains,
     "the server's host key is unknown or has changed", "host key unknown or changed", "",
     "check the key with the server's owner, then trust it once by connecting with ssh yourself, "
     "which adds it to ~/.ssh/known_hosts"},
    {SyncFailureKind::RateLimited, NONZERO, true, DetailUse::Explains,
     "the remote is limiting requests", "rate limited by the remote", "",
     "wait; a later sync tries again"},
    {SyncFailureKind::ServerError, NONZERO, true, DetailUse::Explains, "the remote's server failed",
     "the remote's server failed", "", "try again later; if it stays so, tell the server's owner"},
    {SyncFailureKind::Unreachable, NONZERO, true, DetailUse::Explains, "no answer from the remote",
     "the remote is unreachable or not answering", "", "check the network and the host in the URL"},
    {SyncFailureKind::Refused, NONZERO, true, DetailUse::Explains, "refused by the remote",
     "refused by the remote", "", ""},
    {SyncFailureKind::DiskFull, NONZERO, true, DetailUse::Explains, "no space left",
     "disk or quota full", "", "free some space (or raise the quota), then sync again"},
    {SyncFailureKind::GitLock, NONZERO, true, DetailUse::Explains, "a git lock file is in the way",
     "git lock file in the way", "",
     "a killed git left it; the next vesk command of the agent removes it once no git of the "
     "agent runs, and \"vesk doctor\" lists the lock files"},
    {SyncFailureKind::Io, "io", true, DetailUse::ReplacesWords, "waiting for git failed",
     "waiting for git failed", "", ""},
    {SyncFailureKind::LocalChanges, "local-changes", true, DetailUse::FollowsWords,
     "incoming changes touch uncommitted edits to", "incoming changes touch uncommitted edits to",
     "", ""},
    {SyncFailureKind::Unknown, "", false, DetailUse::ReplacesWords, "sync failed", "sync failed",
     "", ""},
}};

const KindTexts& texts_of(SyncFailureKind kind) {
  const auto row = std::find_if(KIND_TEXTS.begin(), KIND_TEXTS.end(),
                                [&](const KindTexts& texts) { return texts.kind == kind; });
  return row == KIND_TEXTS.end() ? KIND_TEXTS.back() : *row;
}

constexpr std::string_view SEPARATOR = ": ";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // …

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The non-empty lines of a text, trimmed.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string line = trim_white_space(text.substr(0, end));
    if (!line.empty()) lines.push_back(std::move(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool is_remote_line(std::string_view line) { return line.starts_with("remote:"); }

// A push's ref lines (" ! [rejected] a -> a", " * [new branch] a -> a", "   1a2b..3c4d  a -> a")
// and its "To <url>": they name refs and URLs, never a cause.
bool is_ref_line(std::string_view line) {
  return line.starts_with("! [") || line.starts_with("* [") || line.starts_with("+ ") ||
         line.starts_with("To ") || line.find(" -> ") != std::string_view::npos;
}

// One of git's own lines, with every quoted part (a URL, a path) taken out; nullopt for the
// lines that are not git's own: a remote's, a ref line, advice.
std::optional<std::string> own_words(std::string_view line) {
  if (is_remote_line(line) || is_ref_line(line) || line.starts_with("hint:")) return std::nullopt;
  std::string out;
  bool quoted = false;
  for (const char c : line) {
    if (c == '\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted) out += c;
  }
  return out;
}

bool holds_any(std::string_view lowered, std::initializer_list<std::string_view> phrases) {
  for (std::string_view phrase : phrases) {
    if (lowered.find(phrase) != std::string_view::npos) return true;
  }
  return false;
}

// The kinds git's own lines name, in the order they are tried.
SyncFailureKind cause_of_own_line(std::string_view lowered) {
  // A lock of this machine's repository, whatever the remote said: "cannot lock ref '...'",
  // "Unable to create '.../index.lock': File exists."
  if (holds_any(lowered, {"cannot lock ref", "another git process seems to be running"}) ||
      (holds_any(lowered, {"unable to create"}) && holds_any(lowered, {"file exists"}))) {
    return SyncFailureKind::GitLock;
  }
  // ssh closes both an unknown and a changed key with this line; its warnings come before.
  if (holds_any(lowered, {"host key verification failed", "no matching host key type"})) {
    return SyncFailureKind::HostKey;
  }
  if (holds_any(lowered,
                {"authentication failed", "could not read username", "could not read password",
                 "permission denied (publickey", "permission denied (password",
                 "permission denied, please try again", "returned error: 401",
                 "invalid username or password", "too many authentication failures"})) {
    return SyncFailureKind::AuthFailed;
  }
  if (holds_any(lowered, {"returned error: 429", "rate limit", "too many requests"})) {
    return SyncFailureKind::RateLimited;
  }
  if (holds_any(lowered, {"returned error: 403", "does not appear to be a git repository",
                          "permission denied", "access denied"})) {
    return SyncFailureKind::NoAccess;
  }
  if (holds_any(lowered, {"returned error: 5"})) return SyncFailureKind::ServerError;
  if (holds_any(lowered, {"no space left on device", "quota exceeded"})) {
    return SyncFailureKind::DiskFull;
  }
  if (holds_any(lowered, {"could not resolve host", "connection refused", "connection timed out",
                          "failed to connect", "network is unreachable", "no route to host",
                          "operation too slow", "operation timed out", "connection reset",
                          "empty reply from server", "connection closed", "recv failure",
                          "unexpected disconnect", "the remote end hung up unexpectedly"})) {
    return SyncFailureKind::Unreachable;
  }
  return SyncFailureKind::NonZero;
}

bool declines(std::string_view line) {
  return line.starts_with("! [remote rejected]") || line.find("hook declined") != std::string::npos;
}

struct Cause {
  SyncFailureKind kind = SyncFailureKind::NonZero;
  std::string line;  // the line that shows it
};

Cause find_cause(std::string_view text) {
  const std::vector<std::string> lines = text_lines(decode_utf8_lossy(text));
  for (const std::string& line : lines) {
    if (!declines(line)) continue;
    // The remote's own words say why; the ref line when it said none.
    for (const std::string& said : lines) {
      if (is_remote_line(said) && !trim_white_space(said.substr(7)).empty()) {
        return {SyncFailureKind::Refused, said};
      }
    }
    return {SyncFailureKind::Refused, line};
  }
  for (const std::string& line : lines) {
    if (is_remote_line(line) &&
        holds_any(lower_ascii(line), {"no space left on device", "quota exceeded"})) {
      return {SyncFailureKind::DiskFull, line};
    }
    const auto own = own_words(line);
    if (!own) continue;
    const SyncFailureKind kind = cause_of_own_line(lower_ascii(*own));
    if (kind != SyncFailureKind::NonZero) return {kind, line};
  }
  return {};
}

// git's closing lines that follow the cause without naming it.
bool is_generic_line(std::string_view line) {
  return line.starts_with("fatal: Could not read from remote repository") ||
         line.starts_with("Please make sure you have the correct access rights") ||
         line.starts_with("and the repository exists") ||
         line.starts_with("error: failed to push some refs to");
}

bool is_marked(std::string_view line) {
  return line.starts_with("fatal:") || line.starts_with("error:") || line.starts_with("! [");
}

// A line cut to MAX_KEPT_LINE bytes (on a character boundary), marked when cut.
std::string bounded_line(std::string_view line) {
  if (line.size() <= MAX_KEPT_LINE) return std::string(line);
  std::size_t cut = MAX_KEPT_LINE - ELLIPSIS.size();
  while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) --cut;
  return std::string(line.substr(0, cut)) + std::string(ELLIPSIS);
}

// "404" as a word of its own in git's words: an HTTP status ("error: 404", "404 Not Found",
// "HTTP/404"), not part of a name, a number or a host.
bool holds_status_404(std::string_view words) {
  for (std::string_view token : split_text(words, ' ')) {
    while (!token.empty() &&
           std::string_view(".,:;()").find(token.back()) != std::string_view::npos) {
      token.remove_suffix(1);
    }
    if (token == "404" || lower_ascii(token) == "http/404") return true;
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
  const KindTexts& texts = texts_of(failure.kind);
  switch (texts.detail_use) {
    case DetailUse::None:
      break;
    case DetailUse::ReplacesWords: {
      std::string line = squeeze_blanks(git_error_line(failure.detail));
      if (!line.empty()) return line;
      break;
    }
    case DetailUse::FollowsWords:
      return std::string(kind_words) + " " + one_line_text(failure.detail);
    case DetailUse::Explains: {
      std::string words(kind_words);
      const std::string line = squeeze_blanks(git_error_line(failure.detail));
      if (!line.empty()) words += std::string(SEPARATOR) + line;
      return words;
    }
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
    case GitErrorKind::NonZero: {
      std::string text = bounded_git_text(error.stderr_text);
      if (is_remote_missing(text)) return {SyncFailureKind::RemoteMissing, std::move(text)};
      const SyncFailureKind kind = remote_cause(text);
      return {kind, std::move(text)};
    }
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
    // The first row of a word is its kind; a nonzero text is told apart again.
    if (word == NONZERO) return {remote_cause(detail), std::string(detail)};
    return {texts.kind, texts.keeps_detail ? std::string(detail) : std::string()};
  }
  return {SyncFailureKind::Unknown, std::string(reason)};
}

std::string stored_reason(const SyncFailure& failure) {
  if (failure.kind == SyncFailureKind::Unknown) return failure.detail;
  const KindTexts& texts = texts_of(failure.kind);
  if (!texts.keeps_detail) return std::string(texts.word);
  // git's text is kept in settings.json and shown later: no credential, no control character.
  const std::string detail = texts.word == NONZERO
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
    case DetailUse::Explains:
      return git_error_line(failure.detail);
    case DetailUse::FollowsWords:
      break;
  }
  return one_line_text(failure.detail);
}

std::string failure_words(const SyncFailure& failure) {
  std::string words = words_with(failure, texts_of(failure.kind).words);
  const std::string hint = failure_hint(failure);
  if (!hint.empty()) words += " (" + hint + ")";
  return words;
}

std::string failure_hint(const SyncFailure& failure) {
  const KindTexts& texts = texts_of(failure.kind);
  std::string hint(texts.hint);
  if (texts.hint_changes_url) {
    hint += "; " + double_quoted(ENABLE_SYNC_COMMAND) + " changes the URL";
  }
  return hint;
}

std::string failure_words(const GitError& error) { return failure_words(sync_failure(error)); }

std::string failure_summary_words(const SyncFailure& failure) {
  if (is_rejected_push(failure)) return "push rejected";
  const KindTexts& texts = texts_of(failure.kind);
  if (texts.detail_use == DetailUse::Explains) return std::string(texts.summary_words);
  return words_with(failure, texts.summary_words);
}

bool is_rejected_push(const SyncFailure& failure) {
  const DetailUse use = texts_of(failure.kind).detail_use;
  if (use != DetailUse::ReplacesWords && use != DetailUse::Explains) return false;
  if (failure.kind == SyncFailureKind::Refused) return true;
  const std::string line = git_error_line(failure.detail);
  return line.find("[rejected]") != std::string::npos ||
         line.find("[remote rejected]") != std::string::npos;
}

SyncFailureKind remote_cause(std::string_view stderr_text) { return find_cause(stderr_text).kind; }

bool found_no_answer(const SyncFailure& failure) {
  return failure.kind == SyncFailureKind::Unreachable || failure.kind == SyncFailureKind::Timeout;
}

std::string bounded_git_text(std::string_view text) {
  const std::string valid = decode_utf8_lossy(text);
  std::vector<std::string> lines;
  std::string_view rest = valid;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    lines.push_back(bounded_line(trim_white_space_end(rest.substr(0, end))));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  const Cause cause = find_cause(valid);
  std::vector<bool> kept(lines.size(), false);
  std::size_t used = 0;
  auto keep_if = [&](auto wanted) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (kept[i] || !wanted(lines[i])) continue;
      if (used + lines[i].size() + 1 > MAX_KEPT_GIT_TEXT) continue;
      kept[i] = true;
      used += lines[i].size() + 1;
    }
  };
  // Git's marked lines first, then the cause's line once (a remote may repeat it without
  // end), then the others in their order.
  keep_if([&](const std::string& line) {
    const std::string trimmed = trim_white_space(line);
    return is_marked(trimmed) || declines(trimmed);
  });
  const std::string cause_line = bounded_line(cause.line);
  bool cause_kept = false;
  keep_if([&](const std::string& line) {
    if (cause_kept || cause_line.empty() || trim_white_space(line) != cause_line) return false;
    cause_kept = true;
    return true;
  });
  keep_if([](const std::string&) { return true; });
  std::string out;
  bool dropped = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!kept[i]) {
      dropped = true;
      continue;
    }
    out += lines[i];
    out += '\n';
  }
  if (dropped) out += std::string(ELLIPSIS) + "\n";
  return out;
}

std::string git_error_line(std::string_view stderr_text) {
  const Cause cause = find_cause(stderr_text);
  if (!cause.line.empty()) return bounded_line(one_line_text(cause.line));
  const std::vector<std::string> lines = text_lines(decode_utf8_lossy(stderr_text));
  std::string marked_generic;
  std::string first_unmarked;
  for (const std::string& line : lines) {
    if (is_marked(line)) {
      if (!is_generic_line(line)) return bounded_line(one_line_text(line));
      if (marked_generic.empty()) marked_generic = line;
      continue;
    }
    // A push names its remote first; hints are advice, not the cause.
    if (first_unmarked.empty() && !line.starts_with("To ") && !line.starts_with("hint:") &&
        !is_generic_line(line)) {
      first_unmarked = line;
    }
  }
  std::string line = !first_unmarked.empty() ? first_unmarked : marked_generic;
  if (line.empty() && !lines.empty()) line = lines.front();
  return bounded_line(one_line_text(line));
}

bool is_remote_missing(std::string_view text) {
  if (text.find("Repository not found") != std::string_view::npos ||
      text.find("remote: Repository") != std::string_view::npos) {
    return true;
  }
  for (const std::string& line : text_lines(decode_utf8_lossy(text))) {
    // git's own words for an HTTP 404 of a smart-HTTP remote.
    if (line.starts_with("fatal: repository '") && line.ends_with("' not found")) return true;
    const auto own = own_words(line);
    if (own && holds_status_404(*own)) return true;
  }
  return false;
}

std::string one_line_text(std::string_view text) {
  std::string line = decode_utf8_lossy(redact_url_credentials(text));
  for (char& c : line) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return trim_white_space(line);
}

}  // namespace vesk
