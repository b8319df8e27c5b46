/* python3 as the Windows test programs start it under Wine (scripts/windows-build-inside builds this
 * for the build machine): they hand over file paths the Windows way, `Z:\dir\file` or `Z:/dir/file`,
 * which a Linux Python cannot open. Each such argument becomes its Unix path (Wine's drive Z: is the
 * Unix root); every other argument is passed on as it is. A plain executable, because Wine starts
 * Unix programs but not scripts. */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    char** args = calloc((size_t)argc + 1, sizeof *args);
    if (!args) return 127;
    args[0] = "python3";
    for (int i = 1; i < argc; ++i) {
        char* arg = argv[i];
        if ((arg[0] == 'Z' || arg[0] == 'z') && arg[1] == ':' && (arg[2] == '\\' || arg[2] == '/')) {
            arg += 2;
            for (char* c = arg; *c; ++c)
                if (*c == '\\') *c = '/';
        }
        args[i] = arg;
    }
    execv("/usr/bin/python3", args);
    return 127;
}
