/*
 * Loads ONNX Runtime with dlopen while the program runs and wraps its C function table in sessions
 * that take one float tensor and return float vectors. init must succeed first: it searches for
 * the library, copies the needed functions into a process-wide slot and creates the environment.
 * Session::create and Session::run then fetch that table through loaded_api and fail with a
 * message if it is not there. The slot is guarded by a mutex and is not cleared once filled, so
 * the table can be used after the lock is dropped. Failed runtime calls hand back a status, which
 * take_message turns into text and releases.
 */
#include "ai/ort.hpp"

#include <dlfcn.h>
#include <malloc.h>

#include <cstdlib>
#include <mutex>

#include "core/log.hpp"

namespace bfx_ai::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "bfx_ai::runtime";

// Opaque runtime objects; only pointers to them are ever held.
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtRunOptions;
struct OrtTensorTypeAndShapeInfo;

// Mirrors the start of the structure OrtGetApiBase returns, so the order of the two members is
// fixed by the library.
struct OrtApiBase {
  const void* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// Positions in the C API's function table (stable across versions: the
// table only grows at its end).
enum ApiSlot : std::size_t {
  // The gaps are functions not used here. Each number must belong to the function whose signature
  // the same-named Api field declares; the compiler cannot check this, and a mismatch would call
  // the wrong function.
  kGetErrorMessage = 2,
  kCreateEnv = 3,
  kCreateSession = 7,
  kRun = 9,
  kCreateSessionOptions = 10,
  kDisableMemPattern = 17,
  kDisableCpuMemArena = 19,
  kSetSessionGraphOptimizationLevel = 23,
  kSetIntraOpNumThreads = 24,
  kSessionGetInputCount = 30,
  kSessionGetOutputCount = 31,
  kSessionGetInputName = 36,
  kSessionGetOutputName = 37,
  kCreateTensorWithDataAsOrtValue = 49,
  kGetTensorMutableData = 51,
  kGetTensorElementType = 60,
  kGetTensorShapeElementCount = 64,
  kGetTensorTypeAndShape = 65,
  kCreateCpuMemoryInfo = 69,
  kAllocatorFree = 76,
  kGetAllocatorWithDefaultOptions = 78,
  kReleaseStatus = 93,
  kReleaseMemoryInfo = 94,
  kReleaseSession = 95,
  kReleaseValue = 96,
  kReleaseTensorTypeAndShapeInfo = 99,
  kReleaseSessionOptions = 100,
  // The highest position read. make_api reads it whether or not CoreML is wanted, so the table has
  // to reach this far, which rests on the API version init asks for.
  kSessionOptionsAppendExecutionProvider = 216,
};

// Values of the C API's enumerations, passed as plain int because its header is not included; they
// have to match the runtime's own.
constexpr int kLoggingLevelError = 3;
constexpr int kGraphOptimizationAll = 99;
constexpr int kElementFloat = 1;
constexpr int kArenaAllocator = 1;
constexpr int kMemTypeDefault = 0;

// The typed function table.
struct Api {
  // Calls that return OrtStatus* give null on success. Any other status belongs to the caller and
  // must be released, which take_message does.
  const char* (*GetErrorMessage)(const OrtStatus*);
  OrtStatus* (*CreateEnv)(int level, const char* id, OrtEnv** out);
  OrtStatus* (*CreateSession)(const OrtEnv*, const char* path, const OrtSessionOptions*, OrtSession** out);
  // Entries of `outputs` that are null on entry are allocated by the runtime and then have to be
  // released with ReleaseValue.
  OrtStatus* (*Run)(OrtSession*, const OrtRunOptions*, const char* const* input_names, const OrtValue* const* inputs,
                    std::size_t input_count, const char* const* output_names, std::size_t output_count,
                    OrtValue** outputs);
  OrtStatus* (*CreateSessionOptions)(OrtSessionOptions** out);
  OrtStatus* (*DisableMemPattern)(OrtSessionOptions*);
  OrtStatus* (*DisableCpuMemArena)(OrtSessionOptions*);
  OrtStatus* (*SetSessionGraphOptimizationLevel)(OrtSessionOptions*, int level);
  OrtStatus* (*SetIntraOpNumThreads)(OrtSessionOptions*, int threads);
  OrtStatus* (*SessionGetInputCount)(const OrtSession*, std::size_t* out);
  OrtStatus* (*SessionGetOutputCount)(const OrtSession*, std::size_t* out);
  // The name is allocated with the allocator passed in and has to be given back through
  // AllocatorFree.
  OrtStatus* (*SessionGetInputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  OrtStatus* (*SessionGetOutputName)(const OrtSession*, std::size_t index, OrtAllocator*, char** out);
  // Wraps the caller's buffer without copying it, so the data must outlive the value.
  OrtStatus* (*CreateTensorWithDataAsOrtValue)(const OrtMemoryInfo*, void* data, std::size_t bytes,
                                               const std::int64_t* shape, std::size_t shape_len, int type,
                                               OrtValue** out);
  OrtStatus* (*GetTensorMutableData)(OrtValue*, void** out);
  OrtStatus* (*GetTensorElementType)(const OrtTensorTypeAndShapeInfo*, int* out);
  OrtStatus* (*GetTensorShapeElementCount)(const OrtTensorTypeAndShapeInfo*, std::size_t* out);
  OrtStatus* (*GetTensorTypeAndShape)(const OrtValue*, OrtTensorTypeAndShapeInfo** out);
  OrtStatus* (*CreateCpuMemoryInfo)(int allocator_type, int mem_type, OrtMemoryInfo** out);
  OrtStatus* (*AllocatorFree)(OrtAllocator*, void* p);
  OrtStatus* (*GetAllocatorWithDefaultOptions)(OrtAllocator** out);
  void (*ReleaseStatus)(OrtStatus*);
  void (*ReleaseMemoryInfo)(OrtMemoryInfo*);
  void (*ReleaseSession)(OrtSession*);
  void (*ReleaseValue)(OrtValue*);
  void (*ReleaseTensorTypeAndShapeInfo)(OrtTensorTypeAndShapeInfo*);
  void (*ReleaseSessionOptions)(OrtSessionOptions*);
  OrtStatus* (*SessionOptionsAppendExecutionProvider)(OrtSessionOptions*, const char* name, const char* const* keys,
                                                      const char* const* values, std::size_t count);
};

// F is deduced from the Api field, so the signature comes from the declaration there and the table
// entry is trusted to match it. The const_cast is needed because reinterpret_cast cannot drop
// const.
template <class F>
void take(F& out, const void* const* table, std::size_t slot) {
  out = reinterpret_cast<F>(const_cast<void*>(table[slot]));
}

// Copies the pointers out of the library's table. They stay valid because the library is not
// unloaded.
Api make_api(const void* const* t) {
  Api a{};
  take(a.GetErrorMessage, t, kGetErrorMessage);
  take(a.CreateEnv, t, kCreateEnv);
  take(a.CreateSession, t, kCreateSession);
  take(a.Run, t, kRun);
  take(a.CreateSessionOptions, t, kCreateSessionOptions);
  take(a.DisableMemPattern, t, kDisableMemPattern);
  take(a.DisableCpuMemArena, t, kDisableCpuMemArena);
  take(a.SetSessionGraphOptimizationLevel, t, kSetSessionGraphOptimizationLevel);
  take(a.SetIntraOpNumThreads, t, kSetIntraOpNumThreads);
  take(a.SessionGetInputCount, t, kSessionGetInputCount);
  take(a.SessionGetOutputCount, t, kSessionGetOutputCount);
  take(a.SessionGetInputName, t, kSessionGetInputName);
  take(a.SessionGetOutputName, t, kSessionGetOutputName);
  take(a.CreateTensorWithDataAsOrtValue, t, kCreateTensorWithDataAsOrtValue);
  take(a.GetTensorMutableData, t, kGetTensorMutableData);
  take(a.GetTensorElementType, t, kGetTensorElementType);
  take(a.GetTensorShapeElementCount, t, kGetTensorShapeElementCount);
  take(a.GetTensorTypeAndShape, t, kGetTensorTypeAndShape);
  take(a.CreateCpuMemoryInfo, t, kCreateCpuMemoryInfo);
  take(a.AllocatorFree, t, kAllocatorFree);
  take(a.GetAllocatorWithDefaultOptions, t, kGetAllocatorWithDefaultOptions);
  take(a.ReleaseStatus, t, kReleaseStatus);
  take(a.ReleaseMemoryInfo, t, kReleaseMemoryInfo);
  take(a.ReleaseSession, t, kReleaseSession);
  take(a.ReleaseValue, t, kReleaseValue);
  take(a.ReleaseTensorTypeAndShapeInfo, t, kReleaseTensorTypeAndShapeInfo);
  take(a.ReleaseSessionOptions, t, kReleaseSessionOptions);
  take(a.SessionOptionsAppendExecutionProvider, t, kSessionOptionsAppendExecutionProvider);
  return a;
}

// The process-wide runtime slot. Filled once; never cleared (no dlclose, no
// release of the environment).
struct RuntimeSlot {
  // Guards the fields below while they are filled and looked up.
  std::mutex mutex;
  // Set once loading is attempted, before its outcome is known, so a library that fails to load is
  // not tried again.
  bool filled = false;
  // Set as the last step of a successful load; loaded_api takes its presence to mean that `api` is
  // ready.
  std::optional<std::string> path;
  // Holds the reason when `filled` is true and `path` is empty; later calls to init return it
  // again.
  std::optional<AiError> error;
  Api api{};
  // Can be null although `path` is set, when the runtime loaded but refused to create an
  // environment.
  OrtEnv* env = nullptr;
};

RuntimeSlot& slot() {
  static auto* s = new RuntimeSlot();  // never destroyed: the runtime outlives static destructors
  return *s;
}

std::mutex& candidates_mutex() {
  static std::mutex m;
  return m;
}
// nullopt means the built-in list applies, while an empty vector means there are no system
// candidates at all. Access it with candidates_mutex held.
std::optional<std::vector<fs::path>>& injected_system() {
  static std::optional<std::vector<fs::path>> c;
  return c;
}

// Demands an absolute path, so the choice does not depend on the working directory or on the
// loader's search path. The error_code form turns a file system error into false instead of an
// exception.
bool acceptable(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The runtime's message of a failed call, releasing the status.
std::string take_message(const Api& api, OrtStatus* status) {
  const char* text = api.GetErrorMessage(status);
  // The text belongs to the status, so it is copied before the release. The status passed in must
  // not be null.
  std::string out = text ? text : "unknown ONNX Runtime error";
  api.ReleaseStatus(status);
  return out;
}

const Api* loaded_api() {
  RuntimeSlot& s = slot();
  std::lock_guard lock(s.mutex);
  // Tests `path`, not `filled`, because a failed load also sets `filled`. The pointer remains
  // valid after the lock is released: the slot is not destroyed and `api` is not written again
  // once `path` is set.
  return s.path ? &s.api : nullptr;
}

OrtEnv* loaded_env() {
  RuntimeSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.env;
}

}  // namespace

std::vector<fs::path> system_candidates() {
  {
    std::lock_guard lock(candidates_mutex());
    // Returns a copy made under the lock, so callers can walk the list while another thread
    // replaces it.
    if (injected_system()) return *injected_system();
  }
  std::vector<fs::path> out;
  // Order matters, since locate takes the first hit: the local directory comes before the
  // distribution's, and within each the name with the major version comes first.
  for (const char* dir : {"/usr/local/lib", "/usr/lib/x86_64-linux-gnu"}) {
    for (const char* name : {"libonnxruntime.so.1", "libonnxruntime.so"}) out.push_back(fs::path(dir) / name);
  }
  return out;
}

// Passing nullopt brings the built-in list back. A runtime that is already loaded is not affected.
void testing::set_system_candidates(std::optional<std::vector<fs::path>> candidates) {
  std::lock_guard lock(candidates_mutex());
  injected_system() = std::move(candidates);
}

// Searches the caller's candidates, then ORT_DYLIB_PATH, then the system list. It checks just that
// a file is there, so a regular file that is not a usable library still ends the search and fails
// later in init. A relative path in the variable is passed over.
std::optional<fs::path> locate(const std::vector<fs::path>& candidates) {
  for (const auto& c : candidates) {
    if (acceptable(c)) return c;
  }
  if (const char* env = std::getenv("ORT_DYLIB_PATH"); env && *env) {
    if (acceptable(env)) return fs::path(env);
  }
  for (const auto& c : system_candidates()) {
    if (acceptable(c)) return c;
  }
  return std::nullopt;
}

// Loads the runtime at most once per process. After the first attempt the candidates are ignored
// and the stored path or error is returned, even if the new list names another library.
AiResult<std::string> init(const std::vector<fs::path>& candidates) {
  RuntimeSlot& s = slot();
  {
    std::lock_guard lock(s.mutex);
    if (s.filled) {
      if (s.path) return *s.path;
      return std::unexpected(*s.error);
    }
  }
  // The search touches the file system, so it runs without the lock; that is why `filled` has to
  // be tested again afterwards.
  auto found = locate(candidates);
  // Finding nothing leaves the slot unfilled, so a later call can succeed once the library is
  // installed.
  if (!found) return std::unexpected(AiError::runtime_missing());

  std::lock_guard lock(s.mutex);
  if (s.filled) {  // another caller loaded while this one searched
    if (s.path) return *s.path;
    return std::unexpected(*s.error);
  }
  s.filled = true;
  const std::string shown = found->string();
  // RTLD_NOW resolves all symbols here, so a missing dependency shows up as a load error and not
  // in the middle of a run. RTLD_LOCAL keeps the library's symbols from serving other libraries.
  void* handle = ::dlopen(found->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* text = ::dlerror();
    s.error = AiError::runtime_load(shown, text ? text : "unknown loader error");
    return std::unexpected(*s.error);
  }
  auto* get_base = reinterpret_cast<const OrtApiBase* (*)()>(::dlsym(handle, "OrtGetApiBase"));
  if (!get_base) {
    s.error = AiError::runtime_load(shown, "the library has no OrtGetApiBase entry point");
    return std::unexpected(*s.error);
  }
  const OrtApiBase* base = get_base();
  // GetApi returns null when the library is too old for the version asked for.
  const void* table = base && base->GetApi ? base->GetApi(kApiVersion) : nullptr;
  if (!table) {
    s.error = AiError::runtime_load(shown, "the library does not offer C API version 20");
    return std::unexpected(*s.error);
  }
  s.api = make_api(static_cast<const void* const*>(table));
  // A failure to create the environment leaves sessions to fail one by one.
  if (OrtStatus* st = s.api.CreateEnv(kLoggingLevelError, "brimcott", &s.env)) {
    bfx_core::log::warn(kTarget, "ONNX Runtime environment not created", {{"error", take_message(s.api, st)}});
    s.env = nullptr;
  }
  // Set after `api` and `env` are in place, because this is what makes loaded_api hand out the
  // table.
  s.path = shown;
  bfx_core::log::info(kTarget, "ONNX Runtime loaded", {{"path", shown}});
  return shown;
}

// Empty before init has succeeded as well as after a failed load.
std::optional<std::string> loaded_path() {
  RuntimeSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.path;
}

// --- Session ---

namespace {

// Releases the options on each way out of Session::create. That function swaps the pointer during
// the CoreML fallback, so the guard holds whichever options are current.
struct OptionsGuard {
  const Api* api;
  OrtSessionOptions* options = nullptr;
  ~OptionsGuard() {
    if (options) api->ReleaseSessionOptions(options);
  }
};

// Stops at the first setting that fails and returns its message. It has to run again on any newly
// created options, since settings do not carry over.
std::expected<void, std::string> configure(const Api& api, OrtSessionOptions* options, int threads) {
  if (OrtStatus* st = api.SetSessionGraphOptimizationLevel(options, kGraphOptimizationAll)) {
    return std::unexpected(take_message(api, st));
  }
  if (OrtStatus* st = api.SetIntraOpNumThreads(options, threads)) return std::unexpected(take_message(api, st));
  // Without these a session keeps the largest run's buffers for its whole
  // life: the arena grows by doubling and never gives back, and the memory
  // pattern plans one block per input shape seen. A batch of encoder crops
  // then holds hundreds of megabytes between batches; freed at once, the
  // buffers go back to the allocator for the previews and the next batch.
  if (OrtStatus* st = api.DisableCpuMemArena(options)) return std::unexpected(take_message(api, st));
  if (OrtStatus* st = api.DisableMemPattern(options)) return std::unexpected(take_message(api, st));
  return {};
}

// Lists the model's inputs or outputs in index order, so names()[0] is the model's first one;
// identities in the face attribute code relies on that order.
std::expected<std::vector<std::string>, std::string> names(const Api& api, const OrtSession* session, bool inputs) {
  OrtAllocator* allocator = nullptr;
  if (OrtStatus* st = api.GetAllocatorWithDefaultOptions(&allocator)) return std::unexpected(take_message(api, st));
  std::size_t count = 0;
  if (OrtStatus* st = inputs ? api.SessionGetInputCount(session, &count) : api.SessionGetOutputCount(session, &count)) {
    return std::unexpected(take_message(api, st));
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) {
    char* name = nullptr;
    OrtStatus* st = inputs ? api.SessionGetInputName(session, i, allocator, &name)
                           : api.SessionGetOutputName(session, i, allocator, &name);
    if (st) return std::unexpected(take_message(api, st));
    // Copied before the runtime's string is freed below. A null name becomes an empty string, so
    // positions still match the model's indexes.
    out.emplace_back(name ? name : "");
    if (name) {
      // take_message is called for its release of the status; the text is dropped.
      if (OrtStatus* freed = api.AllocatorFree(allocator, name)) (void)take_message(api, freed);  // nothing to do
    }
  }
  return out;
}

}  // namespace

// Builds a session with CoreML when wanted and falls back to the CPU if that provider cannot be
// added. The fallback is not an error: the session is still returned, with `coreml` left unset and
// the reason in `coreml_error`.
std::expected<Session::Made, std::string> Session::create(const fs::path& model, int intra_threads, bool want_coreml) {
  const Api* api = loaded_api();
  if (!api) return std::unexpected(std::string("ONNX Runtime is not loaded"));
  OrtEnv* env = loaded_env();
  // Reached when init loaded the library but could not create the environment.
  if (!env) return std::unexpected(std::string("ONNX Runtime environment is missing"));

  Made made;
  OptionsGuard options{api};
  if (OrtStatus* st = api->CreateSessionOptions(&options.options)) return std::unexpected(take_message(*api, st));
  if (auto ok = configure(*api, options.options, intra_threads); !ok) return std::unexpected(ok.error());
  if (want_coreml) {
    if (OrtStatus* st = api->SessionOptionsAppendExecutionProvider(options.options, "CoreML", nullptr, nullptr, 0)) {
      made.coreml_error = take_message(*api, st);
      // Fresh CPU-only options: a failed append may leave the old ones half changed.
      api->ReleaseSessionOptions(options.options);
      // Cleared so that the guard does not release the old options a second time if creating the
      // new ones fails.
      options.options = nullptr;
      if (OrtStatus* again = api->CreateSessionOptions(&options.options)) {
        return std::unexpected(take_message(*api, again));
      }
      if (auto ok = configure(*api, options.options, intra_threads); !ok) return std::unexpected(ok.error());
    } else {
      made.coreml = true;
    }
  }
  OrtSession* raw = nullptr;
  // The status is kept and examined after the trim, so memory is given back whether or not the
  // model loaded.
  OrtStatus* failed = api->CreateSession(env, model.c_str(), options.options, &raw);
  // Reading a model parses every weight once more than the session keeps,
  // in pieces below the allocator's mapping threshold; the program keeps
  // freed memory for the pictures' sake (retain_freed_memory), so without
  // this the copies stay resident beside the session for the whole run.
  (void)::malloc_trim(0);  // says only whether anything was given back
  if (failed) return std::unexpected(take_message(*api, failed));
  std::unique_ptr<Session> session(new Session());
  // From here the Session owns the raw handle, so the early returns below release it through the
  // destructor.
  session->session_ = raw;
  auto ins = names(*api, raw, true);
  if (!ins) return std::unexpected(ins.error());
  auto outs = names(*api, raw, false);
  if (!outs) return std::unexpected(outs.error());
  session->inputs_ = std::move(*ins);
  session->outputs_ = std::move(*outs);
  made.session = std::move(session);
  return made;
}

Session::~Session() {
  if (session_) {
    // The release needs the function table. It is still there when a session ends, because the
    // runtime slot is not emptied.
    if (const Api* api = loaded_api()) api->ReleaseSession(static_cast<OrtSession*>(session_));
  }
}

bool Session::has_output(std::string_view name) const {
  for (const auto& o : outputs_) {
    if (o == name) return true;
  }
  return false;
}

// Runs the model with one input and returns a flat vector per requested output, in the order of
// `outputs`; shapes are not returned. The results are copies, so they do not depend on the
// runtime's memory. Any failure gives up the whole call, including outputs already copied.
std::expected<std::vector<std::vector<float>>, std::string> Session::run(std::string_view input_name,
                                                                         const Input& input,
                                                                         const std::vector<std::string>& outputs) {
  const Api* api = loaded_api();
  if (!api) return std::unexpected(std::string("ONNX Runtime is not loaded"));
  OrtMemoryInfo* memory = nullptr;
  if (OrtStatus* st = api->CreateCpuMemoryInfo(kArenaAllocator, kMemTypeDefault, &memory)) {
    return std::unexpected(take_message(*api, st));
  }
  OrtValue* tensor = nullptr;
  // The tensor points straight into input.data, so the input must stay unchanged until the tensor
  // is released. The const_cast is there because the C API takes a plain void pointer even for
  // data it reads.
  OrtStatus* made = api->CreateTensorWithDataAsOrtValue(memory, const_cast<float*>(input.data.data()),
                                                        input.data.size() * sizeof(float), input.shape.data(),
                                                        input.shape.size(), kElementFloat, &tensor);
  // Released before the status is looked at, so success and failure are both covered by one call.
  api->ReleaseMemoryInfo(memory);
  if (made) return std::unexpected(take_message(*api, made));

  // A string_view need not end in a zero byte, which the C API requires, so the name is copied
  // into a string that lives through the run.
  const std::string in_name(input_name);
  const char* in_names[] = {in_name.c_str()};
  const OrtValue* ins[] = {tensor};
  std::vector<const char*> out_names;
  for (const auto& o : outputs) out_names.push_back(o.c_str());
  // Null entries ask the runtime to allocate the outputs itself, as their sizes are not known
  // here.
  std::vector<OrtValue*> values(outputs.size(), nullptr);
  OrtStatus* ran = api->Run(static_cast<OrtSession*>(session_), nullptr, in_names, ins, 1, out_names.data(),
                            out_names.size(), values.data());
  api->ReleaseValue(tensor);
  // Each return after the run has to call this first. The null test matters after a failed run,
  // when some outputs may not have been produced.
  auto release_all = [&] {
    for (OrtValue* v : values) {
      if (v) api->ReleaseValue(v);
    }
  };
  if (ran) {
    release_all();
    return std::unexpected(take_message(*api, ran));
  }
  std::vector<std::vector<float>> result;
  for (OrtValue* v : values) {
    OrtTensorTypeAndShapeInfo* info = nullptr;
    if (OrtStatus* st = api->GetTensorTypeAndShape(v, &info)) {
      release_all();
      return std::unexpected(take_message(*api, st));
    }
    int type = 0;
    std::size_t count = 0;
    OrtStatus* st = api->GetTensorElementType(info, &type);
    // Asked only if the type query succeeded, so `st` keeps the first failure and `info` is
    // released once for both calls.
    if (!st) st = api->GetTensorShapeElementCount(info, &count);
    api->ReleaseTensorTypeAndShapeInfo(info);
    if (st) {
      release_all();
      return std::unexpected(take_message(*api, st));
    }
    // The copy below reads the buffer as floats, so another element type would give wrong values
    // or read past the end.
    if (type != kElementFloat) {
      release_all();
      return std::unexpected(std::string("an output is not a float32 tensor"));
    }
    void* data = nullptr;
    if (OrtStatus* got = api->GetTensorMutableData(v, &data)) {
      release_all();
      return std::unexpected(take_message(*api, got));
    }
    const float* f = static_cast<const float*>(data);
    // A null data pointer gives an empty vector, because the count is then taken as 0. The copy
    // must happen before release_all frees the buffer.
    result.emplace_back(f, f + (data ? count : 0));
  }
  release_all();
  return result;
}

}  // namespace bfx_ai::runtime
