// tallowmere-login: logs a staff account in against the backend service without the console and
// saves the login state file the robots read, exactly as the console's login does. The password is
// read from standard input (one line), never from the command line.
//
//   printf '%s\n' "$PASSWORD" | tallowmere-login --phone 13800000000
#include "client_api/client.h"
#include "client_api/client_platform.h"
#include "client_api/errors.h"
#include "loomwright/desktop_platform.h"
#include "loomwright/platform/sim/sim_client_platform.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

namespace {

int usage() {
    std::fputs("用法: tallowmere-login --phone <手机号>（密码从标准输入读取一行）\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    loomwright::platform::sim::register_sim_client();
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() != 2 || args.at(0) != QStringLiteral("--phone") || args.at(1).trimmed().isEmpty()) return usage();
    const QString phone = args.at(1).trimmed();

    std::string line;
    if (!std::getline(std::cin, line)) {
        std::fputs("未从标准输入读到密码\n", stderr);
        return 2;
    }
    QString password = QString::fromStdString(line);
    if (password.endsWith('\r')) password.chop(1);
    if (password.isEmpty()) {
        std::fputs("密码不能为空\n", stderr);
        return 2;
    }

    try {
        // The token is stored protected by the same platform the robots will read it with.
        quaystone::use_client_platform(quaystone::ClientPlatform::of(loomwright::shared_desktop_platform()));
        quaystone::QuaystoneClient client;
        client.login(phone, password);
        client.save_state();
        std::printf("登录成功: %s，登录状态已保存到 %s\n", phone.toUtf8().constData(),
                    client.state_path().toUtf8().constData());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "登录失败: %s\n", e.what());
        return 1;
    }
}
