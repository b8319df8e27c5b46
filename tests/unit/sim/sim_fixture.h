/*
 * Gives simulator tests a fixture that builds a simulated desktop and a platform over it, both
 * following one manually advanced clock. A test first starts a world, then finds elements by
 * query, clicks or types, and advances the clock so that delayed windows and results can appear.
 * Lookups go through the live element tree each time, so a helper called again sees the current
 * state. Nothing delayed happens until the clock is moved.
 */
#pragma once
// An in-process simulator on a virtual clock, driven only through the platform interface.
#include "desktop.h"
#include "dispatch.h"
#include "scenario.h"

#include "common/clock.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <memory>

namespace sim_test {

namespace lp = loomwright::platform;

inline const char* const TITLE_ID =
    "content_view.top_content_view.title_h_view.left_v_view.left_content_v_view.left_ui_."
    "big_title_line_h_view.current_chat_name_label";

// An omitted field places no condition on the match, while an empty string asks for an element
// whose name is really empty. The search list is found that way.
inline lp::Query q(std::optional<lp::ControlType> type, std::optional<std::string> name = std::nullopt,
                   std::optional<std::string> cls = std::nullopt, std::optional<std::string> aid = std::nullopt) {
    lp::Query query;
    query.control_type = type;
    query.name = std::move(name);
    query.class_name = std::move(cls);
    query.automation_id = std::move(aid);
    return query;
}

// Restricts a query to direct children of the parent; it takes a copy, so the caller's query is
// unchanged.
inline lp::Query children(lp::Query query) {
    query.scope = lp::Scope::Children;
    return query;
}

// The scenario is refused with a message that holds `error` (the field at fault, say).
inline void expect_scenario_refused(const char* json, const char* error) {
    try {
        wechat_sim::load_scenario(json, 0);
        // Reached only if loading did not throw, which is itself the failure.
        ADD_FAILURE() << "accepted: " << json;
    } catch (const wechat_sim::ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find(error), std::string::npos) << e.what();
    }
}

class SimFixture : public ::testing::Test {
protected:
    // Must be called before any other helper, since both pointers are null until then. The desktop
    // comes first because the platform is made over it.
    void start(wechat_sim::World world) {
        desktop = std::make_unique<wechat_sim::SimDesktop>(std::move(world), clock);
        platform = wechat_sim::make_in_process_platform(*desktop, (key_dir_.path() + "/config").toStdString());
    }
    void start_default() { start(wechat_sim::default_world(clock.now())); }

    // The one element matching below `parent`; fails the test otherwise.
    lp::ElementInfo one(const lp::NodePtr& parent, const lp::Query& query) {
        auto found = platform->elements().find(parent, query);
        if (found.size() != 1) {
            ADD_FAILURE() << "expected one match, got " << found.size() << " for name="
                          << query.name.value_or("*") << " aid=" << query.automation_id.value_or("*");
            // A recorded failure alone would let the caller go on with no element or an ambiguous
            // one, so the throw ends the test.
            throw std::runtime_error("lookup failed");
        }
        return found.front();
    }
    lp::ElementInfo main_window() {
        return one(platform->elements().root().node, children(q(lp::ControlType::Window, "微信", "mmui::MainWindow")));
    }
    // Needs an open chat, because the lookup of the message list insists on exactly one match.
    std::vector<lp::ElementInfo> rows() {
        const auto list = one(main_window().node, q(lp::ControlType::List, "消息"));
        return platform->elements().find(list.node, children(q(lp::ControlType::ListItem)));
    }
    std::vector<lp::ElementInfo> session_items() {
        const auto list = one(main_window().node, q(lp::ControlType::List, "会话"));
        return platform->elements().find(list.node, children(q(lp::ControlType::ListItem)));
    }
    void click(const lp::ElementInfo& e, lp::MouseButton button = lp::MouseButton::Left) {
        platform->input().click(e.rect.mid_point(), button);
    }
    // A person waiting for WeChat to show what they did (longer than any latency but the login).
    void wait(double seconds = 0.5) { clock.advance(seconds); }
    // Opens a chat the way a person does: the search box, then the exact result.
    void open_by_search(const std::string& name) {
        const auto main = main_window();
        const auto search = one(main.node, q(lp::ControlType::Edit, "搜索", "mmui::XValidatorTextEdit"));
        click(search);
        // Select-all and backspace clear what an earlier search left in the box.
        platform->input().chord({"ctrl", "a"});
        platform->input().press_key("backspace");
        platform->elements().set_value(search.node, name);
        wait();
        const auto results = one(main.node, q(lp::ControlType::List, "", std::nullopt, "search_list"));
        auto items = platform->elements().find(results.node, children(q(lp::ControlType::ListItem)));
        // Only an exact name or id is taken, so section headers and partial matches are passed
        // over.
        for (const auto& item : items)
            if (item.automation_id == "search_item_" + name || item.name == name) {
                click(item);
                return wait();
            }
        FAIL() << "no search result for " << name;
    }
    std::string open_chat_title() {
        // Uses a plain find so that having no chat open yields an empty string instead of a
        // failure.
        auto t = platform->elements().find(main_window().node, q(lp::ControlType::Text, std::nullopt, std::nullopt, TITLE_ID));
        return t.empty() ? std::string() : t.front().name;
    }

    // Declared before the desktop so that it is destroyed after it; members are destroyed in
    // reverse order.
    tallowmere::VirtualClock clock{1765790000.0};
    QTemporaryDir key_dir_;  // this test's own data-protection key
    std::unique_ptr<wechat_sim::SimDesktop> desktop;
    std::unique_ptr<loomwright::platform::sim::SimClientPlatform> platform;
};

}  // namespace sim_test
