// Entry of the full-disk tests: a mount namespace of the process's own is entered before any
// thread exists (unshare refuses it later), so the tests may mount tiny file systems that no
// other process sees. Application data goes to a temporary folder, and the platform is shared with
// the client, as in the client tests.
#include "client_platform_owner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>

QString& tiny_disk_reason();

int main(int argc, char** argv) {
    if (geteuid() != 0)
        tiny_disk_reason() = QStringLiteral("tiny disks need root (a mount namespace and tmpfs mounts)");
    else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        tiny_disk_reason() = QStringLiteral("no mount namespace: ") + QString::fromUtf8(std::strerror(errno));
    else
        tiny_disk_reason().clear();
    QTemporaryDir app_data;
    qputenv("LOCALAPPDATA", app_data.path().toUtf8());
    qputenv("APPDATA", app_data.path().toUtf8());
    QCoreApplication app(argc, argv);
    share_platform_with_client();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
