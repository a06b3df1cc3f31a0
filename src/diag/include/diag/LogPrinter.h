#pragma once
// Printer family behind the level functions. The system installs one
// TimingLogPrinter<AndroidSystemLogPrinter>, created by the first message
// that passes the filters, for the life of the process.
#include <cstdarg>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace PXM {

enum LogLevelBit : int { kLevelDebug = 1, kLevelInfo = 2, kLevelWarning = 4, kLevelError = 8 };

class ILogPrinter {
 public:
  virtual ~ILogPrinter() = default;
  virtual void Print(int level, const char* levelText, const char* moduleTag, const char* format,
                     va_list args) = 0;
  virtual void Print(int level, const std::string& levelText, const std::string& moduleTag,
                     const std::string& format, va_list args) = 0;
};

class ITimingLogPrinter : public ILogPrinter {
 public:
  virtual std::string GetTimeString() = 0;
};

class AndroidSystemLogPrinter : public ITimingLogPrinter {
 public:
  void Print(int level, const char* levelText, const char* moduleTag, const char* format,
             va_list args) override;
  void Print(int level, const std::string& levelText, const std::string& moduleTag,
             const std::string& format, va_list args) override;
  std::string GetTimeString() override { return std::string(); }
};

template <typename P>
class TimingLogPrinter : public P {
 public:
  std::string GetTimeString() override {
    char text[32] = {0};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    return text;
  }
};

// Process-wide printer registry: the level mask, the current printer and the
// mutex that serialises printer creation and every Print call.
class LogPrinterRegistry {
 public:
  static LogPrinterRegistry& Instance();
  ~LogPrinterRegistry();

  int LevelMask() const { return mLevelMask; }
  // Prints through the current printer, creating the system printer first
  // if there is none. A failed creation drops the message.
  void Print(int level, const char* levelText, const char* moduleTag, const char* format,
             va_list args);

 private:
  LogPrinterRegistry() = default;
  int mLevelMask = kLevelDebug | kLevelInfo | kLevelWarning | kLevelError;
  ILogPrinter* mPrinter = nullptr;
  std::mutex mMutex;
  int mUserCount = 0;
};

// The tag prefix of every message and the cut applied to prefix + module tag.
extern const char kGlobalLogPrefix[];
constexpr size_t kMaxLogTagLength = 40;

// Hands one message to the current printer when the level mask lets its
// level through; no switch is consulted. The level functions filter by the
// switches first; the switch reader, which they depend on, reports its own
// failure through this directly.
void PrintMessage(int level, const char* levelText, const char* moduleTag, const char* format,
                  va_list args);

}  // namespace PXM
