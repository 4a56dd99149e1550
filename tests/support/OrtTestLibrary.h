// The real ONNX Runtime library the stem tests and benchmarks open, named by VIZIDAZOZI_ORT_LIBRARY.
#pragma once

#include <cstdlib>
#include <string>

namespace vt::test
{
// The path as the process started with it (tests change the variable for a scope), empty when unset.
inline const std::string& realOrtLibrary()
{
    static const std::string path = [] {
        const char* value = std::getenv ("VIZIDAZOZI_ORT_LIBRARY");
        return std::string (value != nullptr ? value : "");
    }();
    return path;
}

inline const char* missingOrtLibraryAdvice()
{
    return "VIZIDAZOZI_ORT_LIBRARY must name the real libonnxruntime.so.1; tools/test.sh sets it "
           "(tools/fetch-onnxruntime.sh FOLDER prints the path)";
}
} // namespace vt::test
