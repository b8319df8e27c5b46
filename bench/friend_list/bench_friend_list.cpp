// Cost of reading the whole contact list with avatars (the friend-list fetch's first step) on the
// in-process simulator with 300 friends: platform calls by kind, calls per friend, simulated
// seconds, and whether every avatar came out distinct. Figures are counts of this one run.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "common/json_file.h"
#include "loomwright/Navigator.h"
#include "loomwright/WeChatAuto.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <filesystem>
#include <set>

namespace lp = loomwright::platform;

int main(int argc, char** argv) {
    QString scenario_path = QStringLiteral(CONTACTS_SCENARIO);
    if (argc > 1) scenario_path = QString::fromLocal8Bit(argv[1]);
    QFile file(scenario_path);
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", scenario_path.toLocal8Bit().constData());
        return 2;
    }
    // The desktop and the Automation below share this one clock, so the waits of both add up in it
    // and the difference of two clock.now() readings is the simulated time. It is declared before
    // them and therefore destroyed after them.
    tallowmere::VirtualClock clock{1765790000.0};
    wechat_sim::SimDesktop desktop(wechat_sim::load_scenario(file.readAll().toStdString(), clock.now()), clock);
    const auto platform = wechat_sim::make_in_process_platform(
        desktop, (std::filesystem::temp_directory_path() / "tm-bench-friend-list").string());
    const loomwright::Automation automation(*platform, clock);
    QTemporaryDir avatars;

    // The avatars go to a temporary folder that QTemporaryDir removes at the end of main, so
    // index.json has to be read from it before then.
    loomwright::FriendsDetailOptions options;
    options.is_maximize = false;
    options.close_weixin = false;
    options.save_avatar = true;
    options.avatar_folder = avatars.path();

    // Bring the main window into shape first: that cost is the navigation's, not the walk's.
    loomwright::Navigator::open_weixin(automation, false);
    const auto before = platform->counters().snapshot();
    const double start = clock.now();
    QElapsedTimer wall;
    wall.start();
    const auto records = loomwright::Contacts::get_friends_detail(automation, options);
    const qint64 wall_ms = wall.elapsed();
    auto calls = platform->counters().snapshot();
    std::uint64_t total = 0;
    // Subtracts in place: with 900 calls of one kind before and 1500 after, calls[i] becomes 600
    // and total grows by 600. Everything below that reads calls relies on this loop having run,
    // since until then it still includes the calls made by open_weixin.
    for (std::size_t i = 0; i < calls.size(); ++i) total += (calls[i] -= before[i]);

    tallowmere::ordered_json index;
    tallowmere::read_json_value(QDir(avatars.path()).filePath("index.json"), index);
    // A set keeps one copy of each hash, so two friends saved with the same picture make it
    // smaller than the list of entries: 300 entries with one repeated picture give 299.
    std::set<std::string> hashes;
    for (const auto& e : index["avatars"]) hashes.insert(e["sha256"].get<std::string>());
    const auto count = [&](lp::CallKind k) { return static_cast<double>(calls[static_cast<std::size_t>(k)]); };
    // With no friends read, the divisor is 1, so the per-friend figures show plain counts instead
    // of dividing by zero.
    const double n = records.empty() ? 1.0 : static_cast<double>(records.size());

    std::printf("get_friends_detail with avatars on %s\n", scenario_path.toLocal8Bit().constData());
    std::printf("  friends read            %zu\n", records.size());
    std::printf("  avatar entries          %zu (distinct sha256: %zu)\n", index["avatars"].size(), hashes.size());
    std::printf("  platform calls          %llu (%.2f per friend)\n", static_cast<unsigned long long>(total),
                static_cast<double>(total) / n);
    std::printf("    find per friend       %.2f\n", count(lp::CallKind::Find) / n);
    std::printf("    capture per friend    %.2f\n", count(lp::CallKind::CaptureScreen) / n);
    std::printf("    key-down per friend   %.2f\n", count(lp::CallKind::KeyDown) / n);
    std::printf("    by kind               %s\n", lp::CallCounters::describe(calls).c_str());
    std::printf("  simulated seconds       %.2f\n", clock.now() - start);
    std::printf("  wall-clock ms           %lld\n", static_cast<long long>(wall_ms));
    // The exit code is the check that no avatar was repeated or left out: 300 records with 299
    // distinct hashes give 1. A scenario file that cannot be opened gives 2 instead.
    return records.size() == hashes.size() ? 0 : 1;
}
