// HeapCalls.h on Windows, where there is no allocator to wrap by name: every module of ours in the
// process (the test program and the plug-in files it loaded, not Windows' own) has its imports of
// the C runtime's and the system's heap functions pointed at counting wrappers, patched in its
// import table when a count starts (again only once one of them has loaded another library). A
// module statically linked with libstdc++ (as ours are) reaches the heap through these imports
// alone, operator new included.
#include "helpers/HeapCalls.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <cwchar>

namespace
{
// One thread is counted at a time (the thread in a ScopedHeapCount); no thread-local storage, which
// mingw emulates with the heap.
std::atomic<DWORD> countedThread { 0 };
std::atomic<int> calls { 0 };

void noteHeapCall()
{
    if (countedThread.load (std::memory_order_relaxed) == GetCurrentThreadId())
        calls.fetch_add (1, std::memory_order_relaxed);
}

// The functions as the modules first resolved them, filled in by the first patch.
void* (__cdecl* realMalloc) (size_t) = nullptr;
void* (__cdecl* realCalloc) (size_t, size_t) = nullptr;
void* (__cdecl* realRealloc) (void*, size_t) = nullptr;
void (__cdecl* realFree) (void*) = nullptr;
void* (__cdecl* realAlignedMalloc) (size_t, size_t) = nullptr;
void* (__cdecl* realAlignedRealloc) (void*, size_t, size_t) = nullptr;
void (__cdecl* realAlignedFree) (void*) = nullptr;
LPVOID (WINAPI* realHeapAlloc) (HANDLE, DWORD, SIZE_T) = nullptr;
LPVOID (WINAPI* realHeapReAlloc) (HANDLE, DWORD, LPVOID, SIZE_T) = nullptr;
BOOL (WINAPI* realHeapFree) (HANDLE, DWORD, LPVOID) = nullptr;
LPVOID (WINAPI* realVirtualAlloc) (LPVOID, SIZE_T, DWORD, DWORD) = nullptr;
HMODULE (WINAPI* realLoadLibraryA) (LPCSTR) = nullptr;
HMODULE (WINAPI* realLoadLibraryW) (LPCWSTR) = nullptr;
HMODULE (WINAPI* realLoadLibraryExA) (LPCSTR, HANDLE, DWORD) = nullptr;
HMODULE (WINAPI* realLoadLibraryExW) (LPCWSTR, HANDLE, DWORD) = nullptr;

// Set when one of our modules loads a library, so the next count patches what came with it.
std::atomic<bool> modulesChanged { true };

void* __cdecl countedMalloc (size_t n) { noteHeapCall(); return realMalloc (n); }
void* __cdecl countedCalloc (size_t c, size_t n) { noteHeapCall(); return realCalloc (c, n); }
void* __cdecl countedRealloc (void* p, size_t n) { noteHeapCall(); return realRealloc (p, n); }
void __cdecl countedFree (void* p)
{
    if (p != nullptr)
        noteHeapCall();
    realFree (p);
}
void* __cdecl countedAlignedMalloc (size_t n, size_t a) { noteHeapCall(); return realAlignedMalloc (n, a); }
void* __cdecl countedAlignedRealloc (void* p, size_t n, size_t a) { noteHeapCall(); return realAlignedRealloc (p, n, a); }
void __cdecl countedAlignedFree (void* p)
{
    if (p != nullptr)
        noteHeapCall();
    realAlignedFree (p);
}
LPVOID WINAPI countedHeapAlloc (HANDLE h, DWORD f, SIZE_T n) { noteHeapCall(); return realHeapAlloc (h, f, n); }
LPVOID WINAPI countedHeapReAlloc (HANDLE h, DWORD f, LPVOID p, SIZE_T n) { noteHeapCall(); return realHeapReAlloc (h, f, p, n); }
BOOL WINAPI countedHeapFree (HANDLE h, DWORD f, LPVOID p) { noteHeapCall(); return realHeapFree (h, f, p); }
LPVOID WINAPI countedVirtualAlloc (LPVOID p, SIZE_T n, DWORD t, DWORD f) { noteHeapCall(); return realVirtualAlloc (p, n, t, f); }

HMODULE loaded (HMODULE module)
{
    modulesChanged = true;
    return module;
}

HMODULE WINAPI watchedLoadLibraryA (LPCSTR n) { return loaded (realLoadLibraryA (n)); }
HMODULE WINAPI watchedLoadLibraryW (LPCWSTR n) { return loaded (realLoadLibraryW (n)); }
HMODULE WINAPI watchedLoadLibraryExA (LPCSTR n, HANDLE f, DWORD d) { return loaded (realLoadLibraryExA (n, f, d)); }
HMODULE WINAPI watchedLoadLibraryExW (LPCWSTR n, HANDLE f, DWORD d) { return loaded (realLoadLibraryExW (n, f, d)); }

struct Hook
{
    const char* name;
    void* counted;
    void** real;
};

const Hook hooks[] = {
    { "malloc", reinterpret_cast<void*> (countedMalloc), reinterpret_cast<void**> (&realMalloc) },
    { "calloc", reinterpret_cast<void*> (countedCalloc), reinterpret_cast<void**> (&realCalloc) },
    { "realloc", reinterpret_cast<void*> (countedRealloc), reinterpret_cast<void**> (&realRealloc) },
    { "free", reinterpret_cast<void*> (countedFree), reinterpret_cast<void**> (&realFree) },
    { "_aligned_malloc", reinterpret_cast<void*> (countedAlignedMalloc), reinterpret_cast<void**> (&realAlignedMalloc) },
    { "_aligned_realloc", reinterpret_cast<void*> (countedAlignedRealloc), reinterpret_cast<void**> (&realAlignedRealloc) },
    { "_aligned_free", reinterpret_cast<void*> (countedAlignedFree), reinterpret_cast<void**> (&realAlignedFree) },
    { "HeapAlloc", reinterpret_cast<void*> (countedHeapAlloc), reinterpret_cast<void**> (&realHeapAlloc) },
    { "HeapReAlloc", reinterpret_cast<void*> (countedHeapReAlloc), reinterpret_cast<void**> (&realHeapReAlloc) },
    { "HeapFree", reinterpret_cast<void*> (countedHeapFree), reinterpret_cast<void**> (&realHeapFree) },
    { "VirtualAlloc", reinterpret_cast<void*> (countedVirtualAlloc), reinterpret_cast<void**> (&realVirtualAlloc) },
    { "LoadLibraryA", reinterpret_cast<void*> (watchedLoadLibraryA), reinterpret_cast<void**> (&realLoadLibraryA) },
    { "LoadLibraryW", reinterpret_cast<void*> (watchedLoadLibraryW), reinterpret_cast<void**> (&realLoadLibraryW) },
    { "LoadLibraryExA", reinterpret_cast<void*> (watchedLoadLibraryExA), reinterpret_cast<void**> (&realLoadLibraryExA) },
    { "LoadLibraryExW", reinterpret_cast<void*> (watchedLoadLibraryExW), reinterpret_cast<void**> (&realLoadLibraryExW) },
};

void patchImports (HMODULE module)
{
    auto* base = reinterpret_cast<unsigned char*> (module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*> (base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*> (base + dos->e_lfanew);
    const auto& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];

    if (imports.VirtualAddress == 0)
        return;

    for (auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*> (base + imports.VirtualAddress); d->Name != 0; ++d)
    {
        if (d->OriginalFirstThunk == 0)
            continue;

        const auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*> (base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*> (base + d->FirstThunk);

        for (; names->u1.AddressOfData != 0; ++names, ++slots)
        {
            if (IMAGE_SNAP_BY_ORDINAL (names->u1.Ordinal))
                continue;

            const auto* name = reinterpret_cast<const char*> (reinterpret_cast<const IMAGE_IMPORT_BY_NAME*> (base + names->u1.AddressOfData)->Name);

            for (const auto& hook : hooks)
            {
                auto* slot = reinterpret_cast<void**> (&slots->u1.Function);

                if (std::strcmp (name, hook.name) != 0 || *slot == hook.counted)
                    continue;

                if (*hook.real == nullptr)
                    *hook.real = *slot;

                DWORD was = 0;
                VirtualProtect (slot, sizeof (void*), PAGE_READWRITE, &was);
                *slot = hook.counted;
                VirtualProtect (slot, sizeof (void*), was, &was);
            }
        }
    }
}

// Our modules: everything loaded from outside Windows' own folder.
void patchOurModules()
{
    if (! modulesChanged.exchange (false))
        return;

    wchar_t windowsFolder[MAX_PATH] = {};
    const auto folderLength = GetWindowsDirectoryW (windowsFolder, MAX_PATH);
    const auto snapshot = CreateToolhelp32Snapshot (TH32CS_SNAPMODULE, 0);

    if (snapshot == INVALID_HANDLE_VALUE)
        return;

    MODULEENTRY32W entry {};
    entry.dwSize = sizeof entry;

    for (auto more = Module32FirstW (snapshot, &entry); more; more = Module32NextW (snapshot, &entry))
        if (folderLength == 0 || _wcsnicmp (entry.szExePath, windowsFolder, folderLength) != 0)
            patchImports (entry.hModule);

    CloseHandle (snapshot);
}
} // namespace

namespace tessel::test
{
int heapCalls() { return calls.load(); }
void resetHeapCalls() { calls = 0; }

ScopedHeapCount::ScopedHeapCount()
{
    // Modules loaded since the last count are patched too.
    patchOurModules();
    countedThread.store (GetCurrentThreadId());
}

ScopedHeapCount::~ScopedHeapCount() { countedThread.store (0); }
} // namespace tessel::test
