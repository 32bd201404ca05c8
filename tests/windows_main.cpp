// The test program's main on Windows. GoogleTest runs on a thread of its own,
// and the program ends only once every other thread has ended. On Windows
// GoogleTest keeps a thread that waits for each thread that used it and ends
// after it; were the main thread to run the tests, that thread would still
// be waiting when the process exits, and Wine then has to kill it. Wine 8
// now and then kills a process with SIGSEGV that way, after every test has
// passed: the dying thread takes a second signal while it is already on its
// way out. Here it ends by itself before the process does.
#include <gtest/gtest.h>
#include <windows.h>

#include <tlhelp32.h>

namespace {

struct Run {
    int argc;
    char** argv;
    int status = 1;
};

DWORD WINAPI RunTests(LPVOID param) {
    Run& run = *static_cast<Run*>(param);
    testing::InitGoogleTest(&run.argc, run.argv);
    run.status = RUN_ALL_TESTS();
    return 0;
}

// Waits until no thread of this process but the calling one is left, at
// most about `seconds`; false if one is still there then.
bool AwaitOtherThreads(DWORD seconds) {
    const ULONGLONG deadline = GetTickCount64() + seconds * 1000ull;
    for (;;) {
        const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
        if (snapshot == INVALID_HANDLE_VALUE) return false;
        bool others = false;
        THREADENTRY32 t;
        t.dwSize = sizeof t;
        for (BOOL ok = Thread32First(snapshot, &t); ok; ok = Thread32Next(snapshot, &t)) {
            if (t.th32OwnerProcessID != GetCurrentProcessId() ||
                t.th32ThreadID == GetCurrentThreadId()) {
                continue;
            }
            if (const HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, t.th32ThreadID)) {
                const ULONGLONG now = GetTickCount64();
                const DWORD left = now < deadline ? static_cast<DWORD>(deadline - now) : 0;
                others = WaitForSingleObject(thread, left) != WAIT_OBJECT_0 || others;
                CloseHandle(thread);
            }
        }
        CloseHandle(snapshot);
        if (!others) return true;
        if (GetTickCount64() >= deadline) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    Run run{argc, argv};
    const HANDLE tests = CreateThread(nullptr, 0, RunTests, &run, 0, nullptr);
    if (!tests) {
        std::fprintf(stderr, "cannot start the thread of the tests (error %lu)\n", GetLastError());
        return 1;
    }
    WaitForSingleObject(tests, INFINITE);
    CloseHandle(tests);
    if (!AwaitOtherThreads(30)) {
        std::fprintf(stderr, "a thread of the test program did not end\n");
        return 1;
    }
    return run.status;
}
