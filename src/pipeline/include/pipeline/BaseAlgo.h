#pragma once
// Root interface of an algorithm object and its base implementation. The
// pipeline driver derives from CBaseAlgo; the entry points call its Deinit
// and destroy it through IAlgo.
#include <cstdint>

#include "records/ResultCode.h"

class IAlgo {
 public:
  virtual ~IAlgo() = default;
  virtual ResultCode Init(const void* info) = 0;
  virtual ResultCode Process() = 0;
  virtual ResultCode Deinit() = 0;
  virtual ResultCode PostProcess() = 0;
};

class CBaseAlgo : public IAlgo {
 public:
  static constexpr int kInfoSize = 32;

  CBaseAlgo() = default;
  ~CBaseAlgo() override = default;

  // Keeps a copy of the first kInfoSize bytes of `info` (a null `info`
  // leaves the block zero).
  ResultCode Init(const void* info) override;
  ResultCode Process() override;
  ResultCode Deinit() override;
  ResultCode PostProcess() override;

  const uint8_t* Info() const { return mInfo; }

 private:
  uint8_t mInfo[kInfoSize] = {};
};
