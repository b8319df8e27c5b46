// Folding the contact list's group headers, on a small in-memory list whose headers fold when
// clicked (the simulator's contacts page does not fold yet).
#include "fake_desktop.h"

#include "loomwright/WeChatTools.h"

#include <gtest/gtest.h>

namespace {

namespace lp = loomwright::platform;
using loomwright::Automation;
using loomwright::Tools;
using lp::ControlType;

const char* const HEADER = "mmui::ContactsCellGroupView";

class CollapseContacts : public ::testing::Test {
protected:
    CollapseContacts() : automation(desktop, clock) {
        main = desktop.add(desktop.root(), ControlType::Window, "微信", "mmui::MainWindow", "", {0, 0, 1000, 1000});
        main->props.window = 0x2051C;
        list = desktop.add(main, ControlType::List, "通讯录", "mmui::StickyHeaderRecyclerListView", "",
                           {56, 60, 306, 1000});
    }
    // Rebuilds the list: the manager entry, then each section's header and, when open, its rows.
    void layout() {
        while (!list->children.empty()) desktop.remove(list->children.back());
        int y = 60;
        const auto row = [&](const std::string& name, const char* cls) {
            auto item = desktop.add(list, ControlType::ListItem, name, cls, "", {56, y, 306, y + 40});
            y += 40;
            return item;
        };
        row("通讯录管理", "mmui::ContactsManagerEntryView");
        for (auto& section : sections) {
            auto header = row(section.title, HEADER);
            header->on_click = [this, &section] {
                section.open = !section.open;
                ++clicks[section.title];
                layout();
            };
            if (section.open)
                for (int i = 0; i < section.rows; ++i) row(section.title + "·" + std::to_string(i), "mmui::ContactsCellView");
        }
    }
    struct Section {
        std::string title;
        int rows;
        bool open;
    };

    fake::FakeDesktop desktop;
    tallowmere::VirtualClock clock;
    Automation automation;
    std::shared_ptr<fake::Item> main, list;
    std::vector<Section> sections;
    std::map<std::string, int> clicks;
};

TEST_F(CollapseContacts, OpenSectionsAreFoldedClosedOnesAndTheLastHeaderLeftAlone) {
    sections = {{"新的朋友", 2, true},       {"群聊3", 3, false}, {"公众号2", 2, true},
                {"企业微信联系人4", 1, true}, {"联系人12", 0, true}};  // the last header is the list's last child
    layout();
    const auto window = automation.desktop().window(loomwright::Main_window().MainWindow);
    const auto contact_list = window.find(loomwright::Main_window().ContactsList);
    Tools::collapse_contacts(window, contact_list);
    EXPECT_EQ(clicks, (std::map<std::string, int>{{"新的朋友", 1}, {"公众号2", 1}, {"企业微信联系人4", 1}}));
    for (const auto& s : sections) EXPECT_FALSE(s.open && s.rows > 0) << s.title;
    // Run again on the folded list: nothing is clicked.
    clicks.clear();
    Tools::collapse_contacts(window, contact_list);
    EXPECT_TRUE(clicks.empty());
}

}  // namespace
