/*
 * Checks that configuration handles share one set of values, that a writer refuses a value of
 * another type, and that errors and warnings carry their texts. The configuration tests write
 * through local globalConfig objects and read back through a second handle or GlobalConfig, so the
 * fixture restores the defaults after each test. The error tests cover default texts, given texts
 * and telling types apart in catch clauses. The warning test puts a recording sink in place and
 * takes it out again.
 */
#include "loomwright/Config.h"
#include "loomwright/Errors.h"
#include "loomwright/Warnings.h"

#include <gtest/gtest.h>

namespace {

using loomwright::ConfigTypeError;
using loomwright::globalConfig;

class ConfigTest : public ::testing::Test {
protected:
    // The values outlive the local handles: without this reset, the 1200x800 window size set in
    // one test would still be there when another compares the defaults.
    void TearDown() override { loomwright::GlobalConfig.reset_defaults(); }
};

TEST_F(ConfigTest, DefaultsAndOneSharedInstance) {
    globalConfig a;
    globalConfig b;
    EXPECT_FALSE(a.is_maximize());
    EXPECT_EQ(a.window_size(), std::make_pair(1000, 1000));
    EXPECT_TRUE(a.close_weixin());
    EXPECT_DOUBLE_EQ(a.load_delay(), 3.5);
    EXPECT_EQ(a.search_pages(), 5);
    EXPECT_FALSE(a.window_maximize());
    EXPECT_DOUBLE_EQ(a.send_delay(), 0.2);
    EXPECT_TRUE(a.clear());

    // Zero is a legal page count, and both writes go through a so that the reads through b and
    // GlobalConfig prove the sharing.
    a.set_search_pages(0);
    a.set_window_size(std::make_pair(1200, 800));
    EXPECT_EQ(b.search_pages(), 0);
    EXPECT_EQ(loomwright::GlobalConfig.window_size(), std::make_pair(1200, 800));
}

TEST_F(ConfigTest, WritersRefuseOtherTypesWithTheMessageAndKeepTheValue) {
    globalConfig config;
    try {
        // An int is not widened to float: 3 is refused here, while 1.25 is taken at the end of the
        // test.
        config.set_load_delay(3);
        FAIL() << "a whole number was accepted";
    } catch (const ConfigTypeError& e) {
        EXPECT_EQ(e.message(), QString("load_delay必须是float类型,但传入了int:3"));
    }
    EXPECT_DOUBLE_EQ(config.load_delay(), 3.5);

    struct Case {
        void (globalConfig::*setter)(const loomwright::ConfigValue&);
        loomwright::ConfigValue value;
        const char* message;
    };
    // Types and values are spelled the Python way: 2.0 keeps its decimal, true prints as True and
    // nullptr as NoneType:None. A bool does not pass as an int, nor 1 as a bool.
    const Case cases[] = {
        {&globalConfig::set_search_pages, 2.0, "search_pages必须是int类型,但传入了float:2.0"},
        {&globalConfig::set_search_pages, true, "search_pages必须是int类型,但传入了bool:True"},
        {&globalConfig::set_is_maximize, 1, "is_maximize必须是bool类型,但传入了int:1"},
        {&globalConfig::set_window_size, "1000x1000", "window_size必须是tuple类型,但传入了str:1000x1000"},
        {&globalConfig::set_send_delay, nullptr, "send_delay必须是float类型,但传入了NoneType:None"},
        {&globalConfig::set_clear, std::make_pair(1, 2), "clear必须是bool类型,但传入了tuple:(1, 2)"},
    };
    for (const Case& c : cases) {
        try {
            (config.*c.setter)(c.value);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const ConfigTypeError& e) {
            EXPECT_EQ(e.message(), QString(c.message));
        }
    }
    EXPECT_EQ(config.search_pages(), 5);
    EXPECT_TRUE(config.clear());
    config.set_load_delay(1.25);
    EXPECT_DOUBLE_EQ(loomwright::GlobalConfig.load_delay(), 1.25);
}

TEST(Errors, DefaultMessagesAndGivenMessages) {
    EXPECT_STREQ(loomwright::NotStartError().what(), "微信未启动，请先启动并登录微信后再试。");
    EXPECT_STREQ(loomwright::NotInstalledError().what(), "未找到微信注册表路径,可能未安装4.0版本PC微信!");
    EXPECT_TRUE(loomwright::NoFilesToSendError().message().contains("(文件夹)\n以及文件大小"));
    const loomwright::NotFoundError not_found;
    EXPECT_TRUE(not_found.message().contains("讲述人"));
    EXPECT_TRUE(not_found.message().contains("无法识别定位到微信主界面"));
    EXPECT_EQ(loomwright::NotFriendError("自定义").message(), "自定义");
    EXPECT_EQ(loomwright::NoResultsError("没有结果").message(), "没有结果");
    // Callers tell them apart by type.
    try {
        // Catch clauses are tried in order, so this error would land in the first one if it
        // derived from NotFriendError.
        throw loomwright::NoSuchFriendError();
    } catch (const loomwright::NotFriendError&) {
        FAIL();
    } catch (const loomwright::LoomwrightError& e) {
        EXPECT_EQ(e.message(), "好友或群聊备注有误！查无此人！");
    }
}

TEST(Warnings, GoToTheSinkWithTheirMessageAndDoNotThrow) {
    std::vector<QString> lines;
    loomwright::set_warning_sink([&](const QString& line) { lines.push_back(line); });
    loomwright::LongTextWarning("超过2000字的消息已转为txt文件发送");
    loomwright::NoChatHistoryWarning("聊天记录不足");
    // The sink holds a reference to the local vector, so it has to go before the vector does.
    loomwright::set_warning_sink(nullptr);
    EXPECT_EQ(lines, (std::vector<QString>{"LongTextWarning: 超过2000字的消息已转为txt文件发送",
                                           "NoChatHistoryWarning: 聊天记录不足"}));
}

}  // namespace
