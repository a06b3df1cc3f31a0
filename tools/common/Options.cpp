/*
 * Turns a declarative list of options into both a command-line parser and its usage text. The
 * factory functions wrap a caller's variable or function in a sink, and OptionTable keeps the
 * resulting records in the order given. Parse walks the arguments once, finds each record by name
 * and hands the value to its sink at once, so results land in the caller's variables while parsing
 * still runs. Usage and Names read the same records, which keeps the help in step with what is
 * accepted.
 */
#include "toolcommon/Options.h"

#include <utility>

namespace toolcommon {

namespace {

Option MakeOption(std::string name, std::string valueName, OptionArity arity, OptionSink sink,
                  std::string help) {
  Option option;
  option.name = std::move(name);
  option.valueName = std::move(valueName);
  option.arity = arity;
  option.sink = std::move(sink);
  option.help = std::move(help);
  return option;
}

bool IsHelpWord(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

// The sink keeps the bare pointer, so the target must outlive every Parse of the table. The value
// is what the flag stores when present, so one flag can set a variable to true and another set it
// back to false.
Option FlagOption(std::string name, bool* target, bool value, std::string help) {
  return FlagOption(
      std::move(name),
      [target, value](std::string*) {
        *target = value;
        return true;
      },
      std::move(help));
}

Option FlagOption(std::string name, std::function<bool(std::string* error)> take,
                  std::string help) {
  return MakeOption(
      std::move(name), "", OptionArity::kNone,
      [take = std::move(take)](const std::string&, std::string* error) { return take(error); },
      std::move(help));
}

Option ValueOption(std::string name, std::string valueName, std::string* target, std::string help) {
  return ValueOption(
      std::move(name), std::move(valueName),
      [target](const std::string& value, std::string*) {
        *target = value;
        return true;
      },
      std::move(help));
}

Option ValueOption(std::string name, std::string valueName, OptionSink sink, std::string help) {
  return MakeOption(std::move(name), std::move(valueName), OptionArity::kOne, std::move(sink),
                    std::move(help));
}

Option ConvertedOption(std::string name, std::string valueName,
                       std::function<bool(const std::string& value)> read, std::string what,
                       std::string help) {
  // Built before the name is moved into the option below. With name --n and what "a number", the
  // value x is refused as: --n: "x" is not a number.
  std::string refusal = name + ": \"";
  return ValueOption(
      std::move(name), std::move(valueName),
      [read = std::move(read), refusal = std::move(refusal), what = std::move(what)](
          const std::string& value, std::string* error) {
        // Only the verdict comes back from read, so it has to store the converted value itself.
        if (read(value)) return true;
        *error = refusal + value + "\" is not " + what;
        return false;
      },
      std::move(help));
}

Option RepeatableOption(std::string name, std::string valueName, std::vector<std::string>* target,
                        std::string help) {
  return RepeatableOption(
      std::move(name), std::move(valueName),
      [target](const std::string& value, std::string*) {
        target->push_back(value);
        return true;
      },
      std::move(help));
}

Option RepeatableOption(std::string name, std::string valueName, OptionSink sink,
                        std::string help) {
  return MakeOption(std::move(name), std::move(valueName), OptionArity::kRepeatable,
                    std::move(sink), std::move(help));
}

Option HelpOption(std::string help) {
  // The null sink is never called: Parse returns at the help word before it looks up an option.
  Option option = MakeOption("--help", "", OptionArity::kNone, nullptr, std::move(help));
  option.isHelp = true;
  return option;
}

// With neither name nor label, the record is skipped by Find and printed by Usage as a line of its
// own.
Option UsageHeading(std::string text) {
  Option option;
  option.help = std::move(text);
  return option;
}

// Changes only the left column of the usage text; Parse still matches the option by its name.
Option Labelled(Option option, std::string label) {
  option.label = std::move(label);
  return option;
}

Option PropertyOption(std::vector<std::string>* properties, std::string help) {
  return RepeatableOption(
      "--prop", "name=value",
      [properties](const std::string& text, std::string* error) {
        const size_t equals = text.find('=');
        // Only the first equals sign counts: a=b=c and a= pass, =b does not. The text is stored
        // unsplit.
        if (equals == std::string::npos || equals == 0 || text.find('\n') != std::string::npos) {
          *error = "--prop: \"" + text + "\" is not name=value";
          return false;
        }
        properties->push_back(text);
        return true;
      },
      std::move(help));
}

OptionTable::OptionTable(std::string before, size_t helpColumn, std::vector<Option> options,
                         std::string after)
    : mBefore(std::move(before)),
      mHelpColumn(helpColumn),
      mOptions(std::move(options)),
      mAfter(std::move(after)) {}

const Option* OptionTable::Find(const std::string& name) const {
  for (const Option& option : mOptions) {
    if (!option.name.empty() && option.name == name) return &option;
  }
  return nullptr;
}

ParseResult OptionTable::Parse(const std::vector<std::string>& args, std::string* error,
                               const OptionSink& operand) const {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends the parse at once, though sinks of earlier arguments have already run and an
    // earlier error has already won. A help word standing as an option's value is consumed below
    // and does not get here.
    if (IsHelpWord(arg)) return ParseResult::kHelp;
    const Option* option = Find(arg);
    if (option == nullptr) {
      // A lone - is an operand. An argument such as --n=3 is looked up whole, so a value has to
      // follow as a separate argument.
      if (arg.size() > 1 && arg[0] == '-') {
        *error = "unknown option " + arg;
        return ParseResult::kUsageError;
      }
      if (!operand) {
        *error = "unexpected argument \"" + arg + "\"";
        return ParseResult::kUsageError;
      }
      if (!operand(arg, error)) return ParseResult::kUsageError;
      continue;
    }
    std::string value;
    // kOne and kRepeatable are parsed alike. Giving an option twice calls its sink twice: a string
    // target keeps the last value, a vector target collects both.
    if (option->arity != OptionArity::kNone) {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        *error = arg + " needs a value";
        return ParseResult::kUsageError;
      }
      value = args[++i];
    }
    if (!option->sink(value, error)) return ParseResult::kUsageError;
  }
  return ParseResult::kRun;
}

std::string OptionTable::Usage() const {
  std::string text = mBefore;
  for (const Option& option : mOptions) {
    // An option without help text is still parsed but stays out of the usage.
    if (option.help.empty()) continue;
    std::string label = option.label;
    if (label.empty() && !option.name.empty()) {
      label = option.valueName.empty() ? option.name : option.name + " " + option.valueName;
    }
    if (label.empty()) {  // a heading
      text += option.help + "\n";
      continue;
    }
    std::string line = "  " + label;
    // Pads to the help column, or by two spaces when the label reaches too far. With column 24, "
    // --prop name=value" has 19 characters and gets 5 spaces; a line of 23 gets 2, and its help
    // starts one column late.
    line.append(line.size() + 2 <= mHelpColumn ? mHelpColumn - line.size() : 2, ' ');
    size_t start = 0;
    while (start <= option.help.size()) {
      const size_t end = option.help.find('\n', start);
      const size_t stop = end == std::string::npos ? option.help.size() : end;
      // Further lines of a help text have no label, so the whole indent is written here.
      if (start > 0) line.append(mHelpColumn, ' ');
      text += line + option.help.substr(start, stop - start) + "\n";
      line.clear();
      if (end == std::string::npos) break;
      start = end + 1;
    }
  }
  return text + mAfter;
}

std::vector<std::string> OptionTable::Names() const {
  std::vector<std::string> names;
  for (const Option& option : mOptions) {
    if (!option.name.empty()) names.push_back(option.name);
  }
  // Parse accepts --help even when the table has no such record, so the list names it regardless.
  if (Find("--help") == nullptr) names.emplace_back("--help");
  return names;
}

std::vector<std::string> ArgumentsOf(int argc, const char* const* argv) {
  return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>();
}

// Returns true only when the tool should go on, and then leaves the exit code untouched. Help goes
// to stdout with status 0; bad usage prints the table to err with status 2, preceded by a message
// unless only the operand count was wrong.
bool ParseWithOperands(const OptionTable& table, int argc, const char* const* argv,
                       const char* tool, size_t count, std::vector<std::string>* operands,
                       FILE* err, int* exitCode) {
  std::string error;
  switch (table.Parse(ArgumentsOf(argc, argv), &error,
                      [operands](const std::string& operand, std::string*) {
                        operands->push_back(operand);
                        return true;
                      })) {
    case ParseResult::kHelp:
      std::fputs(table.Usage().c_str(), stdout);
      *exitCode = 0;
      return false;
    case ParseResult::kUsageError:
      std::fprintf(err, "%s: %s\n", tool, error.c_str());
      break;
    case ParseResult::kRun:
      // Counts the whole vector, so it has to be empty on entry.
      if (operands->size() == count) return true;
      break;
  }
  std::fputs(table.Usage().c_str(), err);
  *exitCode = 2;
  return false;
}

}  // namespace toolcommon
