#include "tiny_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

QString& tiny_disk_reason() {
    static QString reason = QStringLiteral("mount namespace not entered");
    return reason;
}

const QString& tiny_disk_unavailable() { return tiny_disk_reason(); }

TinyDisk::TinyDisk(int kib) {
    if (!tiny_disk_unavailable().isEmpty() || !dir_.isValid()) return;
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = ::mount("tmpfs", dir_.path().toUtf8().constData(), "tmpfs", 0, options.c_str()) == 0;
}

TinyDisk::~TinyDisk() {
    if (mounted_) ::umount2(dir_.path().toUtf8().constData(), MNT_DETACH);
}

QString TinyDisk::path(const QString& name) const { return dir_.filePath(name); }

bool TinyDisk::fill(int leave_kib) {
    const std::string spare = path(QStringLiteral("spare")).toStdString();
    if (leave_kib > 0) {
        const int fd = ::open(spare.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return false;
        const std::string block(static_cast<std::size_t>(leave_kib) * 1024, '\0');
        const bool made = ::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size());
        ::close(fd);
        if (!made) return false;
    }
    const int fd = ::open(path(QStringLiteral("filler")).toUtf8().constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    while (::write(fd, block, 1) > 0) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    if (leave_kib > 0) ::unlink(spare.c_str());
    return full;
}

bool TinyDisk::make_read_only() {
    return ::mount(nullptr, dir_.path().toUtf8().constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

bool TinyDisk::free_filler() { return ::unlink(path(QStringLiteral("filler")).toUtf8().constData()) == 0; }
