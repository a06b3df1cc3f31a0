/*
 * Turns blueprint text into modules and variables in one pass, then resolves what a module amounts
 * to for one architecture. The parser evaluates as it reads: variable references and `+` become
 * finished values at once, so a name must be assigned above its first use. The queries afterwards
 * work only on those finished values: properties are merged from defaults, the module and its arch
 * block, and the walk over whole_static_libs repeats that for each library it reaches. Failures
 * travel as a false return with a reason in *error, and the callers pass the innermost reason on
 * unchanged.
 */
#include "blueprint/Blueprint.h"

#include <cctype>

namespace blueprint {

// A linear search in file order. A value that is not a map has no fields, so lookups can be
// chained without checking the kind first.
const Value* Value::Field(const std::string& name) const {
  for (const auto& field : fields) {
    if (field.first == name) return &field.second;
  }
  return nullptr;
}

// A module without a name, or with one that is not a string, gives "".
std::string Module::Name() const {
  const Value* name = properties.Field("name");
  return name != nullptr && name->kind == Value::Kind::kString ? name->text : "";
}

// The pointer leads into `modules`, so it holds only as long as that vector is not changed.
const Module* File::Find(const std::string& name) const {
  for (const Module& module : modules) {
    if (module.Name() == name) return &module;
  }
  return nullptr;
}

namespace {

// Recursive descent over the text; the first error stops the parse.
class Parser {
 public:
  Parser(const std::string& text, File* file) : mText(text), mFile(file) {}

  // Each turn reads one top-level item: a name, then a map for a module or an assignment. *error
  // is written only on failure; modules and variables read before the error stay in the file.
  bool Run(std::string* error) {
    SkipSpace();
    while (mOk && mPos < mText.size()) {
      const int line = mLine;
      const std::string name = Identifier();
      SkipSpace();
      if (!mOk) break;
      if (Peek('{')) {
        Module module;
        module.type = name;
        module.line = line;
        module.properties = MapValue();
        mFile->modules.push_back(module);
      } else if (Consume("+=")) {
        Assign(name, true);
      } else if (Consume("=")) {
        Assign(name, false);
      } else {
        Fail("expected '{', '=' or '+=' after " + name);
      }
      SkipSpace();
    }
    if (!mOk) *error = "line " + std::to_string(mErrorLine) + ": " + mError;
    return mOk;
  }

 private:
  // Only the first failure is kept. While the parser unwinds, callers may fail again on half-built
  // values, and those follow-up messages must not hide the cause. The line recorded is where the
  // parser stands now, which can be below the faulty token once space has been skipped.
  void Fail(const std::string& what) {
    if (!mOk) return;
    mOk = false;
    mError = what;
    mErrorLine = mLine;
  }

  // Needs mPos inside the text. Consumed text goes through here one character at a time, since a
  // jump past a newline would put later line numbers off.
  void Advance() {
    if (mText[mPos] == '\n') ++mLine;
    ++mPos;
  }

  void SkipSpace() {
    while (mPos < mText.size()) {
      if (std::isspace(static_cast<unsigned char>(mText[mPos]))) {
        Advance();
      } else if (mText.compare(mPos, 2, "//") == 0) {
        while (mPos < mText.size() && mText[mPos] != '\n') Advance();
      } else if (mText.compare(mPos, 2, "/*") == 0) {
        const size_t end = mText.find("*/", mPos + 2);
        if (end == std::string::npos) {
          Fail("unterminated comment");
          mPos = mText.size();
          return;
        }
        while (mPos < end + 2) Advance();
      } else {
        return;
      }
    }
  }

  bool Peek(char c) const { return mPos < mText.size() && mText[mPos] == c; }

  // Matches at the current position and also skips the space behind the token, so the next Peek
  // looks at a real token. Nothing moves when the token is absent.
  bool Consume(const char* token) {
    const std::string t(token);
    if (mText.compare(mPos, t.size(), t) != 0) return false;
    for (size_t i = 0; i < t.size(); ++i) Advance();
    SkipSpace();
    return true;
  }

  void Expect(const char* token) {
    if (!Consume(token)) Fail(std::string("expected '") + token + "'");
  }

  std::string Identifier() {
    const size_t start = mPos;
    while (mPos < mText.size() &&
           (std::isalnum(static_cast<unsigned char>(mText[mPos])) || mText[mPos] == '_')) {
      Advance();
    }
    if (mPos == start || std::isdigit(static_cast<unsigned char>(mText[start]))) {
      Fail("expected a name");
      return "";
    }
    return mText.substr(start, mPos - start);
  }

  void Assign(const std::string& name, bool append) {
    // The value is evaluated before the name is entered, so `v = v` fails as an undefined
    // variable, while `v += v` doubles a list.
    const Value value = Expression();
    if (!mOk) return;
    auto found = mFile->variables.find(name);
    if (append) {
      if (found == mFile->variables.end()) {
        Fail("+= to an undefined variable " + name);
        return;
      }
      found->second = Combine(found->second, value);
    } else if (found != mFile->variables.end()) {
      Fail("variable " + name + " assigned twice");
    } else {
      mFile->variables[name] = value;
    }
  }

  // operand ('+' operand)*
  Value Expression() {
    Value value = Operand();
    SkipSpace();
    while (mOk && Consume("+")) value = Combine(value, Operand());
    return value;
  }

  // Returns a new value and leaves both operands alone, so a variable used in a sum keeps its own
  // value. For lists, ["a"] + ["b"] gives ["a", "b"].
  Value Combine(const Value& left, const Value& right) {
    Value sum = left;
    if (left.kind != right.kind) {
      Fail("'+' between values of different kinds");
      return sum;
    }
    switch (left.kind) {
      case Value::Kind::kString:
        sum.text += right.text;
        break;
      case Value::Kind::kInteger:
        sum.number += right.number;
        break;
      case Value::Kind::kList:
        sum.items.insert(sum.items.end(), right.items.begin(), right.items.end());
        break;
      case Value::Kind::kMap:
        sum.fields.insert(sum.fields.end(), right.fields.begin(), right.fields.end());
        break;
      case Value::Kind::kBool:
        Fail("'+' between booleans");
        break;
    }
    return sum;
  }

  Value Operand() {
    SkipSpace();
    Value value;
    if (mPos >= mText.size()) {
      Fail("expected a value at the end of the file");
    } else if (Peek('"')) {
      // A fresh Value is already a string, so only the text needs setting here and for raw
      // strings.
      value.text = QuotedString();
    } else if (Peek('`')) {
      value.text = RawString();
    } else if (Peek('[')) {
      value = ListValue();
    } else if (Peek('{')) {
      value = MapValue();
    } else if (Peek('-') || std::isdigit(static_cast<unsigned char>(mText[mPos]))) {
      value.kind = Value::Kind::kInteger;
      size_t used = 0;
      try {
        // 24 characters are enough for any 64-bit number with its sign. A lone '-' or a number out
        // of range makes stoll throw; `used` then stays 0 and nothing is consumed.
        value.number = std::stoll(mText.substr(mPos, 24), &used);
      } catch (...) {
        Fail("not an integer");
      }
      for (size_t i = 0; i < used; ++i) Advance();
    } else {
      const std::string name = Identifier();
      if (name == "true" || name == "false") {
        value.kind = Value::Kind::kBool;
        value.flag = name == "true";
      } else if (mOk) {
        auto found = mFile->variables.find(name);
        if (found == mFile->variables.end()) {
          Fail("undefined variable " + name);
        } else {
          // The variable's value is copied in, so a later `+=` does not reach the places that
          // already used it.
          value = found->second;
        }
      }
    }
    SkipSpace();
    return value;
  }

  std::string QuotedString() {
    std::string text;
    Advance();  // "
    // After a backslash, n and t become newline and tab and any other character stands for itself,
    // so \" does not end the string. A bare newline does end the scan and is reported as
    // unterminated.
    while (mPos < mText.size() && mText[mPos] != '"') {
      if (mText[mPos] == '\n') break;
      if (mText[mPos] == '\\' && mPos + 1 < mText.size()) {
        Advance();
        const char c = mText[mPos];
        text.push_back(c == 'n' ? '\n' : c == 't' ? '\t' : c);
      } else {
        text.push_back(mText[mPos]);
      }
      Advance();
    }
    if (!Peek('"')) {
      Fail("unterminated string");
      return text;
    }
    Advance();
    return text;
  }

  // No escapes here, and newlines are allowed. The final loop runs up to and including the closing
  // backtick.
  std::string RawString() {
    Advance();  // `
    const size_t end = mText.find('`', mPos);
    if (end == std::string::npos) {
      Fail("unterminated raw string");
      mPos = mText.size();
      return "";
    }
    std::string text = mText.substr(mPos, end - mPos);
    while (mPos <= end) Advance();
    return text;
  }

  Value ListValue() {
    Value list;
    list.kind = Value::Kind::kList;
    Expect("[");
    // The closing bracket is tested again after each comma, which is what admits a trailing comma
    // as in ["x.cpp",]. Without a comma the loop ends and Expect reports whatever stands there
    // instead of ']'.
    while (mOk && !Peek(']')) {
      list.items.push_back(Expression());
      if (!Consume(",")) break;
    }
    Expect("]");
    return list;
  }

  Value MapValue() {
    Value map;
    map.kind = Value::Kind::kMap;
    Expect("{");
    while (mOk && !Peek('}')) {
      const std::string name = Identifier();
      SkipSpace();
      Expect(":");
      if (!mOk) break;
      // Checked before the value is read, so the error points near the repeated name.
      if (map.Field(name) != nullptr) {
        Fail("property " + name + " set twice");
        break;
      }
      map.fields.emplace_back(name, Expression());
      if (!Consume(",")) break;
    }
    Expect("}");
    return map;
  }

  // Held by reference: the text must outlive the parser.
  const std::string& mText;
  File* mFile;
  size_t mPos = 0;
  int mLine = 1;
  bool mOk = true;
  std::string mError;
  int mErrorLine = 0;
};

// Lists append, maps merge field by field, other values of `over` replace.
void MergeInto(Value* base, const Value& over) {
  for (const auto& field : over.fields) {
    Value* existing = nullptr;
    for (auto& mine : base->fields) {
      if (mine.first == field.first) existing = &mine.second;
    }
    // Fields new to the base go at its end; pushing back could move the others, but `existing` is
    // null on this path.
    if (existing == nullptr) {
      base->fields.push_back(field);
    } else if (existing->kind == Value::Kind::kList && field.second.kind == Value::Kind::kList) {
      existing->items.insert(existing->items.end(), field.second.items.begin(),
                             field.second.items.end());
    } else if (existing->kind == Value::Kind::kMap && field.second.kind == Value::Kind::kMap) {
      MergeInto(existing, field.second);
    } else {
      *existing = field.second;
    }
  }
}

// Only the top level is filtered; a field of that name inside a nested map stays.
Value WithoutField(const Value& map, const std::string& name) {
  Value copy = map;
  copy.fields.clear();
  for (const auto& field : map.fields) {
    if (field.first != name) copy.fields.push_back(field);
  }
  return copy;
}

}  // namespace

bool Parse(const std::string& text, File* file, std::string* error) {
  *file = File();
  return Parser(text, file).Run(error);
}

bool EffectiveProperties(const File& file, const Module& module, const std::string& arch,
                         Value* properties, std::string* error) {
  // Built up from weakest to strongest: each defaults module in listed order, the module's own top
  // level, then its arch block. With defaults cflags ["-Wall"], own ["-O2"] and an x86_64 block
  // ["-mavx2"], the result is -Wall -O2 -mavx2. *properties is assigned only on success.
  Value merged;
  merged.kind = Value::Kind::kMap;
  for (const std::string& name : Strings(module.properties, "defaults")) {
    const Module* defaults = file.Find(name);
    if (defaults == nullptr) {
      *error = module.Name() + ": no defaults module " + name;
      return false;
    }
    Value inherited;
    // Defaults may have defaults of their own, and their arch block is resolved here too, so the
    // module's top level still wins over it.
    if (!EffectiveProperties(file, *defaults, arch, &inherited, error)) return false;
    // Without this, a module lacking a name would inherit that of its defaults.
    MergeInto(&merged, WithoutField(inherited, "name"));
  }
  MergeInto(&merged, WithoutField(module.properties, "arch"));
  const Value* archs = module.properties.Field("arch");
  const Value* block = archs != nullptr ? archs->Field(arch) : nullptr;
  if (block != nullptr) MergeInto(&merged, *block);
  *properties = merged;
  return true;
}

// Order and duplicates are kept. A property that is not a list gives an empty result, and an item
// that is not a string contributes its empty text.
std::vector<std::string> Strings(const Value& map, const std::string& name) {
  std::vector<std::string> strings;
  const Value* list = map.Field(name);
  if (list == nullptr || list->kind != Value::Kind::kList) return strings;
  for (const Value& item : list->items) strings.push_back(item.text);
  return strings;
}

bool LinkedInWhole(const File& file, const std::string& name, const std::string& arch,
                   std::vector<ArchModule>* modules, std::string* error) {
  const Module* module = file.Find(name);
  if (module == nullptr) {
    *error = "no module " + name;
    return false;
  }
  ArchModule found{name, Value()};
  if (!EffectiveProperties(file, *module, arch, &found.properties, error)) return false;
  // Added before its libraries, so the module asked for is always first in a list that started
  // empty. A library reached by two paths is listed twice.
  modules->push_back(found);
  // Strings returns its own vector, so the loop stays valid while the recursion grows `modules`
  // and moves its elements.
  for (const std::string& lib : Strings(modules->back().properties, "whole_static_libs")) {
    if (!LinkedInWhole(file, lib, arch, modules, error)) return false;
  }
  return true;
}

}  // namespace blueprint
