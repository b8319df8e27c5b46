#pragma once
// A tmpfs of a few pages mounted over a temporary folder, to be filled up or made read-only.
// Mounting needs the mount namespace that disk_full_main.cpp enters before any thread starts.
#include <QString>
#include <QTemporaryDir>

// Empty when tiny disks can be mounted here; otherwise why not (the tests then skip).
const QString& tiny_disk_unavailable();

class TinyDisk {
public:
    explicit TinyDisk(int kib = 256);
    ~TinyDisk();
    bool mounted() const { return mounted_; }
    QString path(const QString& name) const;
    // Fills every free byte with a file of its own but `leave_kib`; true when the disk was full.
    bool fill(int leave_kib = 0);
    // Removes what fill() wrote; true when there was something to remove.
    bool free_filler();
    // Remounts the disk read-only.
    bool make_read_only();

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};
