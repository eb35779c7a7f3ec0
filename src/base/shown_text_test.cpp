// Tests for hiding URL credentials and escaping control characters.
#include "base/shown_text.h"

#include <gtest/gtest.h>

namespace vesk {
namespace {

TEST(RedactUrlCredentials, HidesUserinfoWhereverAUrlAppears) {
  struct Case {
    std::string_view text;
    std::string_view shown;
  };
  const Case cases[] = {
      {"https://user:TOKEN@host/x.git", "https://***@host/x.git"},
      {"https://TOKEN@github.com/o/r.git", "https://***@github.com/o/r.git"},
      {"error: Cannot access URL http://user:TOKEN@host:8080/x.git/, return code 22",
       "error: Cannot access URL http://***@host:8080/x.git/, return code 22"},
      {"fatal: unable to access 'https://u:p@h/x/': 403",
       "fatal: unable to access 'https://***@h/x/': 403"},
      {"two: ssh://a:b@one/x and https://c@two", "two: ssh://***@one/x and https://***@two"},
      {"pa@ss in the password: https://u:pa@ss@host/x",
       "pa@ss in the password: https://***@host/x"},
      {"no credentials: https://host/x.git and git@host:x.git",
       "no credentials: https://host/x.git and git@host:x.git"},
      {"an address after the path: https://host/x?to=a@b",
       "an address after the path: https://host/x?to=a@b"},
      {"an apostrophe in the token: https://u:to'k'en@host/x",
       "an apostrophe in the token: https://***@host/x"},
      {"fatal: unable to access 'https://u:it's@h/x/': 401",
       "fatal: unable to access 'https://***@h/x/': 401"},
      {"sub-delimiters: https://u:!$&()*+,;=%40@host/x", "sub-delimiters: https://***@host/x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_url_credentials(c.text), c.shown) << c.text;
}

TEST(UrlWithoutCredentials, DropsTheUserinfoAndItsAt) {
  EXPECT_EQ(url_without_credentials("https://user:TOKEN@host/x.git"), "https://host/x.git");
  EXPECT_EQ(url_without_credentials("https://host/x.git"), "https://host/x.git");
  EXPECT_EQ(url_without_credentials("/srv/remote.git"), "/srv/remote.git");
  EXPECT_TRUE(url_has_credentials("https://TOKEN@host/x.git"));
  EXPECT_FALSE(url_has_credentials("https://host/x.git"));
  EXPECT_FALSE(url_has_credentials("git@host:x.git"));
  // Everything before the last "@" of the authority, whatever characters it holds.
  EXPECT_EQ(url_without_credentials("https://u:to'k@en@host/x.git"), "https://host/x.git");
  EXPECT_EQ(url_without_credentials("HTTPS://t@host/x"), "HTTPS://host/x");
}

TEST(UrlWithoutCredentials, AnSshUrlKeepsItsLoginAndLosesOnlyThePassword) {
  EXPECT_EQ(url_without_credentials("ssh://git@host/x.git"), "ssh://git@host/x.git");
  EXPECT_FALSE(url_has_credentials("ssh://git@host:2222/x.git"));
  EXPECT_EQ(url_without_credentials("ssh://git:secret@host/x.git"), "ssh://git@host/x.git");
  EXPECT_TRUE(url_has_credentials("git+ssh://git:secret@host/x.git"));
}

TEST(UrlUserinfo, SpansTheTextBeforeTheLastAtOfTheAuthority) {
  const std::string url = "https://vesk:a'b@c@127.0.0.1:80/x@y";
  const auto info = url_userinfo(url);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(url.substr(info->start, info->end - info->start), "vesk:a'b@c");
  EXPECT_TRUE(info->user_is_credential);
  EXPECT_FALSE(url_userinfo("https://127.0.0.1/x@y").has_value());
  EXPECT_FALSE(url_userinfo("/srv/a@b.git").has_value());
}

TEST(EscapeControlCharacters, OnlyTabAndKeptLineFeedsPassRaw) {
  struct Case {
    std::string_view text;
    LineBreaks line_breaks;
    std::string_view shown;
  };
  const Case cases[] = {
      {"remote: \x1b]0;owned\x07title", LineBreaks::Escape, "remote: \\u{1b}]0;owned\\u{7}title"},
      {"a\tb\nc", LineBreaks::Escape, "a\tb\\u{a}c"},
      {"a\tb\nc", LineBreaks::Keep, "a\tb\nc"},
      {"line\r\nnext\rover", LineBreaks::Keep, "line\nnext\\u{d}over"},
      {"\x1b[2J\x7f", LineBreaks::Keep, "\\u{1b}[2J\\u{7f}"},
      {"csi \xc2\x9b"
       "31m and \xc3\xa9",
       LineBreaks::Escape, "csi \\u{9b}31m and \xc3\xa9"},
      {"bad \xff byte", LineBreaks::Escape, "bad \xef\xbf\xbd byte"},
      {std::string_view("nul\0here", 8), LineBreaks::Escape, "nul\\u{0}here"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(escape_control_characters(c.text, c.line_breaks), c.shown) << c.text;
  }
}

TEST(ShownText, HidesCredentialsAndEscapesControls) {
  EXPECT_EQ(shown_text("\x1b[31mhttps://u:TOKEN@h/x\x1b[0m"),
            "\\u{1b}[31mhttps://***@h/x\\u{1b}[0m");
}

}  // namespace
}  // namespace vesk
