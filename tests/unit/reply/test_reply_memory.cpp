/*
 * Exercises the memory that keeps the robot from answering a message twice or taking its own texts
 * for somebody else's. Keys built from chat name, text and runtime id are held in the run's
 * memory, appended to a journal, and folded into JSON cache files in a temporary directory. Tests
 * move a virtual clock across expiry limits and open a second memory on the same directory to play
 * a restart. The order matters in many of them: open() loads the files, mark_replied() records an
 * answer, and compact() or the end of the object writes the files. The last tests cover
 * interrupted, oversized, torn and killed states.
 */
#include "common/clock.h"
#include "common/json_file.h"
#include "common/text_utils.h"
#include "skiffhand/auto_reply_unread/reply_cache_files.h"
#include "skiffhand/auto_reply_unread/reply_memory.h"
#include "skiffhand/friend_messaging_service/sent_text_marker.h"
#include "skiffhand/reply_store/recent_reply_file.h"
#include "skiffhand/reply_store/reply_keys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include "test_env.h"

#include <memory>
#include <vector>

#if defined(__unix__)
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace ar = skiffhand::auto_reply;
using namespace skiffhand::reply_store;

namespace {
// The sources hold Chinese literals as UTF-8 bytes, so they are decoded explicitly.
QString u(const char* s) { return QString::fromUtf8(s); }
}  // namespace

// Each test gets its own directory through LOCALAPPDATA, so caches do not leak from one test into
// another. A memory has to be opened after SetUp, or its files would land elsewhere.
class ReplyMemory : public ::testing::Test {
protected:
    void SetUp() override {
        app_data_ = std::make_unique<test_support::ScopedEnv>("LOCALAPPDATA", dir_.path());
    }
    void TearDown() override { app_data_.reset(); }

    // The memory as the robot has it after start-up.
    std::unique_ptr<ar::ReplyMemory> open(bool dedup = false) {
        // The log lines go into the fixture, where tests look for the start-up messages. The last
        // argument is the dedup window in hours; 0.1 lies below the shortest allowed, which one
        // test relies on.
        auto memory = std::make_unique<ar::ReplyMemory>(
            clock, ar::AutoReplyLog([this](const QString& l) { lines << l; }), dedup, 0.1);
        memory->open();
        return memory;
    }
    // Has to follow the layout the memory itself uses below LOCALAPPDATA, since tests both seed
    // and read these files.
    QString cache(const char* name) const { return dir_.path() + "/TallowmereBot/cache/" + name; }

    QTemporaryDir dir_;
    std::unique_ptr<test_support::ScopedEnv> app_data_;
    QStringList lines;
    // A fixed start with an epoch-sized value, so that ages can be subtracted from it and stored
    // times look like real ones.
    tallowmere::VirtualClock clock{1765770000.0};
};

TEST(ReplyKeys, FormsAndEmptyInputs) {
    const tallowmere::RuntimeId rid{42, 7, 3};
    // The runtime key takes the chat name as it comes, leading space included, while the
    // persistent text key trims it. The two forms must not be mixed when looking up an entry.
    EXPECT_EQ(build_runtime_key(u(" 张三"), rid), u("rid: 张三:42,7,3"));
    // Without a runtime id there is nothing to key on, so the result is empty instead of a key
    // shared by all such rows.
    EXPECT_EQ(build_runtime_key(u("张三"), {}), QString());
    // Runs of white space, line breaks included, shrink to one space before hashing, so the hashed
    // text is 张三|你 好.
    EXPECT_EQ(build_persistent_text_key(u(" 张三 "), u("你 \n 好")),
              "rtxt:" + tallowmere::sha1_hex(u("张三|你 好")));
    EXPECT_EQ(build_persistent_text_key(u("张三"), u(" \n")), QString());
    EXPECT_EQ(build_shortlink_trigger_key(u("张三"), u(" 优惠 ")), "slink:" + tallowmere::sha1_hex(u("张三|优惠")));
    EXPECT_EQ(build_sent_text_key(u(""), u("x")), QString());
    // Identity keys never come out empty: missing parts are filled with none and empty, which
    // keeps a row without id or text distinguishable.
    EXPECT_EQ(build_reply_identity_key(u("张三"), {}, ""), u("张三|none|empty"));
    EXPECT_EQ(build_reply_identity_key(u("张三"), rid, u("好")), u("张三|42,7,3|") + tallowmere::sha1_hex(u("好")));
    EXPECT_EQ(build_pending_text_key("  "), QString());
    EXPECT_EQ(build_runtime_text_key({}, ""), tallowmere::sha1_hex(u("none|[empty]")));
    // The optional size joins the hashed text as 300x40, so rows with the same id and text but
    // another size get different keys.
    EXPECT_EQ(build_runtime_text_key(rid, u("a  b"), std::make_pair(300, 40)), tallowmere::sha1_hex(u("42,7,3|a b|300x40")));
}

TEST_F(ReplyMemory, AnsweredMessagesAreRecognisedDespiteWhiteSpace) {
    auto memory = open();
    const tallowmere::RuntimeId rid{42, 1};
    memory->mark_replied(u("张三"), u("请问\n价格  多少"), rid);
    // The line break and the double space in the recorded text are normalised away, so both
    // spellings lead to the same key.
    EXPECT_TRUE(memory->is_replied_before(u("张三"), u("请问 价格 多少"), rid));
    EXPECT_FALSE(memory->is_recently_replied(u("张三"), {}, u("请问 价格 多少")));  // another identity
    // This lookup goes by chat and text alone. It still recognises the answer when the row comes
    // back with another runtime id or with none.
    EXPECT_TRUE(memory->has_recently_replied_text(u("张三"), u(" 请问 价格\t多少 ")));
    EXPECT_TRUE(memory->has_persist_recently_replied_text(u("张三"), u("请问 价格 多少")));
    EXPECT_FALSE(memory->is_replied_before(u("李四"), u("请问 价格 多少"), rid));

    // The persisted keys survive a restart; the in-run memory does not.
    auto again = open();
    // The first memory is still open and has not done its end-of-run write, so the new one learns
    // of the answer from what mark_replied() put on disk at once.
    EXPECT_TRUE(again->has_persist_recently_replied_text(u("张三"), u("请问\n价格 多少")));
    // The identity lookup reads the in-run memory, which starts empty, so a restart forgets it
    // although the persisted text key is still known.
    EXPECT_FALSE(again->is_recently_replied(u("张三"), rid, u("请问 价格 多少")));
    // Opening the second memory has folded the journal into this file, which is why the runtime
    // key can be read from it now.
    const auto recent = tallowmere::read_json_object(cache("auto_reply_recent.json"));
    EXPECT_TRUE(recent.contains(build_runtime_key(u("张三"), rid).toStdString()));
}

TEST_F(ReplyMemory, RuntimeIdMatchesOnlyLooselyEqualText) {
    auto memory = open();
    const tallowmere::RuntimeId rid{9, 9};
    memory->remember_replied_runtime_id(u("张三"), rid, u("好的"));
    // Without a text the id alone decides; with one, the text has to agree as well.
    EXPECT_TRUE(memory->has_replied_runtime_id(u("张三"), rid));
    EXPECT_TRUE(memory->has_replied_runtime_id(u("张三"), rid, u(" 好的 ")));
    // A two-character text must match exactly after trimming: 好的 is part of 好的呀 but does not
    // count.
    EXPECT_FALSE(memory->has_replied_runtime_id(u("张三"), rid, u("好的呀")));
    memory->remember_replied_runtime_id(u("张三"), {1}, u("明天上午十点见面吧"));
    // For the longer text it is enough that the remembered one is contained, so the extra words
    // before and after it do no harm.
    EXPECT_TRUE(memory->has_replied_runtime_id(u("张三"), {1}, u("好 明天上午十点见面吧！")));
    // An empty id matches nothing, even where the text was answered.
    EXPECT_FALSE(memory->has_replied_runtime_id(u("张三"), {}, u("好的")));
}

TEST_F(ReplyMemory, RecentMemoryExpiresAndShorterTtlShortensIt) {
    auto memory = open();
    memory->remember_recent_replied(u("张三"), {1}, u("在吗"));
    clock.advance(100);
    // The entry is 100 seconds old and the caller allows 60. The lookup deletes it instead of just
    // passing over it, so a short limit given by one caller shortens the memory for the next.
    EXPECT_FALSE(memory->has_recently_replied_text(u("张三"), u("在吗"), 60));
    EXPECT_FALSE(memory->has_recently_replied_text(u("张三"), u("在吗")));  // already pruned away
    memory->remember_recent_replied(u("张三"), {2}, u("在吗"));
    clock.advance(1801);
    EXPECT_FALSE(memory->is_recently_replied(u("张三"), {3}, u("在吗")));
}

TEST_F(ReplyMemory, SelfSentRecognition) {
    auto memory = open();
    const QString long_reply = u("您好，感谢您的咨询，我们的课程每周六上午九点开始，欢迎来报名");  // 30 chars
    // Guards the figures below: the first case cuts the reply to 20 of these 30 characters, and an
    // edit to the text would shift that proportion.
    ASSERT_EQ(tallowmere::cp_length(long_reply), 30);
    memory->remember_recent_sent_text(u("张三"), long_reply);
    memory->remember_recent_sent_text(u("张三"), u("好的，马上给您安排"));  // 9 chars
    struct Case { QString text; bool self; };
    // A long reply is still recognised when cut to 20 characters or extended by one. The
    // 9-character reply has to match in full, so its first 7 are refused. Blank text counts as the
    // robot's own.
    const Case cases[] = {
        {tallowmere::cp_left(long_reply, 20), true},  {long_reply + u("。"), true},
        {u("好的，马上给您安排"), true},              {u("好的，马上给您"), false},
        {u(""), true},                                {u("  \n "), true},
        {u("随便一句"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(memory->looks_like_recent_self_sent(u("张三"), c.text), c.self) << c.text.toStdString();
    // Sent texts are kept per chat: the same words in another chat are not the robot's.
    EXPECT_FALSE(memory->looks_like_recent_self_sent(u("李四"), long_reply));
    // One second past the 15 minutes a sent text is remembered.
    clock.advance(901);
    EXPECT_FALSE(memory->looks_like_recent_self_sent(u("张三"), long_reply));
}

TEST_F(ReplyMemory, SelfSentKeepsTheNewestFortyAndSurvivesRestart) {
    auto memory = open();
    // One more than the forty kept per chat. The 41 seconds that pass are far below the time
    // limit, so the first reply is lost to the count and not to its age.
    for (int i = 1; i <= 41; ++i) {
        memory->remember_recent_sent_text(u("张三"), QStringLiteral("第%1条回复").arg(i));
        clock.advance(1);
    }
    EXPECT_FALSE(memory->looks_like_recent_self_sent(u("张三"), u("第1条回复")));
    EXPECT_TRUE(memory->looks_like_recent_self_sent(u("张三"), u("第2条回复")));
    // The destructor does the writing, so the file can be read right after the reset.
    memory.reset();  // the end of the run writes the files
    const auto file = tallowmere::read_json_object(cache("auto_reply_self_sent.json"));
    EXPECT_EQ(file[u("张三").toStdString()].size(), 40u);

    auto again = open();
    // The count in the log line shows that the entries were loaded from disk, not merely that the
    // file was there.
    EXPECT_TRUE(lines.contains(u("[AUTO] 最近发送缓存: 已启用，加载 40 条，TTL=15分钟，文件 ") +
                               QDir::toNativeSeparators(cache("auto_reply_self_sent.json"))));
    EXPECT_TRUE(again->looks_like_recent_self_sent(u("张三"), u("第41条回复")));
}

TEST_F(ReplyMemory, ShortLinkCooldownPerSession) {
    auto memory = open();
    // The cooldown goes by chat and keyword, and asking does not start it:
    // remember_shortlink_trigger() has to be called after the link was sent.
    EXPECT_TRUE(memory->should_trigger_shortlink(u("张三"), u("优惠")));
    memory->remember_shortlink_trigger(u("张三"), u("优惠"));
    clock.advance(59);
    EXPECT_FALSE(memory->should_trigger_shortlink(u("张三"), u("优惠")));
    EXPECT_TRUE(memory->should_trigger_shortlink(u("李四"), u("优惠")));
    // 59 + 2 = 61 seconds, just past the one-minute cooldown.
    clock.advance(2);
    EXPECT_TRUE(memory->should_trigger_shortlink(u("张三"), u("优惠")));
    EXPECT_TRUE(memory->should_trigger_shortlink(u(""), u("优惠")));
}

TEST_F(ReplyMemory, DedupOffNeverTouchesTheRepliedCache) {
    const QString file = cache("auto_reply_cache.json");
    {
        auto memory = open(false);
        memory->mark_replied(u("张三"), u("你好"), {5});
        // Checked while the memory is open: with dedup off, recording an answer must not create
        // the file.
        EXPECT_FALSE(QFileInfo::exists(file));
        EXPECT_TRUE(lines.contains(u("[AUTO] 防重缓存: 已关闭")));
    }
    {
        auto memory = open(true);
        // The value passed in is in hours and this one in seconds, so the lower limit shows as
        // 3600.
        EXPECT_NEAR(memory->dedup_ttl_seconds(), 3600.0, 1e-9);  // 0.1 h is raised to one hour
        memory->mark_replied(u("张三"), u("你好"), {5});
    }
    // The memory was destroyed at the end of the block, and its final write has created the file.
    EXPECT_TRUE(QFileInfo::exists(file));
    auto memory = open(true);
    EXPECT_TRUE(memory->is_replied_before(u("张三"), u("你好"), {5}));  // runtime key, within an hour
    // The same id on a newer row (WeChat recycles a row's id once it scrolled away): a new message.
    EXPECT_FALSE(memory->is_replied_before(u("张三"), u("换了文字"), {5}));
    // One second past the hour. The recent-reply file keeps its keys for 30 days, so the false
    // answer shows that is_replied_before() goes by the dedup window and not by that file.
    clock.advance(3601);
    auto later = open(true);
    EXPECT_FALSE(later->is_replied_before(u("张三"), u("你好"), {5}));
}

TEST_F(ReplyMemory, DedupWindowEndsWithinARun) {
    // The shortest window (one hour): an answer inside it counts, one older than it does not,
    // without the robot being restarted (which prunes the file on loading).
    open(true)->mark_replied(u("张三"), u("你好"), {5});
    auto memory = open(true);  // a later run: only the files remember the answer
    clock.advance(3599);
    EXPECT_TRUE(memory->is_replied_before(u("张三"), u("你好"), {5}));
    // 3599 + 2 = 3601 seconds. The entry was loaded while still valid, so its age has to be
    // checked at lookup as well as at loading.
    clock.advance(2);
    EXPECT_FALSE(memory->is_replied_before(u("张三"), u("你好"), {5}));
}

TEST_F(ReplyMemory, StartUpKeepsTheTimedSendMarkersAndDropsWhatIsStale) {
    const QString file = cache("auto_reply_recent.json");
    tallowmere::ordered_json seeded = tallowmere::ordered_json::object();
    // Two entries are fresh and two must go: one is a second older than 30 days (30 * 86400 + 1 =
    // 2592001), the other has no usable time.
    seeded["rtxt:keep"] = clock.now() - 10;
    const QString mass = QString::fromUtf8("本周六店庆全场八折");
    seeded[skiffhand::reply_store::build_sent_text_key(QString::fromUtf8("王阿姨"), mass).toStdString()] = clock.now() - 5;
    seeded["rid:old"] = clock.now() - 2592001;
    seeded["bad"] = "not a number";
    ASSERT_TRUE(tallowmere::write_json_atomic(file, seeded));
    auto memory = open();
    // open() has already written the cleaned contents back, so the file is checked without a save
    // in between.
    const auto on_disk = tallowmere::read_json_object(file);
    EXPECT_EQ(on_disk.size(), 2u);
    EXPECT_TRUE(on_disk.contains("rtxt:keep"));
    EXPECT_TRUE(lines.contains(u("[AUTO] 最近回复缓存: 已启用，加载 2 条，TTL=30天，文件 ") + QDir::toNativeSeparators(file)));
    // The mass message is the robot's own in that chat (not the owner writing by hand), not elsewhere.
    EXPECT_TRUE(memory->looks_like_recent_self_sent(QString::fromUtf8("王阿姨"), mass));
    EXPECT_FALSE(memory->looks_like_recent_self_sent(QString::fromUtf8("张三"), mass));

    // A marker the timed send adds while this robot runs is seen, and its own saves keep it.
    ASSERT_TRUE(skiffhand::reply_store::update_recent_reply_file(file, clock, [&](tallowmere::ordered_json current) {
        current[skiffhand::reply_store::build_sent_text_key(QString::fromUtf8("张三"), mass).toStdString()] = clock.now();
        return current;
    }));
    // The running memory has to notice the changed file by itself; it is neither reopened nor
    // told.
    clock.advance(10);
    EXPECT_TRUE(memory->looks_like_recent_self_sent(QString::fromUtf8("张三"), mass));
    memory->mark_replied(QString::fromUtf8("李四"), u("在吗"), {7});
    // Saving has to merge with the file. Writing just what was loaded at start-up plus the new
    // answer would lose the marker added meanwhile: 3 entries on disk and 2 keys for the answer
    // make 5.
    ASSERT_TRUE(memory->compact());
    EXPECT_EQ(tallowmere::read_json_object(file).size(), 5u) << "two markers, rtxt:keep, the answer's two keys";
}

TEST_F(ReplyMemory, TimedSendMarkerKeepsOtherEntries) {
    auto memory = open();
    memory->mark_replied(u("张三"), u("你好"), {5});
    ASSERT_TRUE(memory->compact());  // the answers reach the file the other robot rewrites
    // Works on the file directly, without the open memory. The text holds a line break, and the
    // key is looked up below with a space in its place.
    skiffhand::friend_messaging::remember_recent_sent_text(u("李四"), u("周末 活动\n通知"), clock);
    const auto on_disk = tallowmere::read_json_object(cache("auto_reply_recent.json"));
    EXPECT_TRUE(on_disk.contains(build_sent_text_key(u("李四"), u("周末 活动 通知")).toStdString()));
    EXPECT_TRUE(on_disk.contains(build_runtime_key(u("张三"), {5}).toStdString()));
    EXPECT_TRUE(on_disk.contains(build_persistent_text_key(u("张三"), u("你好")).toStdString()));
}

TEST_F(ReplyMemory, SeenSetsAreCutDownAboveTheLimit) {
    auto memory = open();
    // Runs from 0 to 1200 inclusive, so 1201 different keys are added.
    for (int i = 0; i <= 1200; ++i) memory->remember_seen_peer_key(u("张三"), QString::number(i));
    int kept = 0;
    for (int i = 0; i <= 1200; ++i) kept += memory->has_seen_peer_key(u("张三"), QString::number(i));
    // The cut goes well below the limit, so after it many keys can be added before the next one is
    // due.
    EXPECT_EQ(kept, 800);
    memory->remember_seen_peer_rid(u("张三"), {1, 2});
    EXPECT_TRUE(memory->has_seen_peer_rid(u("张三"), {1, 2}));
    EXPECT_FALSE(memory->has_seen_peer_rid(u("李四"), {1, 2}));
    // An empty key is dropped. If it were stored, all rows without a key would look as if they had
    // been seen.
    memory->remember_seen_runtime_text_key(u("张三"), "");
    EXPECT_FALSE(memory->has_seen_runtime_text_key(u("张三"), ""));
    memory->remember_seen_runtime_text_key(u("张三"), "k");
    EXPECT_TRUE(memory->has_seen_runtime_text_key(u("张三"), "k"));
    EXPECT_FALSE(memory->has_seen_peer_key(u("李四"), "k"));
}

namespace {

using tallowmere::ordered_json;

// A recent-reply file of `n` keys whose times, all within the 30 days, run in no particular order:
// key k<i> was answered (i * 7919 % n) + 1 seconds before `now`.
ordered_json scrambled_recent_cache(int n, double now) {
    ordered_json cache = ordered_json::object();
    // 7919 is a prime that divides neither 1000 nor 60000, so for these sizes each age from 1 to n
    // seconds occurs exactly once. The product is computed as int and stays in range up to an n of
    // about 271000.
    for (int i = 0; i < n; ++i)
        tallowmere::append_new_key(cache, "k" + std::to_string(i), now - ((i * 7919) % n) - 1);
    return cache;
}

}  // namespace

TEST_F(ReplyMemory, RecentCacheIsCappedOldestFirstAndKeepsItsOrder) {
    const QString file = cache("auto_reply_recent.json");
    // With the limit of 50000 that the log line reports, 60000 keys are written and 10000 have to
    // go, although none is older than 30 days.
    const int n = static_cast<int>(ar::REPLIED_CACHE_MAX_KEYS) + 10000;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(tallowmere::write_json_atomic(file, scrambled_recent_cache(n, clock.now())));
    auto memory = open();
    EXPECT_TRUE(lines.contains(u("[AUTO] 最近回复缓存: 已启用，加载 50000 条，TTL=30天，文件 ") +
                               QDir::toNativeSeparators(file)))
        << lines.join('\n').toStdString();
    // The file keeps the newest (at most REPLIED_CACHE_MAX_KEYS seconds old), oldest first.
    const ordered_json saved = tallowmere::read_json_object(file);
    // Since ages run from 1 to 60000 without repeats, the newest 50000 are exactly those up to
    // 50000 seconds old. The age check in the loop would catch a cut that dropped the wrong ones.
    ASSERT_EQ(saved.size(), ar::REPLIED_CACHE_MAX_KEYS);
    double last_time = 0;
    for (auto it = saved.begin(); it != saved.end(); ++it) {
        const double t = it.value().get<double>();
        // The seeded order was scrambled, so rising times show that the entries were sorted when
        // written.
        ASSERT_GE(t, last_time);
        last_time = t;
        ASSERT_LE(clock.now() - t, static_cast<double>(ar::REPLIED_CACHE_MAX_KEYS));
    }
    // Ties at the cut-off: the later entries in file order stay.
    ordered_json ties = ordered_json::object();
    for (int i = 0; i < 5; ++i) tallowmere::append_new_key(ties, "t" + std::to_string(i), 100.0);
    // All five are 100 seconds old and well within the limit of 1000, so the cap of 3 alone
    // removes entries. The return value is the number removed: 5 - 3 = 2.
    EXPECT_EQ(ar::prune_replied_cache(ties, 200.0, 1000.0, 3), 2);
    EXPECT_EQ(ties.dump(), R"({"t2":100.0,"t3":100.0,"t4":100.0})");
}

TEST_F(ReplyMemory, CtrlCInterruptsStartUpAndLeavesTheFiles) {
    const QString file = cache("auto_reply_recent.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    ASSERT_TRUE(tallowmere::write_json_atomic(file, scrambled_recent_cache(1000, clock.now())));
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The raw bytes are compared later, so even a rewrite with equal contents but another layout
    // would be noticed.
    const QByteArray before = f.readAll();
    f.close();
    // The flag is set before open(), so the interrupt is already pending when loading begins.
    tallowmere::raise_interrupt_flag();
    EXPECT_THROW(open(), tallowmere::KeyboardInterrupt);
    // Throwing uses the flag up. Left standing, it would interrupt whatever checks it next.
    EXPECT_FALSE(tallowmere::interrupt_pending());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
}

TEST_F(ReplyMemory, AnUnreadableRecentFileIsNotReplaced) {
    const QString file = cache("auto_reply_recent.json");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile big(file);
        ASSERT_TRUE(big.open(QIODevice::WriteOnly));
        // One byte above the largest size the reader accepts.
        ASSERT_TRUE(big.resize(tallowmere::MAX_JSON_FILE_BYTES + 1));  // sparse: no disk used
    }
    QString error;
    // The callback would return an object with a single key. Treating the unreadable file as empty
    // would therefore replace the whole history with that one entry, so the update has to fail and
    // say why.
    EXPECT_FALSE(update_recent_reply_file(file, clock, [](ordered_json current) {
        current["new"] = 1.0;
        return current;
    }, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(QFileInfo(file).size(), tallowmere::MAX_JSON_FILE_BYTES + 1);
}

// One answer is one line appended to the journal; the files are rewritten only when it has grown,
// and what they missed is read back from the journal at the next start.
TEST_F(ReplyMemory, AnswersGoToTheJournalAndTheFilesCatchUp) {
    auto memory = open(true);
    const QString recent = cache("auto_reply_recent.json");
    // The sent text is remembered first and the answer marked second. Both end up in one journal
    // line, so a kill cannot leave one without the other.
    memory->remember_recent_sent_text(u("张三"), u("您好，马上为您查询"));
    memory->mark_replied(u("张三"), u("在吗"), {7});
    QFile journal(memory->journal_file());
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    const QList<QByteArray> journal_lines = journal.readAll().split('\n');
    journal.close();
    // Splitting after the final newline yields an empty last piece, so two pieces mean one line.
    ASSERT_EQ(journal_lines.size(), 2);  // one line and the final newline
    const auto line = tallowmere::parse_json_keep_order(journal_lines[0].begin(), journal_lines[0].end());
    EXPECT_EQ(line["recent"].size(), 2u);  // text key and runtime key
    EXPECT_EQ(line["dedup"].size(), 1u);
    EXPECT_EQ(line["sent"].size(), 1u);    // the sent text travels with the answer
    // The recent file lags behind on purpose; until it is rewritten, the journal is the one place
    // on disk that has this answer.
    EXPECT_FALSE(tallowmere::read_json_object(recent).contains(build_runtime_key(u("张三"), {7}).toStdString()));

    // Enough answers make the files catch up and the journal start again.
    for (int i = 0; i < 600; ++i) memory->mark_replied(u("李四"), QStringLiteral("问题%1").arg(i), {i, 1});
    EXPECT_TRUE(tallowmere::read_json_object(recent).contains(build_runtime_key(u("张三"), {7}).toStdString()));
    // The bound allows 100 bytes for each answer. A line with its keys and times is longer than
    // that, so a journal that had kept all 600 would exceed it.
    EXPECT_LT(QFileInfo(memory->journal_file()).size(), 600 * 100);

    // A torn last line (a kill in the middle of a write) is skipped; the lines before it count.
    memory->mark_replied(u("王五"), u("最后一句"), {9});
    // As if killed: no end-of-run write while the test goes on (the objects end with the test).
    std::vector<std::unique_ptr<ar::ReplyMemory>> killed;
    // Moving the object into the vector keeps its destructor from running before the next open();
    // otherwise the end-of-run write would put the answer into the files and the journal would go
    // untested.
    killed.push_back(std::move(memory));
    {
        QFile torn(cache("auto_reply_journal.jsonl"));
        ASSERT_TRUE(torn.open(QIODevice::Append));
        // Ends in the middle of an entry, with neither closing brackets nor a newline.
        torn.write(R"({"recent":[["rtxt:torn",1)");
    }
    auto again = open(true);
    EXPECT_TRUE(again->has_persist_recently_replied_text(u("王五"), u("最后一句")));
    EXPECT_TRUE(again->is_replied_before(u("王五"), u("最后一句"), {9}));
    // The id is known but the text is not, so after the restart too a recycled row id does not
    // silence a new message.
    EXPECT_FALSE(again->is_replied_before(u("王五"), u("换了"), {9}));
    EXPECT_TRUE(again->looks_like_recent_self_sent(u("张三"), u("您好，马上为您查询")));
    EXPECT_TRUE(tallowmere::read_json_object(recent).contains(build_persistent_text_key(u("王五"), u("最后一句")).toStdString()));
    // Recorded after the torn line was met. It must not be joined to the fragment, or the third
    // start would skip it together with the fragment.
    again->mark_replied(u("王五"), u("再一句"), {10});
    killed.push_back(std::move(again));
    auto third = open(true);
    EXPECT_TRUE(third->has_persist_recently_replied_text(u("王五"), u("再一句")));
}

#if defined(__unix__)
// A robot killed at any moment (in the middle of an append, of a compaction, between the two)
// forgets no answer it had recorded: every answer the child reported after mark_replied returned
// is known after a restart.
TEST_F(ReplyMemory, EveryRecordedAnswerSurvivesAKillAtAnyPoint) {
    // The number of answers to wait for before each kill, spread so that the journal is at
    // different lengths and rewrites have happened a different number of times.
    const int kill_after[] = {1, 300, 511, 700, 1500, 2600};
    // The files are carried over from round to round, so each round numbers its questions onwards.
    // Otherwise an answer left by an earlier child could hide one that was lost.
    int base = 0;
    for (const int reports : kill_after) {
        int fds[2];
        // The pipe is the child's report: a number in it means mark_replied() had returned for
        // that answer.
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(fds[0]);
            // The child needs a clock of its own, because after the fork its changes to memory do
            // not reach the parent.
            tallowmere::VirtualClock child_clock(clock.now());
            ar::ReplyMemory memory(child_clock, ar::AutoReplyLog([](const QString&) {}), true, 1.0);
            memory.open();
            // There is no end condition: the child runs until it is killed, so the kill can fall
            // at any step of recording.
            for (int i = base;; ++i) {
                memory.mark_replied(u("客户"), QStringLiteral("第%1个问题").arg(i), {i});
                // Reported after mark_replied() and never before, or the parent would demand an
                // answer that was not yet recorded. _exit() leaves without running destructors,
                // whose end-of-run write would defeat the purpose.
                if (::write(fds[1], &i, sizeof i) != sizeof i) ::_exit(1);
                child_clock.advance(0.01);
            }
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so reading ends once the child is dead instead
        // of waiting forever.
        std::vector<int> recorded;
        int i = 0;
        while (static_cast<int>(recorded.size()) < reports && ::read(fds[0], &i, sizeof i) == sizeof i)
            recorded.push_back(i);
        ::kill(child, SIGKILL);
        while (::read(fds[0], &i, sizeof i) == sizeof i) recorded.push_back(i);
        ::close(fds[0]);
        // Numbers still in the pipe at the kill were read above as well: those answers were
        // recorded too and have to be found.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Tells the intended kill apart from a child that left through _exit(1).
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_GE(static_cast<int>(recorded.size()), reports);

        // The child moves its clock by 0.01 seconds an answer, so its times run ahead of the
        // parent's. A minute covers 6000 answers and stays well inside the one-hour dedup window.
        clock.advance(60);
        auto memory = open(true);
        int forgotten = 0;
        // An answer counts as forgotten if either store lost it: the persisted text key or the
        // dedup entry under its runtime id.
        for (const int n : recorded)
            forgotten += !memory->has_persist_recently_replied_text(u("客户"), QStringLiteral("第%1个问题").arg(n)) ||
                         !memory->is_replied_before(u("客户"), QStringLiteral("第%1个问题").arg(n), {n});
        EXPECT_EQ(forgotten, 0) << "killed after " << recorded.size() << " answers";
        // The child may have recorded one more answer than it reported. Marking that number again
        // in the next round does no harm.
        base = recorded.back() + 1;
    }
}
#endif
