#include "process/supervision/restart_watch/glob_pattern.hpp"

#include <gtest/gtest.h>

namespace plax {
namespace {

TEST(GlobPattern, MatchesProjectRelativePathsWithWildcardsThatCrossSeparators) {
  const struct {
    std::string_view pattern;
    std::string_view path;
    bool matches;
  } cases[] = {
      {"*.toml", "Cargo.toml", true},
      {"*.toml", "crates/a/Cargo.toml", true},  // "*" crosses separators
      {"*.toml", "Cargo.tomlx", false},
      {"*.toml", "Cargo.TOML", false},  // case-sensitive
      {"src/**/*.ts", "src/a.ts", true},
      {"src/**/*.ts", "src/x/y/a.ts", true},
      {"src/**/*.ts", "srcx/a.ts", false},
      {"**/*.rs", "main.rs", true},
      {"**/*.rs", "a/b/main.rs", true},
      {"src/**", "src/a/b", true},
      {"src/lib*.rs", "src/lib.rs", true},
      {"src/lib*.rs", "src/libfoo.rs", true},
      {"*.env", ".env", true},  // a leading dot is an ordinary character
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"file[0-9].log", "file7.log", true},
      {"file[!0-9].log", "file7.log", false},
      {"file[!0-9].log", "filex.log", true},
      {"[]]x", "]x", true},
      {"*.{ts,tsx}", "app.tsx", true},
      {"*.{ts,tsx}", "app.ts", true},
      {"*.{ts,tsx}", "app.js", false},
      {"{src,lib}/*.c", "lib/a.c", true},
      {"src/a.ts", "src\\a.ts", true},  // either separator matches either
      {"src\\*.ts", "src/a.ts", true},
      {"config.json", "config.json", true},
      {"config.json", "other.json", false},
  };
  for (const auto& c : cases) {
    auto pattern = GlobPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern << ": " << pattern.error();
    EXPECT_EQ(pattern->matches(c.path), c.matches) << c.pattern << " vs " << c.path;
  }
}

TEST(GlobPattern, RefusesMalformedPatterns) {
  const struct {
    std::string_view pattern;
    bool valid_glob;
    bool compiles;
  } cases[] = {
      {"[a-", false, false},   {"a/***/b", false, false}, {"a**/b", false, false},
      {"a/**b", false, false}, {"**", true, true},        {"a/**/b", true, true},
      {"{a,b", true, false},   {"a}", true, false},       {"{a,{b,c}}", true, false},
      {"[z-a]", true, false},  {"x{[}],y}", true, true},  {"plain", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_glob(c.pattern), c.valid_glob) << c.pattern;
    EXPECT_EQ(GlobPattern::compile(c.pattern).has_value(), c.compiles) << c.pattern;
  }
}

}  // namespace
}  // namespace plax
