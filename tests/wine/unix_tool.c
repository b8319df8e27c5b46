/* A Linux program as the Windows test programs start it under Wine: scripts/windows-build-inside
 * builds this Windows program as unix-python3.exe and unix-soffice.exe. Wine starts a Linux program
 * from CreateProcess without a process handle, so the caller could never see it end; this program is
 * an ordinary Windows process that runs /usr/bin/<name> (<name> being its own file name without
 * "unix-" and ".exe") through Wine's __wine_unix_spawnvp, waits for it and ends with its exit code.
 * File paths the tests hand over the Windows way (`Z:\dir\file`, `Z:/dir/file`) become Unix paths
 * (Wine's drive Z: is the Unix root), and so does HOME when it names one. The Linux program writes
 * its standard output and error to files in /tmp (it inherits Wine's own Unix streams, not this
 * program's pipes), which are copied to this program's streams once it has ended. */
#include <windows.h>
#include <shellapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef LONG(WINAPI* spawnvp_fn)(char* const argv[], int wait);

static char* utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, NULL, 0, NULL, NULL);
    char* out = malloc(n > 0 ? (size_t)n : 1);
    if (out && WideCharToMultiByte(CP_UTF8, 0, text, -1, out, n, NULL, NULL) <= 0) out[0] = 0;
    return out;
}

/* The Unix path of a Windows path on drive Z:, in place; NULL for anything else. */
static char* unix_path(char* arg) {
    if (!((arg[0] == 'Z' || arg[0] == 'z') && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/'))) return NULL;
    for (char* c = arg + 2; *c; ++c)
        if (*c == '\\') *c = '/';
    return arg + 2;
}

/* Copies the Unix file `path` to `to` and removes it. */
static void copy_out(const char* path, HANDLE to) {
    char windows_path[80];
    snprintf(windows_path, sizeof windows_path, "Z:%s", path);
    FILE* f = fopen(windows_path, "rb");
    if (!f) return;
    char buffer[65536];
    size_t got;
    DWORD written;
    while ((got = fread(buffer, 1, sizeof buffer, f)) > 0) WriteFile(to, buffer, (DWORD)got, &written, NULL);
    fclose(f);
    remove(windows_path);
}

int main(void) {
    spawnvp_fn spawnvp = (spawnvp_fn)GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "__wine_unix_spawnvp");
    if (!spawnvp) {
        fprintf(stderr, "unix-tool: not running under Wine\n");
        return 127;
    }
    wchar_t self_path[MAX_PATH];
    GetModuleFileNameW(NULL, self_path, MAX_PATH);
    char* self = utf8(self_path);
    char* name = self;
    for (char* c = self; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    char* dot = strrchr(name, '.');
    if (dot) *dot = 0;
    if (strncmp(name, "unix-", 5) != 0 || !name[5]) {
        fprintf(stderr, "unix-tool: the name must be unix-<program>.exe\n");
        return 127;
    }
    int argc = 0;
    wchar_t** wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
    char** argv = calloc((size_t)argc + 12, sizeof *argv);
    char program[300], home[32768];
    if (!wargv || !argv) return 127;
    int n = 0;
    DWORD home_len = GetEnvironmentVariableA("HOME", home, sizeof home);
    char* home_unix = home_len > 0 && home_len < sizeof home ? unix_path(home) : NULL;
    static char home_setting[32800];
    if (home_unix) {
        snprintf(home_setting, sizeof home_setting, "HOME=%s", home_unix);
        argv[n++] = "/usr/bin/env";
        argv[n++] = home_setting;
    }
    char out_unix[64], err_unix[64];
    const unsigned long id = GetCurrentProcessId();
    snprintf(out_unix, sizeof out_unix, "/tmp/unix-tool-%lu.out", id);
    snprintf(err_unix, sizeof err_unix, "/tmp/unix-tool-%lu.err", id);
    argv[n++] = "/bin/sh";
    argv[n++] = "-c";
    argv[n++] = "out=$1 err=$2; shift 2; exec \"$@\" >\"$out\" 2>\"$err\" </dev/null";
    argv[n++] = "sh";
    argv[n++] = out_unix;
    argv[n++] = err_unix;
    snprintf(program, sizeof program, "/usr/bin/%s", name + 5);
    argv[n++] = program;
    for (int i = 1; i < argc; ++i) {
        char* arg = utf8(wargv[i]);
        char* mapped = arg ? unix_path(arg) : NULL;
        argv[n++] = mapped ? mapped : arg;
    }
    argv[n] = NULL;
    const int code = (int)spawnvp(argv, 1);
    copy_out(out_unix, GetStdHandle(STD_OUTPUT_HANDLE));
    copy_out(err_unix, GetStdHandle(STD_ERROR_HANDLE));
    return code;
}
