/*
 * Gives the auto-reply tests a chat they can fill row by row and the context that the code under
 * test expects. The constructor redirects LOCALAPPDATA, opens the memory, builds the window and
 * only then looks it up for the context. Tests add rows with peer, own and divider, which differ
 * in horizontal place, and turn them into the Element that the tested functions take with
 * element(). What the code does in return is read from the desktop's recorded input and from the
 * collected log lines.
 */
#pragma once
// A WeChat main window on the fake desktop with an open chat: title, message list (600 px wide,
// x 300..900), input box and send button, and a context with the reply memory opened in a
// temporary app-data folder.
#include "../loomwright/fake_desktop.h"

#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/Uielements.h"
#include "loomwright/element/element.h"
#include "skiffhand/auto_reply_unread/context.h"

#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace chat_test {

namespace lp = loomwright::platform;
using lp::ControlType;
using skiffhand::auto_reply::AutoReplyContext;
using skiffhand::auto_reply::AutoReplyLog;
using skiffhand::auto_reply::AutoReplyOptions;

inline QString u(const char* s) { return QString::fromUtf8(s); }

class ChatOnFakeDesktop : public ::testing::Test {
protected:
    static constexpr int LIST_LEFT = 300, LIST_RIGHT = 900, LIST_TOP = 100, LIST_BOTTOM = 600;

    ChatOnFakeDesktop()
        : automation(desktop, clock),
          ctx(AutoReplyOptions{}, AutoReplyLog([this](const QString& l) { lines << l; }), clock, random) {
        // The old value is kept for the destructor, as the environment is shared by the whole test
        // process. The redirect has to come before memory.open(), or the memory would open in the
        // real folder.
        saved_local_ = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", dir_.path().toUtf8());
        ctx.memory.open();
        main = desktop.add(desktop.root(), ControlType::Window, "微信", "mmui::MainWindow", "", {0, 0, 1000, 800});
        main->props.window = 0x1234;
        title = desktop.add(main, ControlType::Text, "张三", "", loomwright::Texts().CurrentChatText.automation_id()->toStdString(),
                            {300, 40, 400, 70});
        list = desktop.add(main, ControlType::List, "消息", "", "chat_message_list",
                           {LIST_LEFT, LIST_TOP, LIST_RIGHT, LIST_BOTTOM});
        edit = desktop.add(main, ControlType::Edit, "张三", "", "chat_input_field", {300, 640, 900, 740});
        ctx.main_window = automation.desktop().window(loomwright::Main_window().MainWindow);
    }
    ~ChatOnFakeDesktop() override { qputenv("LOCALAPPDATA", saved_local_); }

    // Rows are stacked from the top of the list, 40 px each, unless a rectangle is given.
    std::shared_ptr<fake::Item> row(const std::string& name, const std::string& class_name, int left, int right) {
        // The place follows from the number of children: with two rows present the third gets top
        // 100 + 80 = 180. Rows added to the list directly count too, and a removed row frees its
        // step.
        const int top = LIST_TOP + 40 * static_cast<int>(list->children.size());
        return desktop.add(list, ControlType::ListItem, name, class_name, "", {left, top, right, top + 40});
    }
    std::shared_ptr<fake::Item> peer(const std::string& text, const std::string& cls = "mmui::ChatTextItemView") {
        // Spans x 310..640, so its middle, 475, lies 125 px left of the list's middle at 600. An
        // own row mirrors this with 560..890 and middle 725.
        return row(text, cls, LIST_LEFT + 10, LIST_LEFT + 340);
    }
    std::shared_ptr<fake::Item> own(const std::string& text, const std::string& cls = "mmui::ChatTextItemView") {
        return row(text, cls, LIST_RIGHT - 340, LIST_RIGHT - 10);
    }
    std::shared_ptr<fake::Item> divider(const std::string& text) {
        return row(text, "mmui::ChatItemView", LIST_LEFT, LIST_RIGHT);
    }

    // The row as the robot reads it: a child of the message list, resolved with its properties.
    loomwright::Element element(const std::shared_ptr<fake::Item>& item) const {
        // Matches by runtime id, since several rows may carry the same text. The list is searched
        // anew on each call, so elements must be fetched before a test renames or removes it.
        const auto rows = ctx.window().find(ctx.lists.FriendChatList).children();
        for (const auto& r : rows)
            if (r.runtime_id() == item->props.runtime_id) return r;
        throw std::runtime_error("row not in the list");
    }

    int count_input(const std::string& prefix) const {
        // rfind with position 0 matches only at the start, so "click" counts every recorded click
        // whatever its button and coordinates.
        return static_cast<int>(std::count_if(desktop.input.begin(), desktop.input.end(),
                                              [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
    }
    int log_lines_with(const QString& part) const {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); }));
    }

    // Members are destroyed in reverse order, so the folder declared first outlives ctx and the
    // memory opened in it. In the same way desktop, clock, random and lines come before the
    // members that use them.
    QTemporaryDir dir_;
    QByteArray saved_local_;
    fake::FakeDesktop desktop;
    tallowmere::VirtualClock clock{1765790000.0};
    tallowmere::RandomSource random{7};
    loomwright::Automation automation;
    QStringList lines;
    AutoReplyContext ctx;
    std::shared_ptr<fake::Item> main, title, list, edit;
};

}  // namespace chat_test
