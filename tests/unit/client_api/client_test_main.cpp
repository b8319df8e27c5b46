// Test entry for the service client: an application object (Qt networking needs one), an
// app-data root of its own, so the state file and the data-protection key stay in a temporary
// folder, and the platform of this system lent to the client as the program entry does.
#include "client_platform_owner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    QTemporaryDir app_data;
    qputenv("LOCALAPPDATA", app_data.path().toUtf8());
    qputenv("APPDATA", app_data.path().toUtf8());
    QCoreApplication app(argc, argv);
    share_platform_with_client();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
