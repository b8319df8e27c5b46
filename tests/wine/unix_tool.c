/* A Linux program as the Windows test programs start it under Wine (scripts/windows-build-inside
 * builds this for the build machine as unix-python3 and unix-soffice): they hand over file paths the
 * Windows way, `Z:\dir\file` or `Z:/dir/file`, which a Linux program cannot open. Each such argument
 * becomes its Unix path (Wine's drive Z: is the Unix root); every other argument is passed on as it
 * is, and so is HOME when it names such a path. The program run is /usr/bin/<name>, <name> being this file's name without "unix-". A plain
 * executable, because Wine starts Unix programs but not scripts. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* The Unix path of a Windows path on drive Z:, in place; NULL for anything else. */
static char* unix_path(char* arg) {
    if (!((arg[0] == 'Z' || arg[0] == 'z') && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/'))) return NULL;
    for (char* c = arg + 2; *c; ++c)
        if (*c == '\\') *c = '/';
    return arg + 2;
}

int main(int argc, char** argv) {
    const char* self = argv[0];
    for (const char* c = argv[0]; *c; ++c)
        if (*c == '/' || *c == '\\') self = c + 1;
    if (strncmp(self, "unix-", 5) != 0 || !self[5]) {
        fprintf(stderr, "%s: the name must be unix-<program>\n", argv[0]);
        return 127;
    }
    char program[256];
    snprintf(program, sizeof program, "/usr/bin/%s", self + 5);
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return 127;
    args[0] = program;
    for (int i = 1; i < argc; ++i) {
        char* mapped = unix_path(argv[i]);
        args[i] = mapped ? mapped : argv[i];
    }
    char* home = getenv("HOME");
    if (home) {
        char* copy = strdup(home);
        char* mapped = copy ? unix_path(copy) : NULL;
        if (mapped) setenv("HOME", mapped, 1);
    }
    execv(program, args);
    perror(program);
    return 127;
}
