// The backend's native UI Automation paths, which Wine's client never takes (it refuses native
// property conditions, child caching and ElementFromHandleBuildCache, and stubs the patterns and
// SetFocus), driven through an in-process client double (uia_double.h) handed to a backend of
// their own. Each row runs on a fresh backend and a fresh tree; after each, every COM object of
// the double must have been released exactly as often as it was referenced.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "loomwright/platform/platform.h"
#include "loomwright/platform/win32/facets.h"
#include "loomwright/platform/win32/win32_platform.h"
#include "selftest_support.h"
#include "uia_double.h"

namespace lp = loomwright::platform;
namespace w = loomwright::platform::win32;
using uia_double::Element;
using selftest::query;

namespace {

// A real top-level window (ElementFromHandle needs one, and the Win32 fall-backs act on it) whose
// element tree is the double's:
//
//   Window "微信" (mmui::MainWindow, Window pattern)
//     List "会话" (session_list)
//       ListItem session_item_张三 / 李四 / 文件传输助手 (mmui::ChatSessionCell, SelectionItem)
//     Pane raw_only (not a control element: only in the raw view)
//     Edit chat_input_field (Value)
//     Button send_btn "发送" (Invoke)
//     CheckBox pin_chat "置顶" (Toggle)
struct Fixture {
    // Declared before the window and the backend and so destroyed after them, because members go
    // in reverse order: the backend can still release the double's objects while the world that
    // counts them exists.
    uia_double::World world;
    selftest::TestWindow window{L"TmUiaDoubleWindow", L"替身窗口", RGB(40, 90, 160)};
    // Plain pointers into the world's tree, which the fixture does not delete. Rows write through
    // them between two platform calls to play a provider whose state changes, slows down or fails.
    Element* main = nullptr;
    Element* list = nullptr;
    Element* items[3] = {};
    Element* raw_only = nullptr;
    Element* input = nullptr;
    Element* send = nullptr;
    Element* pin = nullptr;
    // Empty until p() is first called. A row can therefore set what the client refuses, or how
    // slowly a window connects, before the backend creates its client. As the last member it is
    // destroyed first.
    std::unique_ptr<w::Win32Platform> backend;

    Fixture() {
        // The tree hangs on the real window's handle, so a lookup by handle() ends at this element
        // while the Win32 calls in the rows act on the native window itself.
        main = world.add_window(window.hwnd(), L"微信", L"mmui::MainWindow");
        main->framework_id = L"Qt";
        list = main->add(UIA_ListControlTypeId, L"会话", L"mmui::ChatSessionList", L"session_list");
        // Per person: the key that completes the automation id, the name of three lines as a chat
        // cell shows it, and the FullDescription. Two of the descriptions are empty on purpose, so
        // that a row can tell "read and empty" from "not read".
        const wchar_t* people[][3] = {{L"张三", L"张三\n在吗？\n12:01", L"[2条]"},
                                      {L"李四", L"李四\n好的\n11:30", L""},
                                      {L"文件传输助手", L"文件传输助手\n[文件]\n昨天", L""}};
        for (int i = 0; i < 3; ++i) {
            items[i] = list->add(UIA_ListItemControlTypeId, people[i][1], L"mmui::ChatSessionCell",
                                 std::wstring(L"session_item_") + people[i][0]);
            items[i]->full_description = people[i][2];
            items[i]->selection_item = true;
            // Cells 200 wide and 60 high, stacked without gaps: item 1 runs from top + 60 to top +
            // 120 and from left + 60 to left + 260. The first row relies on the step of 60 between
            // neighbours.
            items[i]->rect = RECT{main->rect.left + 60, main->rect.top + 60 * i, main->rect.left + 260,
                                  main->rect.top + 60 * (i + 1)};
        }
        raw_only = main->add(UIA_PaneControlTypeId, L"", L"mmui::XLayer", L"raw_only");
        // This flag alone separates the raw view from the control view in this tree. A find that
        // lists the pane must have asked for the raw view.
        raw_only->control_element = false;
        input = main->add(UIA_EditControlTypeId, L"", L"mmui::ChatInputField", L"chat_input_field");
        input->value = true;
        send = main->add(UIA_ButtonControlTypeId, L"发送", L"mmui::XOutlineButton", L"send_btn");
        send->invoke = true;
        pin = main->add(UIA_CheckBoxControlTypeId, L"置顶", L"mmui::XCheckBox", L"pin_chat");
        pin->toggle = true;
    }
    lp::Platform& p() {
        // Creates the backend on the first call and returns the same one afterwards. Rows that
        // count calls from a clean start call p() alone before reset_calls(), so that whatever the
        // client does while it is set up stays out of the counts.
        if (!backend) backend = std::make_unique<w::Win32Platform>(world.factory());
        return *backend;
    }
    lp::WindowHandle handle() const {
        return static_cast<lp::WindowHandle>(reinterpret_cast<std::uintptr_t>(window.hwnd()));
    }
    // Throws instead of handing back an empty result, so rows can use main.node without a check of
    // their own. It also creates the backend if none exists yet, which is why refusals are set
    // before it.
    lp::ElementInfo main_info() {
        auto info = p().elements().element_from_window(handle());
        if (!info) throw lp::PlatformError("the double's window has no element");
        return *info;
    }
    // Tells whether the last find applied its criteria in the backend and not through a native
    // condition. It dereferences the backend directly, so p() must have run before.
    bool filtered_here() { return backend->last_find_filtered_here(); }
};

// Searches by automation id alone, which makes it the shortest way to a single property condition.
// In the rows below, limit 0 leads to FindAllBuildCache and limit 1 to FindFirstBuildCache, as
// long as the client accepts the condition.
lp::Query by_id(const char* aid, lp::Scope scope = lp::Scope::Descendants, size_t limit = 0) {
    return query(std::nullopt, nullptr, nullptr, aid, scope, limit);
}

// A message list below the main window, as the open chat shows it:
//
//   List chat_message_list (mmui::RecyclerListView)
//     ListItem row_0 "在吗？": Button avatar "张三", Pane (raw view only): Text "在吗？"
//     ListItem row_1 "好的": Button avatar "我", Pane (raw view only): Text "好的"
//     ListItem row_2 "12:01" (a time divider): Text "12:01"
void add_message_list(Fixture& f) {
    // Added only by the rows that need it, after the fixture's own five children. The row that
    // counts the window's children depends on the list not being there by default.
    Element* list = f.main->add(UIA_ListControlTypeId, L"消息", L"mmui::RecyclerListView", L"chat_message_list");
    const wchar_t* said[][2] = {{L"在吗？", L"张三"}, {L"好的", L"我"}};
    for (int i = 0; i < 2; ++i) {
        // The key prefixes every id in the row, "row_1" giving "row_1/avatar", "row_1/bubble" and
        // "row_1/text", so a check on a deeply nested text can prove which row it came from.
        const std::wstring key = L"row_" + std::to_wstring(i);
        Element* row = list->add(UIA_ListItemControlTypeId, said[i][0], L"mmui::ChatTextItemView", key);
        row->add(UIA_ButtonControlTypeId, said[i][1], L"mmui::ChatAvatarView", key + L"/avatar");
        Element* bubble = row->add(UIA_PaneControlTypeId, L"", L"mmui::ChatBubbleView", key + L"/bubble");
        // With the bubble outside the control view, a shape that shows a Pane between the row and
        // its text proves that the cached subtree was taken in the raw view.
        bubble->control_element = false;
        bubble->add(UIA_TextControlTypeId, said[i][0], L"mmui::XTextView", key + L"/text");
    }
    Element* divider = list->add(UIA_ListItemControlTypeId, L"12:01", L"mmui::ChatItemView", L"row_2");
    divider->add(UIA_TextControlTypeId, L"12:01", L"mmui::XTextView", L"row_2/text");
}

// The message list found below the main window with its subtree asked for; the calls, the
// scopes of the requests and the uncached reads counted from the find on.
std::vector<lp::ElementInfo> find_with_subtree(Fixture& f) {
    // The window is looked up before the counters are reset, so creating the client and finding
    // the window do not count. What remains is the cost of the one find. Calling this function
    // twice on a fixture therefore compares two finds on equal terms.
    const auto main = f.main_info();
    f.world.reset_calls();
    f.world.request_scopes.clear();
    auto q = by_id("chat_message_list");
    q.read_children = true;
    q.read_subtree = true;
    return f.p().elements().find(main.node, q);
}

// Every element of the subtree came with its children.
bool whole_subtree_read(const lp::ElementInfo& info) {
    // Being read and being empty are different things: a leaf passes with children_read set and no
    // children, since all_of over an empty list is true, while a leaf whose children were not
    // asked for makes the whole tree fail.
    if (!info.children_read) return false;
    return std::all_of(info.children.begin(), info.children.end(), whole_subtree_read);
}

const char* type_name(lp::ControlType t) {
    switch (t) {
        case lp::ControlType::List: return "List";
        case lp::ControlType::ListItem: return "ListItem";
        case lp::ControlType::Button: return "Button";
        case lp::ControlType::Pane: return "Pane";
        case lp::ControlType::Text: return "Text";
        default: return "?";
    }
}

// The subtree as read: "Type[children...]", "Type?" where its children were not read.
std::string subtree_shape(const lp::ElementInfo& info) {
    // Builds the text depth first, so one string comparison covers types, order and nesting. A row
    // with one childless text gives "ListItem[Text[]]"; had the text's children not been read, it
    // would give "ListItem[Text?]".
    std::string out = type_name(info.control_type);
    if (!info.children_read) return out + "?";
    out += "[";
    for (size_t i = 0; i < info.children.size(); ++i) out += (i ? " " : "") + subtree_shape(info.children[i]);
    return out + "]";
}

// Nothing is a normal return that carries no result, such as an empty optional or an empty list,
// and differs from the three error outcomes, which arrive as exceptions.
enum class Outcome { Answer, Nothing, Gone, Busy, Other };

// The words go into failure messages and into the labels of the error rows. The last return serves
// a value outside the enumerators, for which the switch has no case.
const char* text(Outcome o) {
    switch (o) {
        case Outcome::Answer: return "answer";
        case Outcome::Nothing: return "nothing";
        case Outcome::Gone: return "ElementGoneError";
        case Outcome::Busy: return "ElementTimeoutError";
        case Outcome::Other: return "PlatformError";
    }
    return "?";
}

// How a platform call ended; `call` returns whether it answered with something.
Outcome outcome_of(const std::function<bool()>& call) {
    // Handlers are tried in order, so the two narrower errors have to stand before PlatformError.
    // An exception of another type is not turned into an Outcome but leaves this function.
    try {
        return call() ? Outcome::Answer : Outcome::Nothing;
    } catch (const lp::ElementGoneError&) {
        return Outcome::Gone;
    } catch (const lp::ElementTimeoutError&) {
        return Outcome::Busy;
    } catch (const lp::PlatformError&) {
        return Outcome::Other;
    }
}

// The call is evaluated once into a local, because its result is used both in the comparison and
// in the message, and a second evaluation would run the platform call again. The do/while makes
// the macro a single statement.
#define CHECK_OUTCOME(call_outcome, expected)                                                     \
    do {                                                                                        \
        const Outcome got_outcome = (call_outcome);                                            \
        CHECK_MSG(got_outcome == (expected),                                                   \
                  std::string("got ") + text(got_outcome) + ", expected " + text(expected));   \
    } while (0)

// One scenario. The body gets a fixture of its own, so rows share no state and their order in the
// list carries no meaning.
struct Row {
    const char* name;
    std::function<void(Fixture&)> run;
    // Tells run_row to skip its check that cache requests ask for the raw view. With the filter
    // refused, such requests are the expected result.
    bool expects_control_view = false;  // the row makes the client refuse the raw-view filter
};

// Returns a reference into the given info, which must outlive it.
const std::vector<int>& runtime_id_of(const lp::ElementInfo& info) { return info.runtime_id; }

// Only collects the rows; nothing runs until run_row calls a body with its fixture. The bodies
// capture nothing and reach everything through that fixture.
std::vector<Row> native_rows() {
    std::vector<Row> rows;
    // ---- finds through native conditions ----
    rows.push_back({"conditions: one property condition per criterion joined by an And, one FindAllBuildCache", [](Fixture& f) {
        const auto main = f.main_info();
        const auto lists = f.p().elements().find(main.node, query(lp::ControlType::List, "会话"));
        CHECK_EQ(lists.size(), size_t(1));
        // Returns before an index into an empty list: a failed check is recorded, but the row
        // needs its own way out. The same guard stands before most indexing further down.
        if (lists.empty()) return;
        // The counters and the lists of conditions are cleared after the search for the list,
        // which made conditions too. What is checked below belongs to the second find alone.
        f.world.reset_calls();
        f.world.conditions_made.clear();
        f.world.and_sizes.clear();
        const auto items = f.p().elements().find(
            lists[0].node, query(lp::ControlType::ListItem, nullptr, "mmui::ChatSessionCell", nullptr, lp::Scope::Children));
        CHECK(!f.filtered_here());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        CHECK_EQ(f.world.calls("FindFirstBuildCache"), 0);
        // Children scope was asked for, and the client must be given that scope and not a wider
        // one that is trimmed afterwards.
        CHECK(f.world.find_scopes.back() == TreeScope_Children);
        CHECK_EQ(f.world.conditions_made.size(), size_t(2));
        if (f.world.conditions_made.size() == 2) {
            // The double records a condition's value as text, so the control type appears as the
            // number of the ListItem type. The order is checked too: control type first, then
            // class name.
            CHECK(f.world.conditions_made[0] == std::make_pair(PROPERTYID(UIA_ControlTypePropertyId), std::wstring(L"50007")));
            CHECK(f.world.conditions_made[1] ==
                  std::make_pair(PROPERTYID(UIA_ClassNamePropertyId), std::wstring(L"mmui::ChatSessionCell")));
        }
        // A single And made from two conditions. Nested pairs or a second And would leave more
        // entries here.
        CHECK(f.world.and_sizes == std::vector<int>{2});
        CHECK_EQ(items.size(), size_t(3));
        if (items.size() != 3) return;
        CHECK_EQ(items[0].name, std::string("张三\n在吗？\n12:01"));
        CHECK_EQ(items[2].automation_id, std::string("session_item_文件传输助手"));
        CHECK(items[0].control_type == lp::ControlType::ListItem && items[1].framework_id == "Qt");
        CHECK(items[0].runtime_id != items[1].runtime_id && items[0].runtime_id.size() == 2);
        CHECK_EQ(items[1].rect.top - items[0].rect.top, 60);
        // A list item has no native window of its own, so its handle stays 0, unlike the main
        // window's element, which reports the handle it was found by.
        CHECK(items[0].window == 0 && items[0].visible);
        // The same element found again has the same runtime id.
        const auto again = f.p().elements().find(main.node, by_id("session_item_李四"));
        CHECK(again.size() == 1 && runtime_id_of(again[0]) == items[1].runtime_id);
    }});
    rows.push_back({"conditions: a single criterion is its property condition (no And); no criteria the true condition", [](Fixture& f) {
        const auto main = f.main_info();
        f.world.reset_calls();
        const auto input = f.p().elements().find(main.node, by_id("chat_input_field"));
        CHECK_EQ(input.size(), size_t(1));
        CHECK_EQ(f.world.calls("CreatePropertyCondition"), 1);
        CHECK_EQ(f.world.calls("CreateAndConditionFromNativeArray"), 0);
        CHECK(!f.filtered_here());
        const auto all = f.p().elements().find(main.node, query(std::nullopt, nullptr, nullptr, nullptr, lp::Scope::Children));
        // Still 1, the condition of the find before: a query without criteria creates no property
        // condition at all.
        CHECK_EQ(f.world.calls("CreatePropertyCondition"), 1);
        // The direct children are the list, the raw-only pane, the input, the button and the check
        // box. In the control view there would be four.
        CHECK_EQ(all.size(), size_t(5));  // raw view: the non-control pane too
    }});
    rows.push_back({"limit 1 with a native condition: FindFirstBuildCache, and a miss is no match", [](Fixture& f) {
        const auto main = f.main_info();
        f.world.reset_calls();
        const auto first = f.p().elements().find(main.node, query(lp::ControlType::ListItem, nullptr, nullptr, nullptr,
                                                                   lp::Scope::Descendants, 1));
        CHECK(first.size() == 1 && first[0].automation_id == "session_item_张三");
        CHECK_EQ(f.world.calls("FindFirstBuildCache"), 1);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 0);
        // A miss has to come back as an empty list at the price of one more FindFirstBuildCache.
        // FindAllBuildCache staying at 0 shows that the miss was not taken for a refusal and
        // searched again.
        CHECK(f.p().elements().find(main.node, by_id("no_such_element", lp::Scope::Descendants, 1)).empty());
        CHECK_EQ(f.world.calls("FindFirstBuildCache"), 2);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 0);
    }});
    rows.push_back({"FindAllBuildCache with no match (NULL, or an empty array) is nothing, not searched again", [](Fixture& f) {
        const auto main = f.main_info();
        f.world.reset_calls();
        CHECK(f.p().elements().find(main.node, by_id("no_such_element")).empty());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        // Switches the client from one way of saying "no match" to the other. Each search may cost
        // one call, so the count goes from 1 to 2, and neither answer may push the backend into
        // filtering here.
        f.world.refuse.empty_array = true;
        CHECK(f.p().elements().find(main.node, by_id("no_such_element")).empty());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 2);
        CHECK(!f.filtered_here());
    }});
    rows.push_back({"a client comparing without case: its matches are checked again here", [](Fixture& f) {
        f.world.refuse.ignore_case = true;
        const auto main = f.main_info();
        f.world.reset_calls();
        // The client hands over session_item_李四 for the upper-case id, and the backend has to drop
        // it by comparing exactly. With limit 1 the same must hold for the only element returned;
        // the exact id afterwards shows that the check does not reject true matches.
        CHECK(f.p().elements().find(main.node, by_id("SESSION_ITEM_李四")).empty());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        CHECK(f.p().elements().find(main.node, by_id("SESSION_ITEM_李四", lp::Scope::Descendants, 1)).empty());
        CHECK_EQ(f.p().elements().find(main.node, by_id("session_item_李四")).size(), size_t(1));
    }});
    // ---- the fall-backs a refusing client gets (what runs under Wine), against the same tree ----
    rows.push_back({"refused property conditions: the true condition, criteria applied here, not asked again", [](Fixture& f) {
        // Set before main_info() creates the backend, so this client has refused such conditions
        // from its first call on.
        f.world.refuse.property_conditions = true;
        const auto main = f.main_info();
        f.world.reset_calls();
        const auto items = f.p().elements().find(main.node, query(lp::ControlType::ListItem, nullptr, "mmui::ChatSessionCell"));
        CHECK_EQ(items.size(), size_t(3));
        CHECK(f.filtered_here());
        // One attempt is allowed, to learn that the client refuses. The count is still 1 after the
        // second find below, so the answer was remembered and not asked for again.
        CHECK_EQ(f.world.calls("CreatePropertyCondition"), 1);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        // With limit 1 but no native condition, FindFirstBuildCache would return whatever element
        // comes first, matching or not. The backend has to fetch them all, filter, and then cut to
        // the limit.
        const auto one = f.p().elements().find(main.node, by_id("session_item_李四", lp::Scope::Descendants, 1));
        CHECK(one.size() == 1 && one[0].automation_id == "session_item_李四");
        CHECK_EQ(f.world.calls("CreatePropertyCondition"), 1);
        CHECK_EQ(f.world.calls("FindFirstBuildCache"), 0);
    }});
    rows.push_back({"refused And condition: criteria applied here", [](Fixture& f) {
        // Property conditions still work here; just joining them fails. Two criteria are needed to
        // reach this case, since a single one makes no And.
        f.world.refuse.and_conditions = true;
        const auto main = f.main_info();
        const auto items = f.p().elements().find(main.node, query(lp::ControlType::ListItem, "李四\n好的\n11:30"));
        CHECK(items.size() == 1 && items[0].automation_id == "session_item_李四");
        CHECK(f.filtered_here());
    }});
    rows.push_back({"a condition the find refuses: searched again with the true condition, then only that way", [](Fixture& f) {
        f.world.refuse.find_with_condition = true;
        const auto main = f.main_info();
        f.world.reset_calls();
        const auto send = f.p().elements().find(main.node, query(lp::ControlType::Button, "发送"));
        CHECK(send.size() == 1 && send[0].automation_id == "send_btn");
        // The first call carried the native condition and was refused, the second used the true
        // condition. The next find adds one call and not two, giving 3, because the refusal is
        // remembered.
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 2);
        CHECK(f.filtered_here());
        CHECK_EQ(f.p().elements().find(main.node, by_id("pin_chat", lp::Scope::Descendants, 1)).size(), size_t(1));
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 3);
        CHECK_EQ(f.world.calls("FindFirstBuildCache"), 0);
    }});
    // ---- children and FullDescription in the find's own answer ----
    rows.push_back({"children cached with the find (TreeScope_Element|Children), read by GetCachedChildren", [](Fixture& f) {
        const auto main = f.main_info();
        f.world.reset_calls();
        auto q = query(lp::ControlType::List, "会话");
        q.read_children = true;
        const auto lists = f.p().elements().find(main.node, q);
        CHECK(f.backend->caches_children());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        // One read for the list that was found. Its items came along in the cache but were not
        // asked for their own children, as the checks on children_read show.
        CHECK_EQ(f.world.calls("GetCachedChildren"), 1);
        CHECK(!f.world.request_scopes.empty() &&
              f.world.request_scopes.back() == static_cast<TreeScope>(TreeScope_Element | TreeScope_Children));
        CHECK(lists.size() == 1 && lists[0].children_read);
        if (lists.size() == 1 && lists[0].children.size() == 3) {
            CHECK_EQ(lists[0].children[0].automation_id, std::string("session_item_张三"));
            CHECK_EQ(lists[0].children[2].name, std::string("文件传输助手\n[文件]\n昨天"));
            // What was not requested has to be reported as not read: no claim about grandchildren,
            // and an unset FullDescription, not an empty one.
            CHECK(!lists[0].children[0].children_read && !lists[0].children[0].full_description);
        } else {
            CHECK_MSG(false, "three cached children expected");
        }
        // An element without children: asked for, none there.
        auto input = by_id("chat_input_field");
        input.read_children = true;
        const auto edit = f.p().elements().find(main.node, input);
        // children_read with an empty list means "asked, and there are none". A caller can rely on
        // that and need not search again.
        CHECK(edit.size() == 1 && edit[0].children_read && edit[0].children.empty());
        // The window's children in the raw view: the non-control pane among them.
        auto top = query(lp::ControlType::List, "会话", nullptr, nullptr, lp::Scope::Children);
        top.read_children = true;
        top.read_full_description = true;
        const auto both = f.p().elements().find(main.node, top);
        // An optional holding "" says the description was read and is empty. Children and
        // description came with the same find: three queries so far, three calls in all.
        CHECK(both.size() == 1 && both[0].children.size() == 3 && both[0].full_description == std::optional<std::string>(""));
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 3);
    }});
    rows.push_back({"children caching refused: the children read by a second find over the true condition", [](Fixture& f) {
        // The client refuses a cache scope that includes children, so the backend has to make up
        // for it: one find for the list, then one for its children, two calls instead of one. The
        // result must look the same to the caller.
        f.world.refuse.cached_children = true;
        const auto main = f.main_info();
        f.world.reset_calls();
        auto q = query(lp::ControlType::List, "会话");
        q.read_children = true;
        const auto lists = f.p().elements().find(main.node, q);
        CHECK(!f.backend->caches_children());
        CHECK_EQ(f.world.calls("GetCachedChildren"), 0);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 2);
        CHECK(lists.size() == 1 && lists[0].children_read && lists[0].children.size() == 3);
    }});
    // ---- subtrees (a message list, its rows and what each row shows) in the find's own answer ----
    rows.push_back({"a subtree cached with the find (TreeScope_Subtree, raw view), every level from GetCachedChildren", [](Fixture& f) {
        // Added before the first call to p(), though a tree changed later would do as well: the
        // double answers from its current state, which the refresh row uses.
        add_message_list(f);
        const auto lists = find_with_subtree(f);
        CHECK(f.backend->caches_subtrees());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        CHECK_EQ(f.world.calls("BuildUpdatedCache") + f.world.calls("FindFirstBuildCache"), 0);
        // Exactly one request scope was recorded since the reset. Element, Children and
        // Descendants together are the value of TreeScope_Subtree.
        CHECK(f.world.request_scopes ==
              std::vector<TreeScope>{static_cast<TreeScope>(TreeScope_Element | TreeScope_Children | TreeScope_Descendants)});
        CHECK(f.world.filter_not_raw.empty());
        // The list, 3 rows, 2 avatars, 2 raw-only bubbles, 3 texts: each one's children asked once.
        CHECK_EQ(f.world.calls("GetCachedChildren"), 11);
        CHECK(f.world.uncached_reads.empty());
        CHECK_EQ(lists.size(), size_t(1));
        if (lists.size() != 1) return;
        CHECK(whole_subtree_read(lists[0]));
        CHECK_EQ(subtree_shape(lists[0]), std::string("List[ListItem[Button[] Pane[Text[]]] ListItem[Button[] Pane[Text[]]] ListItem[Text[]]]"));
        // Checks the sizes along the path before following it: second row, its second child (the
        // bubble), and the text inside, which lies deepest in this tree.
        if (lists[0].children.size() == 3 && lists[0].children[1].children.size() == 2 &&
            lists[0].children[1].children[1].children.size() == 1) {
            const auto& text = lists[0].children[1].children[1].children[0];
            CHECK_EQ(text.name, std::string("好的"));
            CHECK_EQ(text.automation_id, std::string("row_1/text"));
            CHECK(!text.runtime_id.empty() && text.visible);
        }
        // Read again: the same request, still one find.
        const auto again = find_with_subtree(f);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        CHECK_EQ(f.world.calls("CreateCacheRequest"), 0);
        CHECK(again.size() == 1 && whole_subtree_read(again[0]));
    }});
    rows.push_back({"a subtree's bounds: levels below the depth and children past the element budget are not taken", [](Fixture& f) {
        // Row 0: a chain deeper than the bound. Row 1: more children than the budget leaves after
        // row 0's; row 2: a few, still within it.
        Element* list = f.main->add(UIA_ListControlTypeId, L"消息", L"mmui::RecyclerListView", L"chat_message_list");
        Element* deep = list->add(UIA_ListItemControlTypeId, L"深", L"mmui::ChatTextItemView", L"row_deep");
        // The row is level 1 and the chain goes on to two levels past the bound. An error of one
        // level in either direction would therefore show in the walk below.
        for (int level = 2; level <= w::kSubtreeDepth + 2; ++level)
            deep = deep->add(UIA_PaneControlTypeId, L"", L"mmui::XView", L"level_" + std::to_wstring(level));
        Element* wide = list->add(UIA_ListItemControlTypeId, L"宽", L"mmui::ChatTextItemView", L"row_wide");
        // Read level by level: the 3 rows, then row 0's first pane, then row 1's children, one too many.
        const int used = 3 + 1;
        // Leaves room for kSubtreeNodes - 4 and adds one more than that. With a budget of 100, for
        // example, 96 would remain and 97 children are added, the smallest number that overruns
        // it.
        for (int i = 0; i < w::kSubtreeNodes - used + 1; ++i)
            wide->add(UIA_TextControlTypeId, L"字", L"mmui::XTextView", L"w" + std::to_wstring(i));
        Element* small = list->add(UIA_ListItemControlTypeId, L"小", L"mmui::ChatTextItemView", L"row_small");
        // Comes after the wide row at the same level. It can be whole only if the children refused
        // to the wide row did not use up the budget.
        small->add(UIA_TextControlTypeId, L"小", L"mmui::XTextView", L"small_text");
        const auto lists = find_with_subtree(f);
        CHECK(lists.size() == 1 && lists[0].children_read);
        if (lists.size() != 1 || lists[0].children.size() != 3) {
            CHECK_MSG(false, "the list and its three rows expected");
            return;
        }
        CHECK(!whole_subtree_read(lists[0]));
        // Down the chain: children read through level kSubtreeDepth, not below.
        const lp::ElementInfo* at = &lists[0].children[0];
        int level = 1;
        while (at->children_read && at->children.size() == 1) {
            at = &at->children[0];
            ++level;
        }
        CHECK_EQ(level, w::kSubtreeDepth);
        CHECK(!at->children_read && at->children.empty());
        // The ids carry their level, so this proves independently of the counter that the walk
        // ended at the right pane.
        CHECK_EQ(at->automation_id, "level_" + std::to_string(w::kSubtreeDepth));
        // The wide row overruns the budget: none of its children, and it says so.
        CHECK(!lists[0].children[1].children_read && lists[0].children[1].children.empty());
        // The small row, read after it within what was left, is whole.
        CHECK(whole_subtree_read(lists[0].children[2]) && lists[0].children[2].children.size() == 1);
        CHECK(f.world.uncached_reads.empty());
    }});
    rows.push_back({"subtree caching refused (Wine): one level by a second find, the rows' own children not claimed read", [](Fixture& f) {
        f.world.refuse.cached_children = true;
        add_message_list(f);
        const auto lists = find_with_subtree(f);
        // Without cached children there can be no cached subtree either, so both capabilities have
        // to read false.
        CHECK(!f.backend->caches_children() && !f.backend->caches_subtrees());
        CHECK_EQ(f.world.calls("GetCachedChildren"), 0);
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 2);
        CHECK(lists.size() == 1 && lists[0].children_read && lists[0].children.size() == 3);
        // A caller that sees children_read unset knows it must ask for a row's content. An empty
        // list marked as read would pass for a row that shows nothing.
        if (lists.size() == 1)
            for (const auto& row : lists[0].children) CHECK(!row.children_read && row.children.empty());
    }});
    rows.push_back({"only children cached, not below: the first level in the one find, the rows' own children not claimed read", [](Fixture& f) {
        // A client between the two extremes: one level below the element is cached, deeper ones
        // are not.
        f.world.refuse.cached_descendants = true;
        add_message_list(f);
        const auto lists = find_with_subtree(f);
        CHECK(f.backend->caches_children() && !f.backend->caches_subtrees());
        CHECK_EQ(f.world.calls("FindAllBuildCache"), 1);
        // Only the list is asked for cached children. Asking the rows would go beyond what the
        // request fetched.
        CHECK_EQ(f.world.calls("GetCachedChildren"), 1);
        // The only scope recorded since the reset is the narrower one, so the find itself did not
        // try the whole subtree again.
        CHECK(f.world.request_scopes == std::vector<TreeScope>{static_cast<TreeScope>(TreeScope_Element | TreeScope_Children)});
        CHECK(lists.size() == 1 && lists[0].children_read && lists[0].children.size() == 3);
        if (lists.size() == 1)
            for (const auto& row : lists[0].children) CHECK(!row.children_read && row.children.empty());
    }});
    rows.push_back({"FullDescription cached with the find; read alone as a current property", [](Fixture& f) {
        const auto main = f.main_info();
        f.world.reset_calls();
        auto q = query(lp::ControlType::ListItem, nullptr, "mmui::ChatSessionCell");
        q.read_full_description = true;
        const auto items = f.p().elements().find(main.node, q);
        // The descriptions arrived in the find's cache. The single call counted at the end comes
        // from full_description(), which reads the live element.
        CHECK_EQ(f.world.calls("GetCurrentPropertyValueEx"), 0);
        CHECK(items.size() == 3 && items[0].full_description == std::optional<std::string>("[2条]") &&
              items[1].full_description == std::optional<std::string>(""));
        if (items.size() == 3) CHECK_EQ(f.p().elements().full_description(items[0].node), std::string("[2条]"));
        CHECK_EQ(f.world.calls("GetCurrentPropertyValueEx"), 1);
    }});
    // ---- the raw view ----
    rows.push_back({"raw view: an element that is no control element is found and listed", [](Fixture& f) {
        const auto main = f.main_info();
        // Three kinds of request: Descendants, Children, and one that also caches children. The
        // raw view has to hold for all three, as a filter missing from one would lose the pane
        // only there.
        CHECK_EQ(f.p().elements().find(main.node, by_id("raw_only")).size(), size_t(1));
        CHECK_EQ(f.p().elements().find(main.node, by_id("raw_only", lp::Scope::Children)).size(), size_t(1));
        auto q = by_id("raw_only");
        q.read_children = true;
        CHECK_EQ(f.p().elements().find(main.node, q).size(), size_t(1));
    }});
    rows.push_back({"a client refusing the TreeFilter keeps its control view (the pane is not found, nothing fails)", [](Fixture& f) {
        f.world.refuse.tree_filter = true;
        const auto main = f.main_info();
        CHECK(f.p().elements().find(main.node, by_id("raw_only")).empty());
        CHECK_EQ(f.p().elements().find(main.node, by_id("chat_input_field")).size(), size_t(1));
        // The requests were noted as lacking the raw view, which shows the refusal took effect.
        // run_row would report these notes as failures, hence the true that ends this row.
        CHECK(!f.world.filter_not_raw.empty());
    }, true});
    // ---- elements of windows, the root, parents, refresh ----
    rows.push_back({"element of a window: ElementFromHandleBuildCache, one round trip", [](Fixture& f) {
        // Creates the backend ahead of the reset, so the counts below cover the window lookup and
        // nothing from the client's start.
        f.p();
        f.world.reset_calls();
        const auto main = f.main_info();
        CHECK_EQ(f.world.calls("ElementFromHandleBuildCache"), 1);
        CHECK_EQ(f.world.calls("ElementFromHandle"), 0);
        CHECK_EQ(f.world.calls("BuildUpdatedCache"), 0);
        CHECK(main.window == f.handle() && main.name == "微信" && main.class_name == "mmui::MainWindow");
        CHECK(main.control_type == lp::ControlType::Window);
    }});
    rows.push_back({"ElementFromHandleBuildCache refused: ElementFromHandle, then BuildUpdatedCache", [](Fixture& f) {
        f.world.refuse.element_from_handle_build_cache = true;
        f.p();
        f.world.reset_calls();
        const auto main = f.main_info();
        CHECK_EQ(f.world.calls("ElementFromHandle"), 1);
        // ElementFromHandle returns an element without cached properties, so a second round trip
        // has to fill the cache before name and type can be read.
        CHECK_EQ(f.world.calls("BuildUpdatedCache"), 1);
        CHECK(main.window == f.handle() && main.name == "微信");
    }});
    rows.push_back({"root, its top-level windows, parents up to the root through the raw view", [](Fixture& f) {
        const auto root = f.p().elements().root();
        CHECK_EQ(f.world.calls("GetRootElementBuildCache"), 1);
        const auto mains =
            f.p().elements().find(root.node, query(std::nullopt, "微信", "mmui::MainWindow", nullptr, lp::Scope::Children));
        CHECK(mains.size() == 1 && mains[0].window == f.handle());
        const auto items = f.p().elements().find(root.node, by_id("session_item_李四"));
        CHECK_EQ(items.size(), size_t(1));
        if (mains.empty() || items.empty()) return;
        f.world.reset_calls();
        // Climbs item, list, window, root. Every step uses the node the previous one returned, and
        // an empty step yields an empty result further up instead of a dereference.
        const auto list = f.p().elements().parent(items[0].node);
        CHECK(list && list->automation_id == "session_list");
        const auto window = list ? f.p().elements().parent(list->node) : std::nullopt;
        CHECK(window && window->runtime_id == mains[0].runtime_id);
        const auto top = window ? f.p().elements().parent(window->node) : std::nullopt;
        CHECK(top && top->runtime_id == root.runtime_id);
        CHECK_EQ(f.world.calls("GetParentElementBuildCache"), 3);
        // The root has no parent, and the backend knows this without asking: the call count stays
        // at the 3 of the climb.
        CHECK(top && !f.p().elements().parent(top->node).has_value());
        CHECK_EQ(f.world.calls("GetParentElementBuildCache"), 3);
        CHECK_EQ(f.world.calls("GetParentElement"), 0);
    }});
    rows.push_back({"GetParentElementBuildCache refused: GetParentElement, then BuildUpdatedCache", [](Fixture& f) {
        f.world.refuse.parent_build_cache = true;
        const auto main = f.main_info();
        const auto items = f.p().elements().find(main.node, by_id("session_item_张三"));
        // CHECK yields void, so the row can record the failure and leave in one statement.
        if (items.empty()) return CHECK(false);
        f.world.reset_calls();
        const auto list = f.p().elements().parent(items[0].node);
        CHECK(list && list->automation_id == "session_list");
        CHECK_EQ(f.world.calls("GetParentElement"), 1);
        CHECK_EQ(f.world.calls("BuildUpdatedCache"), 1);
    }});
    rows.push_back({"refresh: BuildUpdatedCache reads the element's values again", [](Fixture& f) {
        const auto main = f.main_info();
        const auto items = f.p().elements().find(main.node, by_id("session_item_张三"));
        if (items.empty()) return CHECK(false);
        // Changed in the provider after the find. Only refresh() may show the new name; the info
        // found earlier is a snapshot and keeps the old one, as the last check confirms.
        f.items[0]->name = L"张三\n[图片]\n12:05";
        const auto fresh = f.p().elements().refresh(items[0].node);
        CHECK(fresh && fresh->name == "张三\n[图片]\n12:05" && fresh->runtime_id == items[0].runtime_id);
        CHECK_EQ(items[0].name, std::string("张三\n在吗？\n12:01"));
    }});
    // ---- the patterns ----
    rows.push_back({"Invoke, Value (set and read), Toggle state, SelectionItem state", [](Fixture& f) {
        const auto main = f.main_info();
        const auto send = f.p().elements().find(main.node, by_id("send_btn"));
        const auto input = f.p().elements().find(main.node, by_id("chat_input_field"));
        const auto pin = f.p().elements().find(main.node, by_id("pin_chat"));
        const auto items = f.p().elements().find(main.node, query(lp::ControlType::ListItem));
        if (send.empty() || input.empty() || pin.empty() || items.size() != 3) return CHECK(false);
        f.p().elements().invoke(send[0].node);
        CHECK_EQ(f.send->invoked, 1);
        // Read beforehand and compared later, since the counters belong to no fixture and earlier
        // activity in the process may already have raised them.
        const w::ValueFallbacks before = w::value_fallbacks();
        f.p().elements().set_value(input[0].node, "你好，请问价格是多少？\n第二行");
        CHECK(f.input->value_text == L"你好，请问价格是多少？\n第二行");
        CHECK_EQ(f.p().elements().value(input[0].node), std::string("你好，请问价格是多少？\n第二行"));
        CHECK_EQ(f.world.calls("SetValue"), 1);
        // A client with the pattern never gets the fall-back by keys and clipboard.
        CHECK(w::value_fallbacks().typed == before.typed && w::value_fallbacks().copied == before.copied);
        CHECK(f.p().elements().toggle_state(pin[0].node) == std::optional<bool>(false));
        f.pin->toggle_state = ToggleState_On;
        CHECK(f.p().elements().toggle_state(pin[0].node) == std::optional<bool>(true));
        f.pin->toggle_state = ToggleState_Indeterminate;
        // Indeterminate is neither on nor off and is reported as no value, the same answer an
        // element without the Toggle pattern gets. Callers cannot tell the two apart.
        CHECK(!f.p().elements().toggle_state(pin[0].node).has_value());
        CHECK(!f.p().elements().toggle_state(send[0].node).has_value());  // no Toggle pattern
        CHECK(!f.p().elements().is_selected(items[1].node));
        f.items[1]->selected = true;
        CHECK(f.p().elements().is_selected(items[1].node));
        // State queries on an element without the pattern give a plain answer, here false. Actions
        // differ: invoke and set_value raise an error, as the next row shows.
        CHECK(!f.p().elements().is_selected(send[0].node));  // no SelectionItem pattern
    }});
    rows.push_back({"an element without the pattern: a PlatformError, nothing invoked", [](Fixture& f) {
        const auto main = f.main_info();
        const auto input = f.p().elements().find(main.node, by_id("chat_input_field"));
        const auto send = f.p().elements().find(main.node, by_id("send_btn"));
        if (input.empty() || send.empty()) return CHECK(false);
        // The call returns nothing, so the comma operator supplies true after it. Answer then
        // simply means that no exception was thrown.
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().invoke(input[0].node), true; }), Outcome::Other);
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().set_value(send[0].node, "x"), true; }), Outcome::Other);
        CHECK_EQ(f.world.calls("Invoke") + f.world.calls("SetValue"), 0);
    }});
    rows.push_back({"Window pattern: close, minimise, maximise, restore through the provider", [](Fixture& f) {
        const auto main = f.main_info();
        f.p().elements().window_action(main.node, lp::WindowAction::Minimize);
        // The double records the requested state on its element, so this shows that the request
        // went to the provider and not to the native window.
        CHECK(f.main->visual_state == WindowVisualState_Minimized);
        f.p().elements().window_action(main.node, lp::WindowAction::Maximize);
        CHECK(f.main->visual_state == WindowVisualState_Maximized);
        f.p().elements().window_action(main.node, lp::WindowAction::Restore);
        CHECK(f.main->visual_state == WindowVisualState_Normal);
        f.p().elements().window_action(main.node, lp::WindowAction::Close);
        CHECK_EQ(f.main->closed, 1);
        CHECK(IsWindowVisible(f.window.hwnd()) && !IsIconic(f.window.hwnd()));  // the native window untouched
    }});
    rows.push_back({"patterns refused by the client: window actions through Win32, Invoke a PlatformError", [](Fixture& f) {
        f.world.refuse.patterns = true;
        const auto main = f.main_info();
        const auto send = f.p().elements().find(main.node, by_id("send_btn"));
        if (send.empty()) return CHECK(false);
        f.p().elements().window_action(main.node, lp::WindowAction::Minimize);
        // Polled for up to 3 s, because the native window's state need not have changed by the
        // time the call returns.
        CHECK(selftest::wait_until([&] { return IsIconic(f.window.hwnd()) != FALSE; }, 3000));
        f.p().elements().window_action(main.node, lp::WindowAction::Restore);
        CHECK(selftest::wait_until([&] { return IsIconic(f.window.hwnd()) == FALSE; }, 3000));
        // The provider's state has not moved, so the minimise and restore seen above came from
        // Win32 alone. Invoke has no such substitute and must report an error.
        CHECK(f.main->visual_state == WindowVisualState_Normal);
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().invoke(send[0].node), true; }), Outcome::Other);
        CHECK_EQ(f.send->invoked, 0);
    }});
    rows.push_back({"focus: the window brought forward, then SetFocus; a client without SetFocus leaves it at that", [](Fixture& f) {
        const auto main = f.main_info();
        const auto input = f.p().elements().find(main.node, by_id("chat_input_field"));
        if (input.empty()) return CHECK(false);
        f.p().elements().set_focus(input[0].node);
        CHECK_EQ(f.input->focused, 1);
        CHECK(GetForegroundWindow() == f.window.hwnd());
        f.world.refuse.set_focus = true;
        // The refusal counts as success, as the window was already brought forward. The focus
        // count staying at 1 shows that the element did not receive a second SetFocus.
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().set_focus(input[0].node), true; }), Outcome::Answer);
        CHECK_EQ(f.input->focused, 1);
    }});
    rows.push_back({"Select and Toggle actions of the client (no facet calls them yet)", [](Fixture& f) {
        // A client of its own on this thread: the double needs no apartment.
        w::UiaClient client(f.world.factory()());
        const w::UiaNode window = client.from_handle(f.window.hwnd());
        w::UiaCriteria items;
        items.class_name = "mmui::ChatSessionCell";
        const auto found = client.find(window, items, true, 0);
        w::UiaCriteria pin;
        pin.automation_id = "pin_chat";
        const auto pins = client.find(window, pin, true, 1);
        if (found.size() != 3 || pins.size() != 1) return CHECK(false);
        // Preselects another item, so that select() has to move the selection and not merely add
        // to it: item 0 must lose it when item 2 gains it.
        f.items[0]->selected = true;
        client.select(found[2]);
        CHECK(!f.items[0]->selected && f.items[2]->selected);
        client.toggle(pins[0]);
        CHECK(f.pin->toggle_state == ToggleState_On);
    }});
    // ---- time-outs ----
    rows.push_back({"time-outs: connection 2 s and transaction 5 s set; 20 s while a Descendants find runs, then 5 s again", [](Fixture& f) {
        const auto main = f.main_info();
        CHECK_EQ(f.world.connection_timeout, DWORD(2000));
        CHECK_EQ(f.world.transaction_timeout, DWORD(5000));
        // Notes the limit in force at the moment of each find. Looking at transaction_timeout
        // afterwards would not show the raised value, since it is back at 5000 by then.
        f.world.timeouts_seen.clear();
        f.p().elements().find(main.node, by_id("chat_input_field"));
        CHECK(!f.world.timeouts_seen.empty() && f.world.timeouts_seen.back() == 20000);
        CHECK_EQ(f.world.transaction_timeout, DWORD(5000));
        // A Children find has to run under the ordinary 5 s; only the search through all
        // descendants gets more time.
        f.p().elements().find(main.node, by_id("send_btn", lp::Scope::Children));
        CHECK(f.world.timeouts_seen.back() == 5000);
    }});
    rows.push_back({"a provider answering in 6 s: a Children find is busy, a Descendants find answers", [](Fixture& f) {
        const auto main = f.main_info();
        const auto lists = f.p().elements().find(main.node, by_id("session_list"));
        if (lists.empty()) return CHECK(false);
        // 6000 ms lies between the two limits: over the 5000 of a Children find and under the
        // 20000 of a Descendants find. One delay therefore separates both cases.
        f.items[1]->answer_ms = 6000;
        const auto children = query(std::nullopt, nullptr, nullptr, nullptr, lp::Scope::Children);
        CHECK_OUTCOME(outcome_of([&] { return !f.p().elements().find(lists[0].node, children).empty(); }), Outcome::Busy);
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().find(main.node, by_id("session_item_李四")).size() == 1; }),
                      Outcome::Answer);
        CHECK_EQ(f.world.transaction_timeout, DWORD(5000));
        // Repeated after the long find to show that the shorter limit is in effect again, not just
        // stored as a number.
        CHECK_OUTCOME(outcome_of([&] { return !f.p().elements().find(lists[0].node, children).empty(); }), Outcome::Busy);
    }});
    rows.push_back({"a provider answering in 3 s: within the time-out either way", [](Fixture& f) {
        const auto main = f.main_info();
        const auto lists = f.p().elements().find(main.node, by_id("session_list"));
        if (lists.empty()) return CHECK(false);
        // 3000 ms is below 5000 and below 20000, so neither kind of find may give up on the item.
        f.items[1]->answer_ms = 3000;
        const auto children = query(std::nullopt, nullptr, nullptr, nullptr, lp::Scope::Children);
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().find(lists[0].node, children).size() == 3; }), Outcome::Answer);
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().find(main.node, by_id("session_item_李四")).size() == 1; }),
                      Outcome::Answer);
    }});
    rows.push_back({"a slow element's pattern call is busy", [](Fixture& f) {
        const auto main = f.main_info();
        const auto input = f.p().elements().find(main.node, by_id("chat_input_field"));
        if (input.empty()) return CHECK(false);
        // The nodes were found while the element was still quick, so the delay strikes the pattern
        // call alone. It runs under 5 s, and the text must remain empty after the time-out.
        f.input->answer_ms = 6000;
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().set_value(input[0].node, "稍后"), true; }), Outcome::Busy);
        CHECK(f.input->value_text.empty());
    }});
    rows.push_back({"a window whose provider connects in 3 s: busy, and not asked a second time", [](Fixture& f) {
        // 3000 ms is more than the connection limit of 2000 ms. Asking again through
        // ElementFromHandle would wait a second time for the same window, so a time-out must not
        // be treated like a refused method.
        f.main->connect_ms = 3000;
        f.p();
        f.world.reset_calls();
        CHECK_OUTCOME(outcome_of([&] { return f.p().elements().element_from_window(f.handle()).has_value(); }), Outcome::Busy);
        CHECK_EQ(f.world.calls("ElementFromHandleBuildCache"), 1);
        CHECK_EQ(f.world.calls("ElementFromHandle"), 0);
        // Among the top-level windows it is passed over.
        const auto root = f.p().elements().root();
        // The window answers too late for its element to be had, but a search of the top level
        // still ends normally, with an empty list and no error.
        CHECK(f.p().elements().find(root.node, query(std::nullopt, "微信", "mmui::MainWindow", nullptr, lp::Scope::Children)).empty());
    }});
    rows.push_back({"a hung top-level window is passed over without asking its program", [](Fixture& f) {
        // Another program's WeChat-like window that stops taking messages (the provider app,
        // stalled): hung once the system has seen it not answer for 5 s. Its element is the
        // double's like the others.
        const std::string exe = selftest::exe_folder() + "\\fake_wechat.exe";
        const lp::ProcessId pid = f.p().system().start_process({exe, "--stall", "300", "7500"});
        HWND hung = nullptr;
        selftest::wait_until(
            [&] {
                // The process shows its window some time after it starts, so the list is read
                // again until a visible window with this process id and class appears.
                for (const auto& w : f.p().windows().top_level_windows())
                    if (w.pid == pid && w.class_name == "Qt51514QWindowIcon" && w.visible)
                        hung = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(w.handle));
                return hung != nullptr;
            },
            15000);
        CHECK(hung != nullptr);
        if (!hung) return;
        // The double could answer for this window at once. If its items are missing from the
        // results below, the backend left the window out, not the client.
        Element* other = f.world.add_window(hung, L"微信", L"mmui::MainWindow");
        other->add(UIA_ListItemControlTypeId, L"王五", L"mmui::ChatSessionCell", L"session_item_王五");
        PostMessageW(hung, WM_NULL, 0, 0);  // a message left waiting
        const ULONGLONG waited_from = GetTickCount64();
        // Longer than the 5 s the system needs, so a healthy run does not end early. If the window
        // is not reported as hung, the checks below would mean nothing and are skipped.
        const bool is_hung = selftest::wait_until([&] { return IsHungAppWindow(hung) != FALSE; }, 7000);
        std::printf("  double: the window reads as hung after %llu ms\n",
                    static_cast<unsigned long long>(GetTickCount64() - waited_from));
        CHECK_MSG(is_hung, "IsHungAppWindow never reported the window");
        if (is_hung) {
            const auto root = f.p().elements().root();
            const auto mains =
                f.p().elements().find(root.node, query(std::nullopt, "微信", "mmui::MainWindow", nullptr, lp::Scope::Children));
            CHECK(mains.size() == 1 && mains[0].window == f.handle());
            CHECK(f.p().elements().find(root.node, by_id("session_item_王五")).empty());
            CHECK_EQ(f.p().elements().find(root.node, by_id("session_item_李四")).size(), size_t(1));
            // The strongest check of the row: results could also be dropped after a query, but the
            // client must not have been asked about this window at all.
            CHECK(std::find(f.world.windows_asked.begin(), f.world.windows_asked.end(), hung) == f.world.windows_asked.end());
        }
        // Posted, because SendMessage would wait for the stalled thread. It is sent whether or not
        // the window was reported as hung, and the wait below keeps the program from running on
        // into the next row.
        PostMessageW(hung, WM_CLOSE, 0, 0);  // taken once the stall is over
        CHECK(selftest::wait_until([&] { return !f.p().system().pid_alive(pid); }, 12000));
    }});
    return rows;
}

// Errors the client answers, as each platform call maps them.
struct ErrorRow {
    // Selects the branch in run_error_row; a name it does not know ends in an exception there.
    const char* call;
    // Unsigned, because values from 0x80000000 up do not fit a signed 32-bit long and would be a
    // narrowing error in the braces of the table. run_error_row casts it to HRESULT.
    unsigned long hr;
    Outcome expected;
};

// The same error can map differently by call. An element that is gone is Nothing for refresh and
// element_from_window, whose empty optional can say so, but Gone for calls on a node the caller
// already holds, such as parent or value.
const ErrorRow kErrorRows[] = {
    {"find", 0x80040201ul, Outcome::Gone},    // UIA_E_ELEMENTNOTAVAILABLE
    {"find", 0x80131505ul, Outcome::Busy},    // UIA_E_TIMEOUT
    {"find", 0x80004005ul, Outcome::Other},   // E_FAIL
    {"find", 0x80010108ul, Outcome::Gone},    // RPC_E_DISCONNECTED
    {"find", 0x800706BAul, Outcome::Gone},    // RPC_S_SERVER_UNAVAILABLE
    {"find", 0x800401FDul, Outcome::Gone},    // CO_E_OBJNOTCONNECTED
    {"refresh", 0x80040201ul, Outcome::Nothing},
    {"refresh", 0x80131505ul, Outcome::Busy},
    {"refresh", 0x80004005ul, Outcome::Other},
    {"element_from_window", 0x80040201ul, Outcome::Nothing},
    {"element_from_window", 0x80131505ul, Outcome::Busy},
    {"element_from_window", 0x80004005ul, Outcome::Other},
    // A search below the root, window by window: an element that went away in a window's subtree
    // passes that window over, a window that does not answer in time makes the search busy.
    {"find_below_root", 0x80040201ul, Outcome::Nothing},
    {"find_below_root", 0x80131505ul, Outcome::Busy},
    {"parent", 0x80040201ul, Outcome::Gone},
    {"invoke", 0x80040201ul, Outcome::Gone},
    {"invoke", 0x80070005ul, Outcome::Other},  // E_ACCESSDENIED
    {"set_value", 0x80131505ul, Outcome::Busy},
    {"set_value", 0x80010012ul, Outcome::Gone},  // RPC_E_SERVER_DIED_DNE
    {"value", 0x80040201ul, Outcome::Gone},
    {"full_description", 0x80004005ul, Outcome::Other},
    {"is_selected", 0x80131505ul, Outcome::Busy},
    {"toggle_state", 0x80040201ul, Outcome::Gone},
    {"set_focus", 0x80040201ul, Outcome::Gone},
    {"window_action", 0x80040201ul, Outcome::Gone},
    {"window_action", 0x80131505ul, Outcome::Busy},
};

Outcome run_error_row(Fixture& f, const ErrorRow& row) {
    const std::string call = row.call;
    const HRESULT hr = static_cast<HRESULT>(row.hr);
    auto& tree = f.p().elements();
    // Handled before the rest, because main_info() below makes this very call and would fail
    // itself. The error is planted on the window before the backend exists.
    if (call == "element_from_window") {
        f.main->failure = hr;
        f.p();
        f.world.reset_calls();
        const Outcome got = outcome_of([&] { return tree.element_from_window(f.handle()).has_value(); });
        CHECK_EQ(f.world.calls("ElementFromHandleBuildCache"), 1);
        // An error from the window is not a refusal of the method, so the fall-back to
        // ElementFromHandle, right for a refusing client, must not start here.
        CHECK_EQ(f.world.calls("ElementFromHandle"), 0);  // not asked a second time
        return got;
    }
    const auto main = f.main_info();
    // All nodes are gathered while the tree is healthy. Each branch then plants the error on the
    // element its call touches, so the outcome belongs to that call and not to the search before
    // it.
    const auto input = tree.find(main.node, by_id("chat_input_field"));
    const auto send = tree.find(main.node, by_id("send_btn"));
    const auto item = tree.find(main.node, by_id("session_item_张三"));
    if (input.empty() || send.empty() || item.empty()) throw lp::PlatformError("fixture elements not found");
    if (call == "find") {
        f.main->failure = hr;
        return outcome_of([&] { return !tree.find(main.node, by_id("chat_input_field")).empty(); });
    }
    if (call == "find_below_root") {
        const auto root = tree.root();
        // The error sits on item 1 while the search is for item 0, which is healthy. Nothing is
        // still the expected result for a vanished element, since the whole window is passed over.
        f.items[1]->failure = hr;
        return outcome_of([&] { return !tree.find(root.node, by_id("session_item_张三")).empty(); });
    }
    if (call == "window_action") {
        f.main->failure = hr;
        return outcome_of([&] { return tree.window_action(main.node, lp::WindowAction::Minimize), true; });
    }
    if (call == "refresh" || call == "parent" || call == "full_description" || call == "is_selected" ||
        call == "toggle_state") {
        f.items[0]->failure = hr;
        const auto& node = item[0].node;
        if (call == "refresh") return outcome_of([&] { return tree.refresh(node).has_value(); });
        if (call == "parent") return outcome_of([&] { return tree.parent(node).has_value(); });
        if (call == "full_description") return outcome_of([&] { return !tree.full_description(node).empty(); });
        // The returned state is dropped on purpose. A false from is_selected, or an empty toggle
        // state, would otherwise read as Nothing, although the call answered.
        if (call == "is_selected") return outcome_of([&] { return tree.is_selected(node), true; });
        return outcome_of([&] { return tree.toggle_state(node), true; });
    }
    if (call == "invoke") {
        f.send->failure = hr;
        return outcome_of([&] { return tree.invoke(send[0].node), true; });
    }
    // The three calls left all act on the input field, so they share this one assignment.
    f.input->failure = hr;
    if (call == "set_value") return outcome_of([&] { return tree.set_value(input[0].node, "回复"), true; });
    if (call == "value") return outcome_of([&] { return tree.value(input[0].node), true; });
    if (call == "set_focus") return outcome_of([&] { return tree.set_focus(input[0].node), true; });
    // Thrown outside outcome_of, so a misspelt name in the table cannot pass for the outcome
    // Other.
    throw lp::PlatformError("unknown call " + call);
}

// Sums over the rows of one test case, for the summary line only. Whether references balance is
// decided row by row in run_row.
struct Totals {
    int rows = 0;
    long made = 0, add_refs = 0, releases = 0;
};

// Runs one row on a fresh tree and backend, then checks what every row must leave behind.
void run_row(const char* name, Totals& totals, const std::function<void(Fixture&)>& body,
             bool expects_control_view = false) {
    std::printf("  double: %s\n", name);
    // Flushed before the body runs, so that if the process hangs or dies the last line printed
    // names the row at work.
    std::fflush(stdout);
    // Declared outside the block because the checks on them come after the fixture is gone. They
    // start at -1, a value that would fail those checks if it were left in place.
    long live_after = -1, over = -1;
    {
        Fixture f;
        try {
            body(f);
        } catch (const std::exception& e) {
            // An exception fails this row and no other; the checks and the clean-up below still
            // run.
            CHECK_MSG(false, std::string(name) + ": " + e.what());
        }
        // The double does not interrupt a call it did not expect but notes it, so these lists are
        // turned into failures here, for every row, whatever its own body checked.
        for (const auto& m : f.world.unexpected) CHECK_MSG(false, std::string("unexpected call: ") + m);
        for (const auto& m : f.world.uncached_reads) CHECK_MSG(false, std::string("read without caching: ") + m);
        if (!expects_control_view)
            for (const auto& m : f.world.filter_not_raw) CHECK_MSG(false, std::string("cache request not in the raw view: ") + m);
        CHECK_EQ(f.world.not_full_mode, 0);
        // The longer limit of a Descendants find must be undone whichever way the row ended,
        // including by an error. The row that builds its own client has no backend and is left
        // out.
        if (f.backend) CHECK_EQ(f.world.transaction_timeout, DWORD(5000));
        // The backend holds references for as long as it lives. Counting before this reset would
        // report them as leaks, so live() and over_releases() are read only afterwards, and while
        // the world still exists.
        f.backend.reset();  // the client goes with its worker
        live_after = f.world.live();
        over = f.world.over_releases();
        totals.made += f.world.made();
        totals.add_refs += f.world.add_refs();
        totals.releases += f.world.releases();
        // A row that did not reach the double would leave zero references and pass the checks
        // below without having tested anything.
        CHECK_MSG(f.world.made() > 0, std::string(name) + ": the double was not used");
    }
    ++totals.rows;
    // More than zero means a missing Release. The separate count of surplus Release calls is
    // needed because one of them could cancel out a missing one in the total.
    CHECK_MSG(live_after == 0, std::string(name) + ": " + std::to_string(live_after) + " objects of the double still referenced");
    CHECK_MSG(over == 0, std::string(name) + ": " + std::to_string(over) + " Release calls too many");
}

}  // namespace

SELFTEST_CASE("UI Automation double: native paths of the backend, no reference leaked") {
    Totals totals;
    // The list of rows is a temporary that lives until the loop ends, so the references to its
    // names and bodies stay valid throughout.
    for (const Row& row : native_rows()) run_row(row.name, totals, row.run, row.expects_control_view);
    std::printf("  double: %d rows, %ld objects made, %ld AddRef, %ld Release\n", totals.rows, totals.made,
                totals.add_refs, totals.releases);
}

SELFTEST_CASE("UI Automation double: each error the client answers, as each call maps it") {
    Totals totals;
    for (const ErrorRow& row : kErrorRows) {
        // Room for the call's name, the code and the outcome; snprintf would cut a longer text and
        // not overrun the buffer. The body refers to it too, which is fine because run_row
        // finishes before the loop moves on.
        char label[96];
        std::snprintf(label, sizeof label, "%s answering 0x%08lX -> %s", row.call, row.hr, text(row.expected));
        run_row(label, totals, [&](Fixture& f) {
            const Outcome got = run_error_row(f, row);
            // Compared here and not in run_error_row, so the message can name the call and the
            // error code along with the outcome it got.
            CHECK_MSG(got == row.expected, std::string(label) + ": got " + text(got));
        });
    }
    std::printf("  double: %d error rows, %ld objects made, %ld AddRef, %ld Release\n", totals.rows, totals.made,
                totals.add_refs, totals.releases);
}
