// Test helper: one of the two robots that rewrite the recent-reply file, hammering it for a while.
//   recent_file_writer auto <seconds>   answers messages (journal lines, whole-map rewrites now and
//                                       then and at the end); prints every key it saved
//   recent_file_writer timed <seconds>  adds sent-text markers (read-modify-write)
// LOCALAPPDATA selects the app-data root.
#include "common/clock.h"
#include "common/json_file.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/friend_messaging_service/sent_text_marker.h"
#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <chrono>
#include <cstdio>

using namespace skiffhand::auto_reply;
using namespace skiffhand::reply_store;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) return 2;
    const QString mode = QString::fromUtf8(argv[1]);
    const double seconds = QString::fromUtf8(argv[2]).toDouble();
    tallowmere::RealClock clock;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    int count = 0;
    if (mode == "auto") {
        ReplyMemory memory(clock, AutoReplyLog([](const QString&) {}), false, 24.0);
        memory.open();
        QStringList saved;
        int lost = 0;
        while (std::chrono::steady_clock::now() < until) {
            // Whatever this robot saved before must still be in the file or in its journal (the
            // lines not yet rewritten into the file): another writer may add entries, never drop
            // ours. (The newest ones are the ones a stale rewrite would drop.)
            const auto on_disk = tallowmere::read_json_object(resolve_recent_reply_file());
            QFile journal_file(memory.journal_file());
            const QByteArray journal = journal_file.open(QIODevice::ReadOnly) ? journal_file.readAll() : QByteArray();
            for (int i = std::max(0, static_cast<int>(saved.size()) - 50); i < saved.size(); ++i)
                if (!on_disk.contains(saved[i].toStdString()) && !journal.contains('"' + saved[i].toUtf8() + '"'))
                    ++lost;
            const QString text = QStringLiteral("消息%1").arg(count);
            memory.mark_replied(QStringLiteral("张三"), text, {7, count});
            saved << build_runtime_key(QStringLiteral("张三"), {7, count})
                  << build_persistent_text_key(QStringLiteral("张三"), text);
            ++count;
        }
        for (const QString& key : saved) std::printf("%s\n", key.toUtf8().constData());
        std::fprintf(stderr, "lost: %d\n", lost);
    } else if (mode == "timed") {
        do {  // at least one marker, so that "timed 0" is one last write
            skiffhand::friend_messaging::remember_recent_sent_text(QStringLiteral("李四"),
                                                                   QStringLiteral("群发%1").arg(count), clock);
            ++count;
        } while (std::chrono::steady_clock::now() < until);
        std::fprintf(stderr, "markers: %d\n", count);
    } else {
        return 2;
    }
    return 0;
}
