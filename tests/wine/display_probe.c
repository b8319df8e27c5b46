/* Prints the display scale a per-monitor DPI aware program sees: "dpi=<system dpi> screen=<w>x<h>".
 * The robot checks under Wine read it to know the scale they ran at. */
#include <windows.h>
#include <stdio.h>

int main(void) {
    typedef BOOL(WINAPI * SetContext)(HANDLE);
    typedef UINT(WINAPI * GetDpi)(void);
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    SetContext set_context = (SetContext)(void*)GetProcAddress(user32, "SetProcessDpiAwarenessContext");
    GetDpi get_dpi = (GetDpi)(void*)GetProcAddress(user32, "GetDpiForSystem");
    if (set_context) set_context((HANDLE)-4); /* DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2 */
    if (!get_dpi) return 1;
    printf("dpi=%u screen=%dx%d\n", get_dpi(), GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
    return 0;
}
