// Test entry for the service client: an application object (Qt networking needs one), an
// app-data root of its own, so the state file and the data-protection key stay in a temporary
// folder, and the platform of this system lent to the client as the program entry does.
#include "client_platform_owner.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include "test_env.h"

int main(int argc, char** argv) {
    QTemporaryDir app_data;
    test_support::set_env("LOCALAPPDATA", app_data.path());
    test_support::set_env("APPDATA", app_data.path());
    QCoreApplication app(argc, argv);
    share_platform_with_client();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
