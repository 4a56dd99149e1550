/*
 * Binds a runtime library's C functions without its header or import library. A caller looks up
 * OrtGetApiBase in the opened library, asks the returned ApiBase for the table of apiVersion, and
 * builds Functions from that table, which copies the needed pointers into typed members. The
 * runtime's objects appear as incomplete types, so they are handled by pointer and go back through
 * the matching Release entry. Most entries return a Status whose message must be read before the
 * status is released.
 */
#pragma once

// The part of ONNX Runtime's C interface that stem separation uses, declared here because the runtime is
// opened at run time and never linked. Functions are read from the version-24 table by their position.
#include <cstdint>
#include <cstring>

namespace vt::ort
{
// Left incomplete on purpose: the compiler still rejects a Session passed where an Env is
// expected, though neither layout is known here.
struct Api;        // the function table; only read by position
struct Status;     // null means success
struct Env;
struct Session;
struct SessionOptions;
struct RunOptions;
struct Value;
struct MemoryInfo;
struct TypeInfo;
struct TensorInfo; // the runtime's tensor type-and-shape information
struct Allocator;
struct ArenaCfg;     // the limits of an arena allocator

// What "OrtGetApiBase" gives: the table of a version (or null) and the library's release text.
struct ApiBase
{
    // Gives null when the library is too old for the requested version, so the result must be
    // checked before Functions is built from it.
    const Api* (*getApi) (uint32_t version) noexcept;
    const char* (*getVersionString)() noexcept;
};

using GetApiBaseFunction = const ApiBase* (*) () noexcept;

// Provider export bound by name: session options, device number.
using AppendDirectMLFunction = Status* (*) (SessionOptions*, int) noexcept;

// Passed to getApi. The runtime adds new entries at the end of its table, so the positions used
// below also hold in later releases that still serve this version.
constexpr uint32_t apiVersion = 24;
// This and the following constants are passed as plain int where the runtime's C interface has
// enums, so their values must stay equal to its numbering.
constexpr int elementTypeFloat = 1;
constexpr int loggingLevelWarning = 2;
constexpr int graphOptimisationNone = 0;
constexpr int graphOptimisationAll = 99;
constexpr int executionSequential = 0;
constexpr int allocatorArena = 1;
constexpr int memoryDefault = 0;

// The runtime takes file paths in the system's own wide form on Windows and as UTF-8 elsewhere.
#if defined (_WIN32)
using PathChar = wchar_t;
#else
using PathChar = char;
#endif

// Typed entries of the table, each taken from its position in the published table.
struct Functions
{
    // The text belongs to the status: copy it before ReleaseStatus, as the pointer dangles
    // afterwards.
    const char* (*GetErrorMessage) (const Status*) noexcept = nullptr;                                  // 2
    Status* (*CreateEnv) (int level, const char* logId, Env** out) noexcept = nullptr;                   // 3
    // The environment must outlive each session made from it.
    Status* (*CreateSession) (const Env*, const PathChar* modelPath, const SessionOptions*, Session** out) noexcept = nullptr; // 7
    Status* (*CreateSessionFromArray) (const Env*, const void* modelData, size_t modelBytes, const SessionOptions*,
                                       Session** out) noexcept = nullptr;                                // 8
    // Names and values are parallel arrays. An output slot that is null on entry is filled with a
    // value the runtime allocates, which the caller then frees with ReleaseValue.
    Status* (*Run) (Session*, const RunOptions*, const char* const* inputNames, const Value* const* inputs, size_t inputCount,
                    const char* const* outputNames, size_t outputCount, Value** outputs) noexcept = nullptr; // 9
    Status* (*CreateSessionOptions) (SessionOptions** out) noexcept = nullptr;                           // 10
    Status* (*SetSessionExecutionMode) (SessionOptions*, int mode) noexcept = nullptr;                  // 13
    // The DirectML provider needs memory patterns off and sequential execution, so this goes
    // together with SetSessionExecutionMode there.
    Status* (*DisableMemPattern) (SessionOptions*) noexcept = nullptr;                                  // 17
    Status* (*SetSessionGraphOptimizationLevel) (SessionOptions*, int level) noexcept = nullptr;        // 23
    Status* (*SetIntraOpNumThreads) (SessionOptions*, int threads) noexcept = nullptr;                  // 24
    Status* (*SessionGetInputTypeInfo) (const Session*, size_t index, TypeInfo** out) noexcept = nullptr; // 33
    // The name is allocated by the given allocator and must be returned to the same one through
    // AllocatorFree.
    Status* (*SessionGetInputName) (const Session*, size_t index, Allocator*, char** out) noexcept = nullptr;  // 36
    Status* (*SessionGetOutputName) (const Session*, size_t index, Allocator*, char** out) noexcept = nullptr; // 37
    Status* (*CreateRunOptions) (RunOptions** out) noexcept = nullptr;                                   // 39
    // May be called from another thread while Run is working with these options; that Run then
    // ends with an error status. The flag stays set until RunOptionsUnsetTerminate, so reused
    // options would stop the next run too.
    Status* (*RunOptionsSetTerminate) (RunOptions*) noexcept = nullptr;                                  // 46
    Status* (*RunOptionsUnsetTerminate) (RunOptions*) noexcept = nullptr;                                // 47
    // Wraps the caller's buffer without copying, so the buffer must outlive the value. The size is
    // in bytes: a float shape of 1, 2, 4 needs 32.
    Status* (*CreateTensorWithDataAsOrtValue) (const MemoryInfo*, void* data, size_t bytes, const int64_t* shape,
                                               size_t shapeLength, int elementType, Value** out) noexcept = nullptr; // 49
    // The result is a view into the TypeInfo, so it has no release of its own and ends with
    // ReleaseTypeInfo.
    Status* (*CastTypeInfoToTensorInfo) (const TypeInfo*, const TensorInfo** out) noexcept = nullptr;   // 55
    Status* (*GetTensorElementType) (const TensorInfo*, int* out) noexcept = nullptr;                   // 60
    // Call this first to size the array for GetDimensions. A dimension the model leaves open is
    // reported there as -1.
    Status* (*GetDimensionsCount) (const TensorInfo*, size_t* out) noexcept = nullptr;                  // 61
    Status* (*GetDimensions) (const TensorInfo*, int64_t* values, size_t count) noexcept = nullptr;     // 62
    Status* (*CreateCpuMemoryInfo) (int allocatorType, int memoryType, MemoryInfo** out) noexcept = nullptr; // 69
    Status* (*AllocatorFree) (Allocator*, void*) noexcept = nullptr;                                    // 76
    Status* (*GetAllocatorWithDefaultOptions) (Allocator** out) noexcept = nullptr;                     // 78
    void (*ReleaseEnv) (Env*) noexcept = nullptr;                                                       // 92
    void (*ReleaseStatus) (Status*) noexcept = nullptr;                                                 // 93
    void (*ReleaseMemoryInfo) (MemoryInfo*) noexcept = nullptr;                                         // 94
    void (*ReleaseSession) (Session*) noexcept = nullptr;                                               // 95
    void (*ReleaseValue) (Value*) noexcept = nullptr;                                                   // 96
    void (*ReleaseRunOptions) (RunOptions*) noexcept = nullptr;                                         // 97
    void (*ReleaseTypeInfo) (TypeInfo*) noexcept = nullptr;                                             // 98
    void (*ReleaseSessionOptions) (SessionOptions*) noexcept = nullptr;                                 // 100
    Status* (*AddSessionConfigEntry) (SessionOptions*, const char* key, const char* value) noexcept = nullptr; // 130
    // Registers an arena on the environment; a session uses it only if its options ask for the
    // environment's allocators.
    Status* (*CreateAndRegisterAllocator) (Env*, const MemoryInfo*, const ArenaCfg*) noexcept = nullptr;  // 144
    void (*ReleaseArenaCfg) (ArenaCfg*) noexcept = nullptr;                                              // 157
    // Keys and values are parallel arrays of count entries.
    Status* (*CreateArenaCfgV2) (const char* const* keys, const size_t* values, size_t count,
                                 ArenaCfg** out) noexcept = nullptr;                                      // 164
    Status* (*AddRunConfigEntry) (RunOptions*, const char* key, const char* value) noexcept = nullptr;   // 165

    // Leaves each entry null, so nothing may be called until a filled copy is assigned.
    Functions() = default;

    // The table must not be null, since it is read at once. The pointers are copied, but the code
    // they lead to lives in the library, which must stay loaded.
    explicit Functions (const Api* table)
    {
        // Each number must match the one beside its member. The compiler cannot check this: a
        // wrong position still builds and would call another function with the wrong arguments.
        take (GetErrorMessage, table, 2);
        take (CreateEnv, table, 3);
        take (CreateSession, table, 7);
        take (CreateSessionFromArray, table, 8);
        take (Run, table, 9);
        take (CreateSessionOptions, table, 10);
        take (SetSessionExecutionMode, table, 13);
        take (DisableMemPattern, table, 17);
        take (SetSessionGraphOptimizationLevel, table, 23);
        take (SetIntraOpNumThreads, table, 24);
        take (SessionGetInputTypeInfo, table, 33);
        take (SessionGetInputName, table, 36);
        take (SessionGetOutputName, table, 37);
        take (CreateRunOptions, table, 39);
        take (RunOptionsSetTerminate, table, 46);
        take (RunOptionsUnsetTerminate, table, 47);
        take (CreateTensorWithDataAsOrtValue, table, 49);
        take (CastTypeInfoToTensorInfo, table, 55);
        take (GetTensorElementType, table, 60);
        take (GetDimensionsCount, table, 61);
        take (GetDimensions, table, 62);
        take (CreateCpuMemoryInfo, table, 69);
        take (AllocatorFree, table, 76);
        take (GetAllocatorWithDefaultOptions, table, 78);
        take (ReleaseEnv, table, 92);
        take (ReleaseStatus, table, 93);
        take (ReleaseMemoryInfo, table, 94);
        take (ReleaseSession, table, 95);
        take (ReleaseValue, table, 96);
        take (ReleaseRunOptions, table, 97);
        take (ReleaseTypeInfo, table, 98);
        take (ReleaseSessionOptions, table, 100);
        take (AddSessionConfigEntry, table, 130);
        take (CreateAndRegisterAllocator, table, 144);
        take (ReleaseArenaCfg, table, 157);
        take (CreateArenaCfgV2, table, 164);
        take (AddRunConfigEntry, table, 165);
    }

private:
    template <typename Function>
    static void take (Function& target, const Api* table, int position)
    {
        // The table is treated as an array of pointer-sized slots, which works only if a function
        // pointer has that size.
        static_assert (sizeof (Function) == sizeof (void*));
        // Position 9, for example, is read at byte 72 where pointers have 8 bytes. Copying the
        // bytes avoids reading the incomplete Api through an unrelated type.
        std::memcpy (&target, reinterpret_cast<const unsigned char*> (table) + (size_t) position * sizeof (void*),
                     sizeof (void*));
    }
};
} // namespace vt::ort
