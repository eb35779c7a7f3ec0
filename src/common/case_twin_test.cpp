// Tests for case_twin on the file system the tests run on: Windows' (and Wine's) does not tell
// case apart, Linux's does.
#include "common/case_twin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/test_support.h"

namespace vesk {
namespace {

using test::TempDir;

TEST(CaseTwin, AnEntryReachedUnderAnotherCaseIsNamedAsItIsSpelt) {
  const TempDir dir;
  fs::create_directories(dir.path() / "brisk");
  const bool folds = test::folds_case(dir.path());
  for (const char* other : {"Brisk", "BRISK", "bRiSk"}) {
    EXPECT_EQ(case_twin(dir.path(), other),
              folds ? std::optional<std::string>("brisk") : std::nullopt)
        << other;
  }
  // The entry itself, a name apart by more than case, and a name nothing answers to.
  for (const char* apart : {"brisk", "brisk2", "brsik", "calm"}) {
    EXPECT_EQ(case_twin(dir.path(), apart), std::nullopt) << apart;
  }
  EXPECT_EQ(case_twin(dir.path() / "missing", "brisk"), std::nullopt);
  // A name without letters has no other case.
  fs::create_directories(dir.path() / "007");
  EXPECT_EQ(case_twin(dir.path(), "007"), std::nullopt);
}

TEST(CaseTwin, NamesApartOnlyByCaseThatAreBothThereAreNoTwins) {
  const TempDir dir;
  fs::create_directories(dir.path() / "brisk");
  fs::create_directories(dir.path() / "Brisk");
  // Where case is not told apart the second is the first, and stays its twin.
  const bool folds = test::folds_case(dir.path());
  EXPECT_EQ(case_twin(dir.path(), "brisk"), std::nullopt);
  EXPECT_EQ(case_twin(dir.path(), "Brisk"),
            folds ? std::optional<std::string>("brisk") : std::nullopt);
  EXPECT_EQ(case_twin(dir.path(), "BRISK"),
            folds ? std::optional<std::string>("brisk") : std::nullopt);
}

}  // namespace
}  // namespace vesk
