// A stand-in child robot for the console's process tests: `fake_robot --run-script <name> <mode>`.
//   split     writes a Chinese character and a line in two parts with pauses between the parts, a
//             GBK line on standard error, and a last part without a line end; exits with 3
//   stubborn  says "ready" and then ignores every request to end (SIGTERM included) until killed
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

void out(std::FILE* stream, const char* bytes) {
    std::fwrite(bytes, 1, std::strlen(bytes), stream);
    std::fflush(stream);
}

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc >= 4 ? argv[3] : "";
    if (std::strcmp(mode, "split") == 0) {
        out(stdout, "\xE4\xBD");  // the first two bytes of 你
        pause_ms(300);
        out(stdout, "\xA0\xE5\xA5\xBD\n");
        out(stderr, "GBK: \xC4\xE3\xBA\xC3\r\n");  // 你好 in GBK
        out(stdout, "ab");
        pause_ms(300);
        out(stdout, "cd  \n\n");
        out(stdout, "\xE5\xB0\xBE");  // 尾, no line end
        return 3;
    }
    if (std::strcmp(mode, "stubborn") == 0) {
        std::signal(SIGTERM, SIG_IGN);
        out(stdout, "ready\n");
        for (;;) pause_ms(50);
    }
    return 2;
}
