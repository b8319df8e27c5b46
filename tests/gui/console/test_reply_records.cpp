// "回复记录": today's answers and unanswered messages read from the account's log, searchable by
// chat, and a row opened in WeChat through the search box without reading any other chat.
#include "console_fixture.h"
#include "ui/reply_records.h"
#include "ui/console_style.h"

#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"
#include "loomwright/desktop_platform.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>

using tallowmere::ui::ReplyRecord;
using tallowmere::ui::ReplyRecordsDialog;

namespace {

const QStringList LOG = {
    QStringLiteral("[09:00:00] GUI日志文件: C:\\logs\\a.log"),
    QStringLiteral("[09:01:02] [AUTO] 回复记录: {\"chat\":\"陈女士\",\"text\":\"还有芒果慕斯吗\",\"reply\":\"有的，今天现做\","
                   "\"source\":\"服务\",\"quoted\":true}"),
    QStringLiteral("[09:02:00] [AUTO] 人工接管: 老王 -> 不再回复: 价格多少（本账号在其后发过言）"),
    QStringLiteral("[09:03:00] [AUTO] 消息类型跳过: 刘先生 -> [图片]"),
    QStringLiteral("[09:04:00] [AUTO] 未回复记录: {\"chat\":\"老王\",\"text\":\"能送货吗\",\"reason\":\"引用失败，未回复\"}"),
    QStringLiteral("[09:05:00] [AUTO] 回复记录: {not json"),
    QStringLiteral("[09:06:00] [AUTO] 回复记录: {\"chat\":\"老王\",\"text\":\"价格\",\"reply\":\"99 元一份\",\"source\":\"规则\","
                   "\"quoted\":true}"),
};

TEST(ReplyRecords, AnswersAndUnansweredMessagesWithTheirReasonsFromTheLog) {
    const std::vector<ReplyRecord> r = tallowmere::ui::reply_records_of_lines(LOG);
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0].time, QStringLiteral("09:01:02"));
    EXPECT_EQ(r[0].chat, QStringLiteral("陈女士"));
    EXPECT_EQ(r[0].text, QStringLiteral("还有芒果慕斯吗"));
    EXPECT_TRUE(r[0].answered);
    EXPECT_EQ(r[0].reply, QStringLiteral("有的，今天现做"));
    EXPECT_EQ(r[0].source, QStringLiteral("服务"));
    EXPECT_TRUE(r[0].quoted);
    EXPECT_FALSE(r[1].answered);
    EXPECT_EQ(r[1].chat, QStringLiteral("老王"));
    EXPECT_EQ(r[1].text, QStringLiteral("价格多少"));
    EXPECT_EQ(r[1].reason, QStringLiteral("人工接管：店主已亲自回复该会话"));
    EXPECT_EQ(r[2].reason, QStringLiteral("不是文字消息，不自动回复"));
    EXPECT_EQ(r[3].reason, QStringLiteral("引用失败，未回复"));
    EXPECT_EQ(r[4].source, QStringLiteral("规则"));
}

class ReplyRecordsView : public ConsoleTest {};

TEST_F(ReplyRecordsView, ReadOffTheUiThreadNewestFirstSearchableAndARowOpensItsChat) {
    const QString path = QDir(dir.path()).filePath(QStringLiteral("today.log"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write((LOG.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8());
    file.close();
    QStringList opened;
    ReplyRecordsDialog view([path] { return path; }, [&opened](const QString& chat) {
        opened << chat;
        return QString();
    });
    QSignalSpy loaded(&view, &ReplyRecordsDialog::loaded);
    view.show();
    ASSERT_TRUE(loaded.wait(5000));
    QTableWidget* table = view.table();
    ASSERT_EQ(table->rowCount(), 5);
    EXPECT_EQ(table->item(0, 1)->text(), QStringLiteral("老王"));
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("99 元一份"));
    EXPECT_EQ(table->item(4, 2)->text(), QStringLiteral("还有芒果慕斯吗"));
    EXPECT_EQ(table->item(4, 4)->text(), QStringLiteral("服务"));
    EXPECT_EQ(table->item(4, 5)->text(), QStringLiteral("是"));
    EXPECT_EQ(view.summary_label()->text(), QStringLiteral("今天已回复 2 条，未回复 3 条；显示 5 条"));

    view.search_edit()->setText(QStringLiteral("老王"));
    EXPECT_EQ(table->rowCount(), 3);
    view.unanswered_only_box()->setChecked(true);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(table->item(0, 3)->text(), QStringLiteral("未回复：引用失败，未回复"));

    QSignalSpy opened_signal(&view, &ReplyRecordsDialog::chat_opened);
    view.open_row(1);
    ASSERT_TRUE(opened_signal.wait(5000));
    EXPECT_EQ(opened, QStringList{QStringLiteral("老王")});
    EXPECT_EQ(view.summary_label()->text(), QStringLiteral("已在微信中打开会话“老王”"));
}

// On the simulator: the chat comes up through the search box; the other chats keep their unread
// messages (nothing else was opened).
TEST_F(ReplyRecordsView, OpeningAChatUsesTheSearchBoxAndLeavesOtherChatsUnread) {
    tallowmere::RealClock clock;
    wechat_sim::SimDesktop wechat(wechat_sim::default_world(clock.now()), clock);
    loomwright::install_desktop_platform(
        wechat_sim::make_in_process_platform(wechat, QDir(dir.path()).filePath("sim-keys").toStdString()));
    const auto unread = [&](const char* name) {
        const wechat_sim::World w = wechat.snapshot();
        const wechat_sim::Chat* c = w.find_chat(name);
        return c ? c->unread : -1;
    };
    const int zhang = unread("张三");
    const int li = unread("李四");
    ASSERT_GT(zhang, 0);
    ASSERT_GT(li, 0);
    EXPECT_EQ(tallowmere::ui::open_chat_in_wechat(QStringLiteral("王五")), QString());
    EXPECT_EQ(wechat.snapshot().open_chat, std::optional<std::string>("王五"));
    EXPECT_EQ(unread("张三"), zhang);
    EXPECT_EQ(unread("李四"), li);
    // A name WeChat does not know is said so, and nothing else is opened.
    EXPECT_FALSE(tallowmere::ui::open_chat_in_wechat(QStringLiteral("没有这个人")).isEmpty());
    EXPECT_EQ(unread("张三"), zhang);
    loomwright::install_desktop_platform(nullptr);
}

}  // namespace

// Under the console's style sheet the search box's hint is drawn paler than typed text, so an
// empty box does not read as a search already typed.
TEST_F(ReplyRecordsView, TheSearchHintIsPalerThanTypedTextUnderTheConsolesStyle) {
    QWidget console;
    console.setStyleSheet(tallowmere::ui::console_style_sheet());
    ReplyRecordsDialog view([] { return QString(); }, [](const QString&) { return QString(); }, &console);
    view.show();
    QCoreApplication::processEvents();
    const QPalette p = view.search_edit()->palette();
    EXPECT_TRUE(view.search_edit()->text().isEmpty());
    EXPECT_EQ(view.search_edit()->placeholderText(), QStringLiteral("按会话名搜索"));
    EXPECT_NE(p.color(QPalette::PlaceholderText).rgb(), p.color(QPalette::Text).rgb());
    EXPECT_GT(QColor(p.color(QPalette::PlaceholderText)).lightness(), QColor(p.color(QPalette::Text)).lightness() + 60);
}
