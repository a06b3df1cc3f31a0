/*
 * A caller of the shipped library as a camera vendor layer is one: a C
 * program without the C++ runtime, which loads libQxActionAssessment.so with
 * dlopen (so the C++ runtime, and any thread-local storage of the libraries,
 * is set up late, from the heap), under a malloc family that counts requests
 * and fails one of them.
 *
 *   FirstRequestDriver LIBRARY FAIL_AT [load]
 *
 * Once the library is loaded, with request FAIL_AT of what follows failing
 * (none for 0), it runs one caller's sequence: Init, a frame, a second
 * thread's first frame on the same handle, Reset and Deinit. Nothing has run
 * before, so the requests made once per process or once per thread fail as
 * well as those of every call. Then, with nothing failing, it runs the
 * sequence again, so that whatever lives as long as the process exists in
 * every run, and prints one line:
 *
 *   requests=R live=L init=.. handle=.. process=.. thread=.. reset=.. deinit=..
 *   again.init=.. ... again.deinit=..
 *
 * With "load", request FAIL_AT of the load itself (dlopen, with the
 * libraries' constructors) fails instead, and the sequence runs once with
 * nothing failing: "requests=R loaded=0|1 again.init=.. ..." (R the load's
 * requests; a load the loader refuses is loaded=0 and nothing more).
 *
 * R counts the requests of the failing sequence, L the blocks alive at the
 * end. A call that was not made reads "-"; "handle" is 1 when Init handed
 * out a handle exactly when it returned 0; "thread" is 1 when the thread
 * could not be started. The exit status is 0 whenever the program reaches its
 * end; anything else (a signal, the loader's own exit status) is a run that
 * ended abnormally.
 */
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "QxActionAssessment.h"

/* glibc's own allocator, under the names it keeps for replacements. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void __libc_free(void* block);

static long gRequests;
static long gFailAt;
static int gArmed;
static long gLive;
/* QXAA_HEAP_TRACE=N prints where request N is made, when it is the failing
   one (as in the hardening binary's own counter). */
static int gTrace;

static int RequestFails(void) {
  if (!__atomic_load_n(&gArmed, __ATOMIC_SEQ_CST)) return 0;
  const long number = __atomic_add_fetch(&gRequests, 1, __ATOMIC_SEQ_CST);
  if (number != __atomic_load_n(&gFailAt, __ATOMIC_SEQ_CST)) return 0;
  if (gTrace) {
    void* frames[64];
    static const char kHeading[] = "the failing request:\n";
    (void)!write(STDERR_FILENO, kHeading, sizeof(kHeading) - 1);
    backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  }
  return 1;
}

static void* Counted(void* block) {
  if (block != NULL) __atomic_add_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
  return block;
}

void* malloc(size_t size) {
  if (RequestFails()) {
    errno = ENOMEM;
    return NULL;
  }
  return Counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  if (RequestFails()) {
    errno = ENOMEM;
    return NULL;
  }
  return Counted(__libc_calloc(count, size));
}

void free(void* block) {
  if (block != NULL) __atomic_sub_fetch(&gLive, 1, __ATOMIC_SEQ_CST);
  __libc_free(block);
}

void* realloc(void* block, size_t size) {
  if (block == NULL) return malloc(size);
  if (size == 0) {
    free(block);
    return NULL;
  }
  /* A failed reallocation leaves the block as it was. */
  if (RequestFails()) {
    errno = ENOMEM;
    return NULL;
  }
  return __libc_realloc(block, size);
}

static void* Aligned(size_t alignment, size_t size) {
  if (RequestFails()) {
    errno = ENOMEM;
    return NULL;
  }
  return Counted(__libc_memalign(alignment, size));
}

void* memalign(size_t alignment, size_t size) { return Aligned(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return Aligned(alignment, size); }
void* valloc(size_t size) { return Aligned(4096, size); }
void* pvalloc(size_t size) { return Aligned(4096, (size + 4095) / 4096 * 4096); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
  void* block = Aligned(alignment, size);
  if (block == NULL) return ENOMEM;
  *out = block;
  return 0;
}

enum { kFrameSize = 128 };
/* A result not yet known: the call was not made. */
static const int64_t kNotCalled = INT64_MIN;

typedef struct Api {
  void* library;
  int32_t (*init)(void**, ActionAssessInitParams*, uint32_t);
  int32_t (*process)(void*, ActionAssessProcessParams*, uint32_t);
  int32_t (*reset)(void*);
  int32_t (*deinit)(void**);
} Api;

typedef struct Results {
  int64_t init;
  int64_t handle; /* 1 when Init handed out a handle exactly when it returned 0 */
  int64_t process;
  int64_t thread; /* the second thread's frame; 1 when the thread did not start */
  int64_t reset;
  int64_t deinit;
} Results;

typedef struct Frame {
  uint8_t pixels[kFrameSize * kFrameSize * 3 / 2];
  ActionAssessImage image;
  float gravity[3];
  ActionAssessProcessParams params;
} Frame;

static void SetFrame(Frame* frame, uint64_t timeStamp) {
  memset(frame, 0, sizeof(*frame));
  memset(frame->pixels, 200, kFrameSize * kFrameSize);
  memset(frame->pixels + kFrameSize * kFrameSize, 128, kFrameSize * kFrameSize / 2);
  frame->image.data = frame->pixels;
  frame->image.imgWidth = kFrameSize;
  frame->image.imgHeight = kFrameSize;
  frame->gravity[1] = 9.8f;
  frame->params.timeStamp = timeStamp;
  frame->params.img = &frame->image;
  frame->params.gSensor = frame->gravity;
  frame->params.objectNum = 1;
  frame->params.objectInfo[0].right = kFrameSize;
  frame->params.objectInfo[0].bottom = kFrameSize;
  frame->params.objectInfo[0].type = 2;
}

static int Load(const char* path, Api* api) {
  api->library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (api->library == NULL) return 0;
  /* POSIX's way from a symbol to a function pointer. */
  *(void**)&api->init = dlsym(api->library, "ActionAssessAlgoInit");
  *(void**)&api->process = dlsym(api->library, "ActionAssessAlgoProcess");
  *(void**)&api->reset = dlsym(api->library, "ActionAssessAlgoReset");
  *(void**)&api->deinit = dlsym(api->library, "ActionAssessAlgoDeinit");
  return api->init != NULL && api->process != NULL && api->reset != NULL && api->deinit != NULL;
}

typedef struct ThreadFrame {
  const Api* api;
  void* handle;
  Frame frame;
  int32_t result;
} ThreadFrame;

static void* RunThreadFrame(void* argument) {
  ThreadFrame* run = (ThreadFrame*)argument;
  run->result = run->api->process(run->handle, &run->frame.params, sizeof(run->frame.params));
  return NULL;
}

/* Each frame holds its image: static rather than on the stacks. */
static Frame gFrame;
static ThreadFrame gThreadFrame;

static void RunSequence(const Api* api, Results* results) {
  void* handle = NULL;
  ActionAssessInitParams init;
  memset(&init, 0, sizeof(init));
  results->init = api->init(&handle, &init, sizeof(init));
  results->handle = (results->init == 0) == (handle != NULL);
  if (results->init != 0 || handle == NULL) return;
  SetFrame(&gFrame, 3);
  results->process = api->process(handle, &gFrame.params, sizeof(gFrame.params));
  gThreadFrame.api = api;
  gThreadFrame.handle = handle;
  SetFrame(&gThreadFrame.frame, 4);
  pthread_t thread;
  if (pthread_create(&thread, NULL, RunThreadFrame, &gThreadFrame) == 0) {
    pthread_join(thread, NULL);
    results->thread = gThreadFrame.result;
  } else {
    results->thread = 1;
  }
  results->reset = api->reset(handle);
  results->deinit = api->deinit(&handle);
}

static void PrintResults(const char* prefix, const Results* results) {
  const char* names[] = {"init", "handle", "process", "thread", "reset", "deinit"};
  const int64_t values[] = {results->init,   results->handle, results->process,
                            results->thread, results->reset,  results->deinit};
  for (int i = 0; i < 6; ++i) {
    if (values[i] == kNotCalled) {
      printf(" %s%s=-", prefix, names[i]);
    } else {
      printf(" %s%s=%lld", prefix, names[i], (long long)values[i]);
    }
  }
}

int main(int argc, char** argv) {
  const int loadPhase = argc == 4 && strcmp(argv[3], "load") == 0;
  if (argc != 3 && !loadPhase) {
    fprintf(stderr, "usage: %s LIBRARY FAIL_AT [load]\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const long failAt = atol(argv[2]);
  Results failing = {kNotCalled, kNotCalled, kNotCalled, kNotCalled, kNotCalled, kNotCalled};
  Results again = failing;
  Api api;
  memset(&api, 0, sizeof(api));

  const char* trace = getenv("QXAA_HEAP_TRACE");
  if (failAt > 0 && trace != NULL && atol(trace) == failAt) {
    /* backtrace() loads its unwinder on first use; not inside malloc. */
    void* frame[1];
    gTrace = backtrace(frame, 1) > 0;
  }
  if (loadPhase) {
    __atomic_store_n(&gFailAt, failAt, __ATOMIC_SEQ_CST);
    __atomic_store_n(&gArmed, 1, __ATOMIC_SEQ_CST);
    const int loaded = Load(path, &api);
    __atomic_store_n(&gArmed, 0, __ATOMIC_SEQ_CST);
    printf("requests=%ld loaded=%d", __atomic_load_n(&gRequests, __ATOMIC_SEQ_CST), loaded);
    if (loaded) {
      RunSequence(&api, &again);
      PrintResults("again.", &again);
    }
    printf("\n");
    fflush(stdout);
    return 0;
  }
  if (!Load(path, &api)) {
    fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    return 3;
  }
  __atomic_store_n(&gFailAt, failAt, __ATOMIC_SEQ_CST);
  __atomic_store_n(&gArmed, 1, __ATOMIC_SEQ_CST);
  RunSequence(&api, &failing);
  __atomic_store_n(&gArmed, 0, __ATOMIC_SEQ_CST);
  const long requests = __atomic_load_n(&gRequests, __ATOMIC_SEQ_CST);
  RunSequence(&api, &again);
  /* Init looks for an optional library that the sysroot leaves out. */
  dlerror();
  dlerror();
  /* The C++ runtime's per-thread exception record, made on a thread's first
     throw (which a failing request causes): made here in every run, so that
     it is not counted as a leak of the runs that threw. */
  void* (*exceptionGlobals)(void) = NULL;
  *(void**)&exceptionGlobals = dlsym(api.library, "__cxa_get_globals");
  if (exceptionGlobals != NULL) exceptionGlobals();
  /* The C library's time-zone state, made once on its first conversion of a
     time (a capture's file name) and not made again when a request inside
     it failed: made here in every run (tzset reads it afresh unless it is
     complete), so that such a run does not count as holding fewer blocks. */
  tzset();

  printf("requests=%ld live=%ld", requests, __atomic_load_n(&gLive, __ATOMIC_SEQ_CST));
  PrintResults("", &failing);
  PrintResults("again.", &again);
  printf("\n");
  fflush(stdout);
  return 0;
}
