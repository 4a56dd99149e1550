// Sets or removes one environment variable for a scope; child processes started meanwhile inherit it.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vt::test
{
class ScopedEnvironmentVariable
{
public:
    // A null value removes the variable.
    ScopedEnvironmentVariable (const char* variableName, const char* value) : name (variableName)
    {
        if (const char* old = std::getenv (variableName))
            previous = old;
        if (value != nullptr)
            setenv (variableName, value, 1);
        else
            unsetenv (variableName);
    }

    ~ScopedEnvironmentVariable()
    {
        if (previous)
            setenv (name.c_str(), previous->c_str(), 1);
        else
            unsetenv (name.c_str());
    }

    ScopedEnvironmentVariable (const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator= (const ScopedEnvironmentVariable&) = delete;

private:
    std::string name;
    std::optional<std::string> previous;
};
} // namespace vt::test
