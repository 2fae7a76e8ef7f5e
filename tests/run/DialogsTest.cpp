// The file filter's conversion into Qt's form, which the file-open dialog takes.
#include "run/Dialogs.h"

#include <gtest/gtest.h>

namespace run {
namespace {

// Feeds qtFileFilter strings of alternating descriptions and patterns separated by bars, and
// compares the result with the filter text Qt expects.
struct FilterCase {
    const char* given;
    const char* expected;
};

class FileFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FileFilterTest, TurnsDescriptionPatternPairsIntoQtsForm) {
    EXPECT_EQ(qtFileFilter(QString::fromUtf8(GetParam().given)).toStdString(),
              std::string(GetParam().expected));
}

// Semicolons between patterns become single spaces, and pairs are joined by ";;". A description
// that already ends in "(*.txt)" still gets its pattern appended.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileFilterTest,
    ::testing::Values(FilterCase{"テキストファイル(*.txt)|*.txt",
                                 "テキストファイル(*.txt) (*.txt)"},
                      FilterCase{"Text|*.txt;*.log|All|*.*", "Text (*.txt *.log);;All (*.*)"},
                      FilterCase{"Text|*.txt; *.log", "Text (*.txt *.log)"}, FilterCase{"", ""}));

}  // namespace
}  // namespace run
