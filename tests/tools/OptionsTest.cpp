// The tools' option table: the one parsing rule every tool follows, and the
// usage text it lays out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "toolcommon/Options.h"

namespace {

using toolcommon::ParseResult;

// What a small table's options leave behind.
struct Parsed {
  std::string out;
  std::vector<std::string> props;
  std::vector<std::string> inputs;
  // Starts false, so a true value afterwards can only come from the flag.
  bool keep = false;
};

// The entries write through pointers into the caller's struct, so that struct has to outlive the
// table. There is no help entry here, yet the tests below get kHelp from --help and -h, so the
// parser handles those two itself.
toolcommon::OptionTable SmallTable(Parsed* p) {
  return toolcommon::OptionTable("", 20,
                                 {
                                     toolcommon::ValueOption("--out", "FILE", &p->out, "o"),
                                     toolcommon::PropertyOption(&p->props, "p"),
                                     toolcommon::RepeatableOption("--in", "FILE", &p->inputs, "i"),
                                     toolcommon::FlagOption("--keep", &p->keep, true, "k"),
                                     toolcommon::ValueOption(
                                         "--even", "N",
                                         [](const std::string& value, std::string* error) {
                                           // Stands for an option with its own check: it accepts
                                           // values of even length and otherwise fills in the
                                           // reason. "abc" has three characters, so the parse ends
                                           // with this text as its error.
                                           if (value.size() % 2 == 0) return true;
                                           *error = "--even: \"" + value + "\" is odd";
                                           return false;
                                         },
                                         ""),
                                 });
}

struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  ParseResult result;
  // For kRun and kHelp this is empty, and the test then requires that the parser left the error
  // string untouched.
  const char* error;  // the whole reason, for kUsageError
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class OptionTableParse : public ::testing::TestWithParam<ParseCase> {};

// Every case builds a new table over a new Parsed, so no value carries over from one case to the
// next.
TEST_P(OptionTableParse, ResultAndReason) {
  const ParseCase& c = GetParam();
  Parsed p;
  std::string error;
  EXPECT_EQ(SmallTable(&p).Parse(c.args, &error), c.result);
  // Compares the full text, not a part of it, so rewording a message in the option table breaks
  // these cases.
  EXPECT_EQ(error, c.result == ParseResult::kUsageError ? c.error : "");
}

// Arguments are handled from left to right and the first decisive one ends the parse: in Help the
// unknown --bogus comes after --help and is not reported, while in ErrorBeforeHelpWins it comes
// first and is. An empty value counts as missing, and a value must be a separate argument, so
// --out=x is looked up whole and not found.
INSTANTIATE_TEST_SUITE_P(
    Rules, OptionTableParse,
    ::testing::Values(
        ParseCase{"Nothing", {}, ParseResult::kRun, ""},
        ParseCase{"Help", {"--keep", "--help", "--bogus"}, ParseResult::kHelp, ""},
        ParseCase{"ShortHelp", {"-h"}, ParseResult::kHelp, ""},
        ParseCase{"ErrorBeforeHelpWins",
                  {"--bogus", "--help"},
                  ParseResult::kUsageError,
                  "unknown option --bogus"},
        ParseCase{"MissingValue", {"--out"}, ParseResult::kUsageError, "--out needs a value"},
        ParseCase{
            "EmptyValue", {"--out", "", "--keep"}, ParseResult::kUsageError, "--out needs a value"},
        ParseCase{
            "EqualsFormIsUnknown", {"--out=x"}, ParseResult::kUsageError, "unknown option --out=x"},
        ParseCase{
            "SingleDashIsUnknown", {"-o", "x"}, ParseResult::kUsageError, "unknown option -o"},
        ParseCase{"StrayArgument",
                  {"file.nv12"},
                  ParseResult::kUsageError,
                  "unexpected argument \"file.nv12\""},
        ParseCase{
            "SinkRefuses", {"--even", "abc"}, ParseResult::kUsageError, "--even: \"abc\" is odd"},
        ParseCase{"PropertyWithoutEquals",
                  {"--prop", "vendor.x"},
                  ParseResult::kUsageError,
                  "--prop: \"vendor.x\" is not name=value"},
        ParseCase{"PropertyWithoutName",
                  {"--prop", "=1"},
                  ParseResult::kUsageError,
                  "--prop: \"=1\" is not name=value"},
        // The properties file holds one a line: a line break would set a
        // second property.
        ParseCase{"PropertyOverTwoLines",
                  {"--prop", "a=1\nb=2"},
                  ParseResult::kUsageError,
                  "--prop: \"a=1\nb=2\" is not name=value"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return info.param.name; });

TEST(OptionTableValues, LastOneCountsRepeatablesAreKeptValuesAreTakenAsGiven) {
  Parsed p;
  std::string error;
  // An option that needs a value takes the next argument whatever it looks like. The second --out
  // therefore consumes --keep and replaces "a", and "-" and "-4,2" are accepted as inputs although
  // they start with a dash. A property needs a name before its first equals sign; later ones
  // belong to the value, so "y=a=b" passes.
  ASSERT_EQ(SmallTable(&p).Parse({"--out", "a", "--in", "-", "--prop", "x=1", "--out", "--keep",
                                  "--in", "-4,2", "--prop", "y=a=b"},
                                 &error),
            ParseResult::kRun)
      << error;
  EXPECT_EQ(p.out, "--keep");  // a value, not the flag
  EXPECT_FALSE(p.keep);
  EXPECT_EQ(p.inputs, (std::vector<std::string>{"-", "-4,2"}));
  EXPECT_EQ(p.props, (std::vector<std::string>{"x=1", "y=a=b"}));

  Parsed q;
  std::vector<std::string> operands;
  // The third argument receives whatever is not an option; without it such an argument is a usage
  // error, as StrayArgument shows. Operands and options may be mixed: "a" does not end the
  // options, and a lone "-" is an operand.
  ASSERT_EQ(SmallTable(&q).Parse({"a", "--keep", "-", "b"}, &error,
                                 [&operands](const std::string& arg, std::string*) {
                                   // Returning true accepts the operand. The unnamed second
                                   // parameter is where a handler would put its reason for
                                   // refusing one.
                                   operands.push_back(arg);
                                   return true;
                                 }),
            ParseResult::kRun);
  EXPECT_TRUE(q.keep);
  EXPECT_EQ(operands, (std::vector<std::string>{"a", "-", "b"}));
}

TEST(OptionTableUsage, LinesHeadingsLabelsAndHiddenEntries) {
  bool flag = false;
  std::string value;
  // The 16 is the column where help texts start.
  const toolcommon::OptionTable table(
      "usage: tool [options]\n", 16,
      {
          toolcommon::UsageHeading("inputs:"),
          toolcommon::Labelled(toolcommon::ValueOption("--in", "FILE", &value, "first\nsecond"),
                               "--in FILE --x N"),
          toolcommon::ValueOption("--x", "N", &value, ""),  // described with --in
          toolcommon::ValueOption("--long-option", "FILE", &value, "past the column"),
          toolcommon::FlagOption("--flag", &flag, true, "a flag"),
          toolcommon::HelpOption("this text"),
      },
      "end\n");
  // "--flag" with its indent takes 8 characters and is padded to column 16. The label "--in FILE
  // --x N" ends at 17 and "--long-option FILE" at 20, both past the column, so their texts follow
  // after two spaces. A newline in a help text continues at the column, and an entry with an empty
  // text gets no line.
  EXPECT_EQ(table.Usage(),
            "usage: tool [options]\n"
            "inputs:\n"
            "  --in FILE --x N  first\n"
            "                second\n"
            "  --long-option FILE  past the column\n"
            "  --flag        a flag\n"
            "  --help        this text\n"
            "end\n");
  // Names follow the order of the table and include --x, which the usage text hides as an entry.
  // The heading gives no name, and the labelled entry keeps its plain --in, so a check of
  // documented options still sees each one.
  EXPECT_EQ(table.Names(),
            (std::vector<std::string>{"--in", "--x", "--long-option", "--flag", "--help"}));
}

}  // namespace
