#pragma once
// The tools' command lines: one table per tool whose entries name each
// option, what it takes, its usage line and where its value goes. The table
// parses the arguments and writes the usage text, so an option is added by
// adding its entry.
//
// The rules, the same for every tool:
// - "--help" and "-h" stop the parse and ask for the usage text (an error
//   met before them is reported instead);
// - an option's value is the next argument, taken as it is (it may start
//   with '-', as "-" for standard output or "-4,2,0,0" do); "--opt=value" is
//   not a form the tools know, so it is an unknown option;
// - a missing or empty value is an error: "--opt needs a value";
// - an option given again replaces its value, unless it is repeatable, when
//   each value is kept in order;
// - an argument that starts with '-' and names no option is an error:
//   "unknown option --opt";
// - any other argument is an operand: handed to the caller's operand sink
//   when there is one, else an error: "unexpected argument "x"".
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace toolcommon {

// What an option takes.
enum class OptionArity {
  kNone,        // a flag
  kOne,         // one value; given again, the last one counts
  kRepeatable,  // one value each time, all kept
};

// Receives an option's value ("" for a flag); false with the reason in
// `error` refuses it and ends the parse.
using OptionSink = std::function<bool(const std::string& value, std::string* error)>;

struct Option {
  std::string name;       // "--size"; empty for a heading line of the usage
  std::string valueName;  // "WxH" in the usage; empty for a flag
  OptionArity arity = OptionArity::kNone;
  // The usage lines ('\n' between them) beside the option; empty: the
  // option has no line of its own (the text around the list describes it).
  std::string help;
  // The left column of its usage line, when not the name and value name.
  std::string label;
  OptionSink sink;  // null for a heading and for the help entry
  bool isHelp = false;
};

// Entries of each kind, by where the value goes.
Option FlagOption(std::string name, bool* target, bool value, std::string help);
Option FlagOption(std::string name, std::function<bool(std::string* error)> take, std::string help);
Option ValueOption(std::string name, std::string valueName, std::string* target, std::string help);
Option ValueOption(std::string name, std::string valueName, OptionSink sink, std::string help);
// An option with one value that `read` converts and stores; a value it
// refuses is reported as `--opt: "value" is not <what>`.
Option ConvertedOption(std::string name, std::string valueName,
                       std::function<bool(const std::string& value)> read, std::string what,
                       std::string help);
Option RepeatableOption(std::string name, std::string valueName, std::vector<std::string>* target,
                        std::string help);
Option RepeatableOption(std::string name, std::string valueName, OptionSink sink, std::string help);
// "--help" in the option list (it is understood whether listed or not).
Option HelpOption(std::string help);
// A line of its own between options, such as "outputs:".
Option UsageHeading(std::string text);

// Sets the entry's usage label (e.g. "--nv12 FILE --size WxH").
Option Labelled(Option option, std::string label);

enum class ParseResult { kRun, kHelp, kUsageError };

class OptionTable {
 public:
  // The usage is `before`, the options' lines (help text from `helpColumn`),
  // then `after`.
  OptionTable(std::string before, size_t helpColumn, std::vector<Option> options,
              std::string after = "");

  // Parses `args` (argv[1..]), operands into `operand` (null for a tool
  // that takes none). On kUsageError `error` says why.
  ParseResult Parse(const std::vector<std::string>& args, std::string* error,
                    const OptionSink& operand = nullptr) const;

  std::string Usage() const;
  // Every option the table knows, "--help" included, in table order.
  std::vector<std::string> Names() const;

 private:
  const Option* Find(const std::string& name) const;

  std::string mBefore;
  size_t mHelpColumn;
  std::vector<Option> mOptions;
  std::string mAfter;
};

// The argument vector after the program name.
std::vector<std::string> ArgumentsOf(int argc, const char* const* argv);

// A command line of options and exactly `count` operands (into `operands`).
// True to run; else the tool returns `*exitCode`: 0 after --help (the usage
// on standard output), 2 after a mistake ("tool: reason" and the usage on
// `err`).
bool ParseWithOperands(const OptionTable& table, int argc, const char* const* argv,
                       const char* tool, size_t count, std::vector<std::string>* operands,
                       FILE* err, int* exitCode);

// "--prop name=value", repeatable, into `properties` in command-line order:
// a name, '=', then any value on the same line (the properties file the
// tools write holds one a line, so a line break would set a second one).
Option PropertyOption(std::vector<std::string>* properties, std::string help);

}  // namespace toolcommon
