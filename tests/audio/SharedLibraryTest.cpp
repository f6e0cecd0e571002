// Libraries loaded when first wanted: a table is handed out only when the library and
// every function in it were found, and otherwise the reason names what is missing.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/SharedLibrary.h"

namespace {

// The function table that load fills: both pointers start null, and the loader below sets them
// only through library.take.
struct MathTable {
  double (*cos)(double) = nullptr;
  double (*sqrt)(double) = nullptr;
};

// One parameter row per test. An empty why means a whole table is expected.
struct Case {
  const char* name;
  const char* library;
  std::vector<const char*> symbols;  // taken into cos, then sqrt
  const char* why;                   // "" when the table is whole
};

class SharedLibraryTest : public testing::TestWithParam<Case> {};

TEST_P(SharedLibraryTest, HandsOutAWholeTableOrSaysWhatIsMissing) {
  const Case& c = GetParam();
  const auto loaded =
      SharedLibrary::load<MathTable>(c.library, [&](SharedLibrary& library, MathTable& f) {
        library.take(c.symbols.at(0), f.cos);
        library.take(c.symbols.at(1), f.sqrt);
      });
  // A sentinel shows whether get wrote a reason: on success it must stay unchanged.
  std::string why = "(untouched)";
  const MathTable* table = loaded.get(&why);
  if (std::string(c.why).empty()) {
    ASSERT_NE(table, nullptr) << loaded.problem;
    EXPECT_EQ(why, "(untouched)");
    EXPECT_DOUBLE_EQ(table->cos(0.0), 1.0);
    EXPECT_DOUBLE_EQ(table->sqrt(9.0), 3.0);
  } else {
    EXPECT_EQ(table, nullptr);
    // rfind(prefix, 0) == 0 is a starts-with test, so only the expected prefix is checked. Any
    // text after it, such as the cause following "cannot load libcueboard-none.so.0: ", may vary.
    EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedLibraryTest,
                         testing::Values(Case{"whole", "libm.so.6", {"cos", "sqrt"}, ""},
                                         Case{"no library",
                                              "libcueboard-none.so.0",
                                              {"cos", "sqrt"},
                                              "cannot load libcueboard-none.so.0: "},
                                         Case{"one function missing",
                                              "libm.so.6",
                                              {"cos", "cueboard_none"},
                                              "libm.so.6 has no cueboard_none"},
                                         Case{"the first missing is named",
                                              "libm.so.6",
                                              {"cueboard_first", "cueboard_second"},
                                              "libm.so.6 has no cueboard_first"}),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest parameter names may hold only letters, digits and
                           // underscores, so "no library" becomes "no_library".
                           std::string name = info.param.name;
                           for (char& ch : name) {
                             if (ch == ' ') ch = '_';
                           }
                           return name;
                         });

}  // namespace
