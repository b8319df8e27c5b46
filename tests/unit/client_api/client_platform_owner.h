#pragma once
// What the program entry does for the service client, in a test program's entry: this system's
// platform, keyed in the app-data root's config folder, shared with the client.
#include "client_api/client_platform.h"
#include "common/app_paths.h"
#include "loomwright/platform/none/none_platform.h"

#include <memory>

inline void share_platform_with_client() {
    quaystone::use_client_platform(quaystone::ClientPlatform::of(std::make_shared<loomwright::platform::NonePlatform>(
        tallowmere::get_app_subdir(QStringLiteral("config")).toStdString())));
}
