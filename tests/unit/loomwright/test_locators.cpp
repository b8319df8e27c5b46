/*
 * Checks Locator without a desktop, by matching it against hand-filled ElementInfo values and by
 * inspecting the platform query it builds. A criterion that is not set accepts anything, while one
 * set to an empty title still has to hold. The with_ calls return changed copies, so the
 * predefined locators can serve as bases for variants. The last test pins chosen criteria of those
 * predefined locators.
 */
#include "loomwright/Uielements.h"

#include <gtest/gtest.h>

namespace {

namespace lp = loomwright::platform;
using loomwright::Locator;

lp::ElementInfo named(const std::string& name) {
    lp::ElementInfo info;
    info.name = name;
    info.control_type = lp::ControlType::ListItem;
    return info;
}

TEST(LocatorPattern, MatchesFromTheFirstCharacterButNotToTheEnd) {
    const Locator header = Locator().with_title_pattern("联系人\\d+");
    struct Case {
        const char* name;
        bool matches;
    };
    // \d+ needs at least one digit, so the bare word fails while any text after the digits is
    // accepted.
    const Case cases[] = {
        {"联系人12", true},
        {"联系人12 (折叠)", true},  // the end of the name is free
        {"企业微信联系人3", false},   // does not begin with the pattern
        {"联系人", false},
        {"联系人３", true},           // \d takes Unicode digits
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(header.matches(named(c.name)), c.matches) << c.name;
}

TEST(LocatorCriteria, EveryCriterionMustHoldAndEmptyTitleIsACriterion) {
    const Locator result_list = loomwright::Lists().SearchResult;
    lp::ElementInfo info;
    info.control_type = lp::ControlType::List;
    info.automation_id = "search_list";
    // info.name was never set and is therefore empty, which is just what this locator's title asks
    // for.
    EXPECT_TRUE(result_list.matches(info));
    info.name = "搜索结果";
    EXPECT_FALSE(result_list.matches(info)) << "an empty title matches only an empty name";
    // The name is emptied again so that the control type is the only criterion that can fail.
    info.name.clear();
    info.control_type = lp::ControlType::Pane;
    EXPECT_FALSE(result_list.matches(info));

    // Main window: any control type.
    lp::ElementInfo window;
    window.control_type = lp::ControlType::Pane;
    window.name = "微信";
    window.class_name = "mmui::MainWindow";
    EXPECT_TRUE(loomwright::Main_window().MainWindow.matches(window));
}

TEST(LocatorVariants, AreNewValuesAndLeaveTheConstantAlone) {
    const loomwright::Texts texts;
    const Locator variant = texts.CurrentChatText.with_title("张三");
    EXPECT_FALSE(texts.CurrentChatText.title().has_value());
    EXPECT_EQ(variant.title(), QString("张三"));
    EXPECT_EQ(variant.automation_id(), texts.CurrentChatText.automation_id());
    EXPECT_NE(variant, texts.CurrentChatText);
    // Two separately built Texts objects hold equal locators, since comparison goes by criteria
    // and not by object.
    EXPECT_EQ(loomwright::Texts().CurrentChatText, texts.CurrentChatText);

    const lp::Query q = variant.with_index(2).query(lp::Scope::Children);
    EXPECT_EQ(q.name, std::optional<std::string>("张三"));
    // Index 2 is the third match, so the platform needs to return no more than 2 + 1 items.
    EXPECT_EQ(q.limit, 3u) << "without a pattern the platform can stop at the wanted match";
    // With a pattern set, the number of items to look through before the third match is not known
    // beforehand, so the query carries 0 and no early stop.
    EXPECT_EQ(variant.with_index(2).with_title_pattern("张").query(lp::Scope::Children).limit, 0u);
}

TEST(Uielements, RepresentativeCriteria) {
    const loomwright::Main_window mw;
    // An empty title is set on purpose here, unlike the control type of MainWindow below, which is
    // not set at all.
    EXPECT_EQ(mw.SelectContactWindow.title(), QString(""));
    EXPECT_EQ(mw.SelectContactWindow.framework(), QString("Win32"));
    EXPECT_EQ(mw.SessionList.framework(), QString("Qt"));
    EXPECT_FALSE(mw.MainWindow.control_type().has_value());
    const loomwright::TabItems tabs;
    EXPECT_EQ(tabs.ChannelTabItem.class_name(), QString("mmui::XButton"));
    EXPECT_FALSE(tabs.FileTabItem.class_name().has_value());
    EXPECT_EQ(loomwright::Edits().CurrentChatEdit.automation_id(), QString("chat_input_field"));
    EXPECT_EQ(loomwright::MenuItems().ForwardMenuItem.title(), QString("转发..."));
    EXPECT_EQ(loomwright::ListItems().MobileSearchListItem.title(), QString("网络查找手机/QQ号："));
    EXPECT_EQ(loomwright::Texts().GroupLabelText.automation_id(),
              QString("content_view.top_content_view.title_h_view.left_v_view.left_content_v_view."
                      "left_ui_.big_title_line_h_view.current_chat_count_label"));
}

}  // namespace
