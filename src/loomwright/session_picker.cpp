// WeChat's send-to picker (微信发送给): found among WeChat's own windows only, then the target
// chat searched, ticked and sent to.
#include "loomwright/WeChatTools.h"

#include "common/clock.h"

#include <QString>

#include <algorithm>

namespace loomwright {

namespace lp = platform;

namespace {

const QString PICKER_CLASS = QStringLiteral("mmui::SessionPickerWindow");
const QString SELECT_CONTACT_CLASS = QStringLiteral("SelectContactWnd");
const QString PICKER_TITLE = QStringLiteral("微信发送给");
const QString SELECT_TITLE = QStringLiteral("选择联系人");
const QString SEARCH_EDIT_CLASS = QStringLiteral("mmui::XValidatorTextEdit");
const QString PREFERRED_ROWS[] = {QStringLiteral("mmui::SPSelectionContactRow"),
                                  QStringLiteral("mmui::SearchContactCellView")};
// How long the rows may take to show an exact match for the search before the first row that
// contains the name is taken.
constexpr double EXACT_ROW_WAIT_S = 2.0;

long long area(const Element& e) {
    const Rect r = e.rectangle();
    return static_cast<long long>(r.width()) * r.height();
}

bool picker_identity(const Element& e) {
    const QString title = e.name().trimmed();
    return title == PICKER_TITLE || title == SELECT_TITLE || e.class_name() == PICKER_CLASS ||
           e.class_name() == SELECT_CONTACT_CLASS;
}

std::optional<Element> largest_visible(const std::vector<Element>& elements) {
    std::optional<Element> best;
    for (const Element& e : elements)
        if (e.is_visible() && (!best || area(e) > area(*best))) best = e;
    return best;
}

struct Found {
    Element picker;
    std::optional<Element> search_box;  // from the reverse search
    QString message;
};

class PickerSearch {
public:
    PickerSearch(const Automation& automation) : automation_(automation) {}

    // One pass of the first stage over WeChat's windows: a picker window (top-level or nested),
    // else any window or pane that looks like one.
    std::optional<Found> first_stage() {
        std::vector<Element> windows, panes;
        const Element desktop = automation_.desktop();
        for (const lp::WindowInfo& w : Tools::wechat_windows(automation_)) {
            const Element top = desktop.window_by_handle(w.handle);
            const std::optional<Element> resolved = resolve_within(top, 0.0);
            if (!resolved) continue;
            if (resolved->control_type() == lp::ControlType::Window) windows.push_back(*resolved);
            for (const Element& e : resolved->find_all(Locator().with_control_type(lp::ControlType::Window)))
                windows.push_back(e);
            for (const Element& e : resolved->find_all(Locator().with_control_type(lp::ControlType::Pane)))
                panes.push_back(e);
        }
        const auto first = [&](auto&& test) -> std::optional<Element> {
            for (const Element& e : windows)
                if (test(e)) return e;
            return std::nullopt;
        };
        const QString anywhere = QStringLiteral("步骤1: 全局命中发送窗口(top_level_only=False/descendants)");
        if (auto e = first([](const Element& w) { return w.class_name() == PICKER_CLASS && w.name() == PICKER_TITLE; }))
            return Found{*e, std::nullopt, anywhere};
        if (auto e = first([](const Element& w) { return w.class_name() == PICKER_CLASS; }))
            return Found{*e, std::nullopt, anywhere};
        if (auto e = first([](const Element& w) { return w.name() == PICKER_TITLE; }))
            return Found{*e, std::nullopt, anywhere};
        std::vector<Element> alike;
        for (const Element& w : windows)
            if (picker_identity(w)) alike.push_back(w);
        if (auto e = largest_visible(alike))
            return Found{*e, std::nullopt, QStringLiteral("步骤1: 命中非顶层发送窗口(descendants Window)")};
        std::vector<Element> containers;
        for (const Element& p : panes) {
            const QString title = p.name().trimmed();
            if (title == PICKER_TITLE || title == SELECT_TITLE) containers.push_back(p);
        }
        if (auto e = largest_visible(containers))
            return Found{*e, std::nullopt, QStringLiteral("步骤1: 命中非顶层发送容器(descendants Pane)")};
        return std::nullopt;
    }

    // Second stage: from a visible search box of WeChat's windows up to the picker that holds it.
    std::optional<Found> reverse() {
        const Element desktop = automation_.desktop();
        for (const lp::WindowInfo& w : Tools::wechat_windows(automation_)) {
            const std::optional<Element> top = resolve_within(desktop.window_by_handle(w.handle), 0.0);
            if (!top) continue;
            std::vector<Element> edits = top->find_all(
                Locator().with_control_type(lp::ControlType::Edit).with_title(QStringLiteral("搜索")));
            for (const Element& e : top->find_all(Locator().with_control_type(lp::ControlType::Edit).with_class_name(SEARCH_EDIT_CLASS)))
                if (std::find(edits.begin(), edits.end(), e) == edits.end()) edits.push_back(e);
            for (const Element& edit : edits) {
                if (!edit.is_visible()) continue;
                if (const auto picker = ancestor_picker(edit, *top))
                    return Found{*picker, edit, QStringLiteral("步骤1: 通过全局搜索框反向定位发送窗口")};
            }
        }
        return std::nullopt;
    }

private:
    // At most 12 levels up from the edit (itself first), not beyond its top-level window.
    static std::optional<Element> ancestor_picker(const Element& edit, const Element& top) {
        std::optional<Element> level = edit;
        for (int i = 0; i <= 12 && level; ++i) {
            if (picker_identity(*level)) return level;
            const std::vector<Element> confirm = level->children(
                Locator().with_control_type(lp::ControlType::Button).with_automation_id(QStringLiteral("confirm_btn")));
            if (!confirm.empty()) return level;
            if (*level == top) break;
            level = level->parent();
        }
        return std::nullopt;
    }

    const Automation& automation_;
};

// The picker's check-box rows, those of the preferred row classes first (each in its order).
std::vector<Element> picker_rows(const Element& picker) {
    const std::vector<Element> all = picker.find_all(Locator().with_control_type(lp::ControlType::CheckBox));
    std::vector<Element> out;
    for (const QString& cls : PREFERRED_ROWS)
        for (const Element& row : all)
            if (row.class_name() == cls) out.push_back(row);
    for (const Element& row : all)
        if (std::find(std::begin(PREFERRED_ROWS), std::end(PREFERRED_ROWS), row.class_name()) == std::end(PREFERRED_ROWS))
            out.push_back(row);
    return out;
}

std::optional<Element> exact_row(const std::vector<Element>& rows, const QString& target) {
    for (const Element& row : rows)
        if (!row.name().isEmpty() && row.name().trimmed() == target) return row;
    return std::nullopt;
}

std::optional<Element> containing_row(const std::vector<Element>& rows, const QString& target) {
    for (const Element& row : rows)
        if (!row.name().isEmpty() && row.name().contains(target)) return row;
    return std::nullopt;
}

// Leaves no picker behind: its 取消 button, else the window told to close.
void close_picker(const Element& picker, const std::function<void(const QString&)>& say) {
    try {
        const Element cancel = picker.find(Locator().with_control_type(lp::ControlType::Button).with_title(QStringLiteral("取消")));
        if (cancel.exists(0.1)) cancel.click();
        else picker.close();
        say(QStringLiteral("步骤6: 已关闭发送窗口"));
    } catch (const std::exception& e) {
        say(QStringLiteral("步骤6: 关闭发送窗口失败: ") + QString::fromUtf8(e.what()));
    }
}

}  // namespace

ToolOutcome Tools::pick_and_send_in_session_picker(const Automation& automation, const QString& target_friend,
                                                   double timeout_s, const ProgressLogger& logger) {
    const auto say = [&](const QString& message) {
        if (!logger) return;
        try {
            logger(message);
        } catch (const std::exception& e) {
        }
    };
    const QString target = target_friend.trimmed();
    if (target.isEmpty()) {
        say(QStringLiteral("步骤0 失败: target_friend 为空"));
        return {false, QStringLiteral("target_friend 为空")};
    }
    say(QStringLiteral("步骤0: 开始选择转发对象 target=") + target);
    tallowmere::Clock& clock = automation.clock();
    std::optional<Element> picker;
    try {
        PickerSearch search(automation);
        std::optional<Found> found;
        const double deadline = clock.now() + std::max(0.5, timeout_s);
        while (!(found = search.first_stage()) && clock.now() < deadline) clock.sleep(0.1);
        if (!found) found = search.reverse();
        if (!found) {
            // Nothing is typed without a picker: the keys would go to whatever has the focus.
            say(QStringLiteral("步骤1 失败: 未找到会话选择窗口且未匹配到可用搜索框"));
            return {false, QStringLiteral("未找到会话选择窗口(SessionPickerWindow)，且未匹配到可用搜索框")};
        }
        say(found->message);
        picker = found->picker;

        try {
            picker->focus();
            say(QStringLiteral("步骤2: 已聚焦发送窗口"));
        } catch (const std::exception& e) {
            say(QStringLiteral("步骤2: 聚焦发送窗口失败(继续)"));
        }

        std::optional<Element> box = found->search_box;
        if (!box) box = resolve_within(picker->find(Locator().with_control_type(lp::ControlType::Edit).with_class_name(SEARCH_EDIT_CLASS)), 0.2);
        if (!box) box = resolve_within(picker->find(Locator().with_control_type(lp::ControlType::Edit).with_title(QStringLiteral("搜索"))), 0.2);
        if (!box) box = resolve_within(picker->find(Locator().with_control_type(lp::ControlType::Edit)), 0.2);
        if (!box) {
            if (std::optional<Found> again = search.reverse(); again && again->search_box) {
                picker = again->picker;
                box = again->search_box;
                say(QStringLiteral("步骤3: 二次兜底命中搜索框"));
            }
        }
        if (!box) {
            say(QStringLiteral("步骤3 失败: 未找到搜索框"));
            close_picker(*picker, say);
            return {false, QStringLiteral("会话选择窗口无搜索框")};
        }

        box->click();
        try {
            box->type_keys(QStringLiteral("^a{BACKSPACE}"), DEFAULT_KEY_PAUSE_S, false);
            say(QStringLiteral("步骤3: 已清空搜索框"));
        } catch (const std::exception& e) {
            say(QStringLiteral("步骤3: 清空搜索框失败(继续)"));
        }
        try {
            box->set_text(target);
            say(QStringLiteral("步骤3: 已 set_text(%1)").arg(target));
        } catch (const std::exception& e) {
            box->click();  // the keys go to the box just clicked, inside the picker
            automation.type_text(target, 0.03);
            say(QStringLiteral("步骤3: set_text 失败，已键盘输入(%1)").arg(target));
        }
        clock.sleep(0.25);

        // The rows follow the search a moment later: an exact row is waited for a little before a
        // row that merely contains the name is taken.
        std::vector<Element> rows = picker_rows(*picker);
        std::optional<Element> row = exact_row(rows, target);
        const double exact_deadline = clock.now() + EXACT_ROW_WAIT_S;
        while (!row && clock.now() < exact_deadline) {
            clock.sleep(0.1);
            rows = picker_rows(*picker);
            row = exact_row(rows, target);
        }
        if (!row) row = containing_row(rows, target);
        if (!row) {
            say(QStringLiteral("步骤4 失败: 未找到可勾选项 target=") + target);
            close_picker(*picker, say);
            return {false, QStringLiteral("未找到好友[%1]可选项").arg(target)};
        }
        const QString row_name = row->name();
        row->click();
        say(QStringLiteral("步骤4: 已勾选目标项 ") + row_name);
        // A tick that did not take would make "发送" send nothing.
        if (row->toggle_state() == std::optional<bool>(false)) {
            say(QStringLiteral("步骤4 失败: 勾选未生效 target=") + target);
            close_picker(*picker, say);
            return {false, QStringLiteral("未能勾选好友[%1]").arg(target)};
        }

        const Locator button = Locator().with_control_type(lp::ControlType::Button);
        std::optional<Element> send = resolve_within(picker->find(button.with_automation_id(QStringLiteral("confirm_btn"))), 0.2);
        if (!send) send = resolve_within(picker->find(button.with_title(QStringLiteral("发送"))), 0.2);
        if (!send) send = resolve_within(picker->find(button.with_title_pattern(QStringLiteral("发送.*"))), 0.2);
        if (!send) {
            say(QStringLiteral("步骤5 失败: 未找到发送按钮"));
            close_picker(*picker, say);
            return {false, QStringLiteral("未找到发送按钮")};
        }
        send->click();
        say(QStringLiteral("步骤5: 已点击发送按钮"));
        return {true, QStringLiteral("发送成功")};
    } catch (const std::exception& e) {
        if (picker) close_picker(*picker, say);
        return {false, QString::fromUtf8(e.what())};
    }
}

}  // namespace loomwright
