/*
 * Answers platform calls from one class, NonePlatform, on a system without a WeChat desktop.
 * Queries report that nothing is there, through an empty list, nullopt, false or zero, while
 * input, clipboard writes and process starts throw through refuse(). Process liveness and data
 * protection do real work. do_protect and do_unprotect both take the key from key(), which on
 * first use reads the key file or creates it, then caches it under key_mu_.
 */
#include "loomwright/platform/none_platform.h"

#include <sodium.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace loomwright::platform {

namespace {

const char* const NO_DESKTOP = "当前系统没有可操作的微信桌面（仅支持 Windows）";
const char* const KEY_FILE_NAME = "data_protection.key";
// Protected bytes: magic, nonce, then the secretbox (MAC + cipher text).
const std::string MAGIC = "TMDP1";

class DesktopNode : public Node {};

// [[noreturn]] lets overrides with a result type, such as do_capture_screen, call this without a
// return statement.
[[noreturn]] void refuse() { throw UnsupportedError(NO_DESKTOP); }

std::string read_key_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Any open failure looks like a missing file to key(). If the file exists but cannot be
    // opened, create_key_file does not overwrite it and key() ends in an exception.
    if (fd < 0) return {};
    std::string key(crypto_secretbox_KEYBYTES + 1, '\0');
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, &key[got], key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a read error both stop the loop; a short count from either then fails
        // the length check below.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != crypto_secretbox_KEYBYTES)
        throw DataProtectionError("数据保护密钥文件已损坏: " + path);
    key.resize(got);
    return key;
}

// write may take only part of the buffer: if 20 of 32 bytes go out, the next round starts at
// offset 20. A return of 0 counts as failure, so the loop cannot spin without progress.
bool write_all(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Writes a fresh key to a private temporary file and links it into place, so that a reader never
// sees a half-written key and two processes racing end up with the same one.
void create_key_file(const std::string& path) {
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    randombytes_buf(key.data(), key.size());
    // Same folder as the final path, because a hard link cannot cross file systems. mkstemp
    // replaces the six X characters in place, so the string must be writable.
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw DataProtectionError("无法创建数据保护密钥文件: " + std::string(std::strerror(errno)));
    // fsync comes before link so that the key's bytes are flushed before the final name exists.
    const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    const int link_rc = ok ? ::link(tmp.c_str(), path.c_str()) : -1;
    // Saved now because unlink may change errno before the EEXIST test.
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    if (!ok || (link_rc != 0 && link_errno != EEXIST))
        throw DataProtectionError("无法写入数据保护密钥文件: " + path);
}

}  // namespace

NonePlatform::NonePlatform(std::string key_dir) : key_dir_(std::move(key_dir)) {
    // Each NonePlatform makes its own node, and do_refresh compares against it, so a root taken
    // from another instance is not recognised.
    root_.node = std::make_shared<DesktopNode>();
    root_.name = "桌面";
    root_.class_name = "#32769";
    root_.control_type = ControlType::Pane;
    root_.runtime_id = {42, 0};
    root_.visible = true;
}

std::string NonePlatform::key_file_path() const {
    return (std::filesystem::path(key_dir_) / KEY_FILE_NAME).string();
}

// The lock makes threads that arrive together wait for one load. A throw leaves key_ empty, so the
// next call tries again. Once set, key_ is not changed, so the returned reference can be used
// after the lock is released.
const std::string& NonePlatform::key() {
    std::lock_guard<std::mutex> lock(key_mu_);
    if (!key_.empty()) return key_;
    if (sodium_init() < 0) throw DataProtectionError("libsodium 初始化失败");
    std::error_code ec;
    std::filesystem::create_directories(key_dir_, ec);
    const std::string path = key_file_path();
    std::string loaded = read_key_file(path);
    if (loaded.empty()) {
        create_key_file(path);
        loaded = read_key_file(path);
        if (loaded.empty()) throw DataProtectionError("无法读取数据保护密钥文件: " + path);
    }
    key_ = std::move(loaded);
    return key_;
}

ElementInfo NonePlatform::do_root() { return root_; }
// A search comes back empty rather than throwing, even when it starts at the root.
std::vector<ElementInfo> NonePlatform::do_find(const NodePtr&, const Query&) { return {}; }
std::optional<ElementInfo> NonePlatform::do_element_from_window(WindowHandle) { return std::nullopt; }
std::optional<ElementInfo> NonePlatform::do_refresh(const NodePtr& node) {
    if (node == root_.node) return root_;
    return std::nullopt;
}
std::optional<ElementInfo> NonePlatform::do_parent(const NodePtr&) { return std::nullopt; }
std::string NonePlatform::do_full_description(const NodePtr&) { return {}; }
bool NonePlatform::do_is_selected(const NodePtr&) { return false; }
std::optional<bool> NonePlatform::do_toggle_state(const NodePtr&) { return std::nullopt; }
void NonePlatform::do_invoke(const NodePtr&) { refuse(); }
void NonePlatform::do_set_value(const NodePtr&, const std::string&) { refuse(); }
void NonePlatform::do_window_action(const NodePtr&, WindowAction) { refuse(); }
void NonePlatform::do_set_focus(const NodePtr&) { refuse(); }

void NonePlatform::do_move_cursor(Point) { refuse(); }
void NonePlatform::do_move_cursor_by(int, int) { refuse(); }
void NonePlatform::do_click(Point, MouseButton, int) { refuse(); }
void NonePlatform::do_press_key(const std::string&, int) { refuse(); }
void NonePlatform::do_chord(const std::vector<std::string>&) { refuse(); }
void NonePlatform::do_key_down(const std::string&) { refuse(); }
void NonePlatform::do_type_text(const std::string&) { refuse(); }

void NonePlatform::do_set_clipboard_text(const std::string&) { refuse(); }
void NonePlatform::do_set_clipboard_files(const std::vector<std::string>&) { refuse(); }
std::optional<std::string> NonePlatform::do_clipboard_text() { return std::nullopt; }
std::vector<std::string> NonePlatform::do_clipboard_files() { return {}; }

std::vector<WindowInfo> NonePlatform::do_top_level_windows() { return {}; }
WindowHandle NonePlatform::do_find_window(const std::string&, const std::optional<std::string>&) {
    // 0 stands for no window, in line with do_is_window, which says false for each handle.
    return 0;
}
std::optional<Rect> NonePlatform::do_window_rect(WindowHandle) { return std::nullopt; }
bool NonePlatform::do_set_window_pos(WindowHandle, ZOrder, std::optional<Point>,
                                     std::optional<Size>) {
    return false;
}
bool NonePlatform::do_move_window(WindowHandle, const Rect&, bool) { return false; }
bool NonePlatform::do_show_window(WindowHandle, ShowCommand) { return false; }
bool NonePlatform::do_is_window(WindowHandle) { return false; }
bool NonePlatform::do_is_iconic(WindowHandle) { return false; }
void NonePlatform::do_send_syscommand(WindowHandle, SysCommand) {}
Size NonePlatform::do_screen_size() { return {}; }
Rect NonePlatform::do_work_area() { return {}; }
Point NonePlatform::do_cursor_pos() { return {}; }

std::vector<ProcessInfo> NonePlatform::do_processes(const ProcessQuery&) { return {}; }
std::vector<std::string> NonePlatform::do_mapped_files(ProcessId) { return {}; }

bool NonePlatform::do_pid_alive(ProcessId pid) {
    // With a 32-bit pid_t, 4294967295 would become -1, which kill takes as every process the
    // caller may signal; 0 would mean the caller's own process group.
    if (pid == 0 || pid > static_cast<ProcessId>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;  // exists, owned by someone else
}

std::optional<std::string> NonePlatform::do_registry_string(RegistryHive, const std::string&,
                                                            const std::string&) {
    return std::nullopt;
}
std::optional<FileVersion> NonePlatform::do_file_version(const std::string&) { return std::nullopt; }
ProcessId NonePlatform::do_start_process(const std::vector<std::string>&, const std::string&) {
    refuse();
}
CommandResult NonePlatform::do_run_command(const std::vector<std::string>&, double) { refuse(); }
bool NonePlatform::do_kill_image(const std::string&) { return false; }

std::string NonePlatform::do_protect(const std::string& plain) {
    const std::string& k = key();
    std::string out = MAGIC;
    // A new random nonce per call, so protecting the same text twice gives different bytes. It
    // needs no secrecy and travels in the output for do_unprotect.
    std::string nonce(crypto_secretbox_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    out += nonce;
    // The box is the text plus a 16-byte MAC: 10 plain bytes give a 26-byte box and 5 + 24 + 26 =
    // 55 bytes in all.
    std::string box(crypto_secretbox_MACBYTES + plain.size(), '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          reinterpret_cast<const unsigned char*>(nonce.data()),
                          reinterpret_cast<const unsigned char*>(k.data()));
    return out + box;
}

std::string NonePlatform::do_unprotect(const std::string& protected_bytes) {
    const std::size_t head = MAGIC.size() + crypto_secretbox_NONCEBYTES;
    // Checked before key(), so malformed input is rejected without touching the key file.
    if (protected_bytes.size() < head + crypto_secretbox_MACBYTES ||
        protected_bytes.compare(0, MAGIC.size(), MAGIC) != 0)
        throw DataProtectionError("受保护数据格式无效");
    const std::string& k = key();
    const std::size_t box_size = protected_bytes.size() - head;
    std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(protected_bytes.data());
    // The MAC is verified before any text is returned: a changed byte in the nonce or box, or a
    // different key, gives a nonzero result and the exception.
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + head,
                                   box_size, bytes + MAGIC.size(),
                                   reinterpret_cast<const unsigned char*>(k.data())) != 0)
        throw DataProtectionError("受保护数据无法解密（已被修改或不属于当前用户）");
    return plain;
}

// Throws rather than returning an empty image that a caller could take for a real capture.
Image NonePlatform::do_capture_screen(const Rect&) { refuse(); }
std::uint32_t NonePlatform::do_set_execution_state(std::uint32_t) { return 0; }
std::optional<double> NonePlatform::do_master_volume() { return std::nullopt; }
void NonePlatform::do_set_master_volume(double, bool) { refuse(); }

}  // namespace loomwright::platform
