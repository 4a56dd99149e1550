// What tools/test-windows.sh needs a Windows process for when it tries the installer's cases:
//   vt_installer_probe load FILE   holds FILE loaded as a host holds a plug-in's DLL (mapped, no code run)
//   vt_installer_probe open FILE   holds FILE open for reading, shared with no one, as some programs do
//   vt_installer_probe mutex NAME  waits up to 60 s for the named mutex to exist (an installer that has started)
// load and open print "held" once the file is held and keep it until their standard input ends. Exit code 0 on
// success; otherwise 1, with the Windows error on stderr.
#include <windows.h>
#include <cstdio>
#include <cwchar>
#include <string>

namespace
{
int failed (const wchar_t* what, const wchar_t* name)
{
    std::fwprintf (stderr, L"%ls %ls: Windows error %lu\n", what, name, GetLastError());
    return 1;
}

// Blocks until whoever started this closes its end of the standard input.
void waitForEndOfInput()
{
    char buffer[64];
    DWORD got = 0;
    while (ReadFile (GetStdHandle (STD_INPUT_HANDLE), buffer, sizeof (buffer), &got, nullptr) && got > 0)
    {
    }
}
} // namespace

int wmain (int argc, wchar_t** argv)
{
    if (argc != 3)
    {
        std::fputs ("usage: vt_installer_probe load|open FILE | mutex NAME\n", stderr);
        return 2;
    }
    const std::wstring mode (argv[1]);
    const wchar_t* name = argv[2];
    if (mode == L"mutex")
    {
        for (int waited = 0; waited < 60000; waited += 50)
        {
            if (HANDLE mutex = OpenMutexW (SYNCHRONIZE, FALSE, name))
            {
                CloseHandle (mutex);
                return 0;
            }
            Sleep (50);
        }
        return failed (L"no mutex", name);
    }
    if (mode == L"load")
    {
        if (LoadLibraryExW (name, nullptr, DONT_RESOLVE_DLL_REFERENCES) == nullptr)
            return failed (L"could not load", name);
    }
    else if (mode == L"open")
    {
        if (CreateFileW (name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr) == INVALID_HANDLE_VALUE)
            return failed (L"could not open", name);
    }
    else
    {
        return failed (L"unknown mode", argv[1]);
    }
    std::puts ("held");
    std::fflush (stdout);
    waitForEndOfInput();
    return 0;
}
