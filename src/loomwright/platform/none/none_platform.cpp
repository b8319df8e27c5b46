/*
 * Supplies the platform facets for a system with no WeChat desktop. NonePlatform's constructor
 * installs them, and the code here holds the parts with real behaviour: a fixed desktop root, the
 * process liveness check, and encryption under a key file. Both do_protect and do_unprotect take
 * their key from key(), which loads or creates the file on first use and then keeps the bytes in
 * memory under a mutex. Refused actions end in refuse_without_desktop, which throws.
 */
#include "loomwright/platform/none/none_platform.h"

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

// Used by both the platform and its data protection facet, so the path they report is the one the
// key is read from.
std::string key_file_in(const std::string& key_dir) {
    return (std::filesystem::path(key_dir) / KEY_FILE_NAME).string();
}

// An empty result means the file could not be opened, which key() takes as the cue to create one.
// A file that opens but does not hold exactly one key throws instead, so a damaged key is not
// replaced.
std::string read_key_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    // One byte more than a key, so that an oversized file shows up: with a 32-byte key, a longer
    // file gives got = 33 and fails the length check.
    std::string key(crypto_secretbox_KEYBYTES + 1, '\0');
    std::size_t got = 0;
    while (got < key.size()) {
        const ssize_t n = ::read(fd, &key[got], key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (got != crypto_secretbox_KEYBYTES)
        throw DataProtectionError("数据保护密钥文件已损坏: " + path);
    key.resize(got);
    return key;
}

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
    std::string tmp = path + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) throw DataProtectionError("无法创建数据保护密钥文件: " + std::string(std::strerror(errno)));
    const bool ok = ::fchmod(fd, 0600) == 0 && write_all(fd, key) && ::fsync(fd) == 0;
    ::close(fd);
    // link fails with EEXIST when another process has already put its key there, where rename
    // would overwrite it. The loser drops its own key and key() reads the winner's.
    const int link_rc = ok ? ::link(tmp.c_str(), path.c_str()) : -1;
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    sodium_memzero(key.data(), key.size());
    if (!ok || (link_rc != 0 && link_errno != EEXIST))
        throw DataProtectionError("无法写入数据保护密钥文件: " + path);
}


}  // namespace

// Outside the anonymous namespace because the inline overrides in the header call it.
void refuse_without_desktop() { throw UnsupportedError(NO_DESKTOP); }

NoneElementTree::NoneElementTree(CallCounters& counters) : ElementTree(counters) {
    root_.node = std::make_shared<DesktopNode>();
    root_.name = "桌面";
    root_.class_name = "#32769";
    root_.control_type = ControlType::Pane;
    root_.runtime_id = {42, 0};
    root_.visible = true;
}

bool NoneSystemServices::do_pid_alive(ProcessId pid) {
    // kill treats 0 and negative numbers as process groups, so 0 and values too large for a
    // positive pid_t are turned away first.
    if (pid == 0 || pid > static_cast<ProcessId>(INT32_MAX)) return false;
    if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
    return errno == EPERM;  // exists, owned by someone else
}

NoneDataProtection::NoneDataProtection(CallCounters& counters, std::string key_dir)
    : DataProtection(counters), key_dir_(std::move(key_dir)) {}

std::string NoneDataProtection::key_file_path() const { return key_file_in(key_dir_); }

const std::string& NoneDataProtection::key() {
    std::lock_guard<std::mutex> lock(key_mu_);
    if (!key_.empty()) return key_;
    if (sodium_init() < 0) throw DataProtectionError("libsodium 初始化失败");
    std::error_code ec;
    // The error code is ignored here: without the folder, create_key_file fails at mkstemp and
    // throws.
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

std::string NoneDataProtection::do_protect(const std::string& plain) {
    // Fetched first because key() runs sodium_init before the other libsodium calls.
    const std::string& k = key();
    std::string out = MAGIC;
    std::string nonce(crypto_secretbox_NONCEBYTES, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    out += nonce;
    std::string box(crypto_secretbox_MACBYTES + plain.size(), '\0');
    crypto_secretbox_easy(reinterpret_cast<unsigned char*>(box.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                          reinterpret_cast<const unsigned char*>(nonce.data()),
                          reinterpret_cast<const unsigned char*>(k.data()));
    return out + box;
}

std::string NoneDataProtection::do_unprotect(const std::string& protected_bytes) {
    const std::size_t head = MAGIC.size() + crypto_secretbox_NONCEBYTES;
    // The length test also keeps the unsigned subtraction below from wrapping: the least accepted
    // size is 5 + 24 + 16 = 45 bytes, which holds an empty plain text.
    if (protected_bytes.size() < head + crypto_secretbox_MACBYTES ||
        protected_bytes.compare(0, MAGIC.size(), MAGIC) != 0)
        throw DataProtectionError("受保护数据格式无效");
    const std::string& k = key();
    const std::size_t box_size = protected_bytes.size() - head;
    std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
    const auto* bytes = reinterpret_cast<const unsigned char*>(protected_bytes.data());
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), bytes + head,
                                   box_size, bytes + MAGIC.size(),
                                   reinterpret_cast<const unsigned char*>(k.data())) != 0)
        throw DataProtectionError("受保护数据无法解密（已被修改或不属于当前用户）");
    return plain;
}

NonePlatform::NonePlatform(std::string key_dir) : key_dir_(std::move(key_dir)) {
    install(std::make_unique<NoneElementTree>(counters()));
    install(std::make_unique<NoneInput>(counters()));
    install(std::make_unique<NoneClipboard>(counters()));
    install(std::make_unique<NoneDesktopWindows>(counters()));
    install(std::make_unique<NoneSystemServices>(counters()));
    // Passes the member, since the parameter has been moved from, and copies it because
    // key_file_path still needs it.
    install(std::make_unique<NoneDataProtection>(counters(), key_dir_));
}

std::string NonePlatform::key_file_path() const { return key_file_in(key_dir_); }

}  // namespace loomwright::platform
