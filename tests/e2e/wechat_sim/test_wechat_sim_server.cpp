// `wechat-sim serve` and `ctl` as separate processes, and a product-side process that reaches the
// simulator through TALLOWMERE_DESKTOP and sees the same tree as a direct client.
#include "tree_dump.h"

#include "loomwright/platform/sim/sim_client_platform.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

namespace {

namespace sp = loomwright::platform::sim;

// The code stays -1 when the program could not be started or did not end in time, so a failed run
// cannot be taken for the 0, 1 or 2 that the tests compare with.
struct ProcessRun {
    int code = -1;
    std::string out, err;
};

// Blocks until the child ends, for at most 20 s, and reads both streams afterwards; QProcess
// buffers them while it waits, so a long dump does not stall the child on a full pipe. The given
// environment replaces the inherited one, so a caller that wants one more variable starts from
// systemEnvironment().
ProcessRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessRun r;
    if (!p.waitForFinished(20000)) {
        p.kill();
        // kill() does not wait for the end, so this second wait reaps the child before p is
        // destroyed. The result goes back untouched: code -1 and no output.
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    // Windows' text-mode streams end lines with "\r\n".
    r.out = p.readAllStandardOutput().replace("\r\n", "\n").toStdString();
    r.err = p.readAllStandardError().replace("\r\n", "\n").toStdString();
    return r;
}

// Gives a test its own temporary directory, socket and server process. ctl() and probe() start
// further processes that meet the server at the same socket path, so what one of them changes can
// be checked through another or through a client inside the test.
class WeChatSimServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        socket = dir.filePath("wechat-sim.sock");
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The scenario and the seed are fixed, so the tests start from the same arguments and can
        // name chats such as Tony.
        server.start(WECHAT_SIM_EXE, {"serve", "--socket", socket, "--scenario", SHOP_DAY_SCENARIO, "--seed", "7"});
        ASSERT_TRUE(server.waitForStarted(5000));
        // waitForStarted() says that the process exists, not that it listens yet. So the state is
        // asked for up to 100 times with 50 ms between tries, about 5 s of pauses. The loop gives
        // up silently; the assertion after it turns that into a failure, and the test body is then
        // skipped.
        for (int i = 0; i < 100 && ctl({"state"}).code != 0; ++i) QThread::msleep(50);
        ASSERT_EQ(ctl({"state"}).code, 0);
    }
    // GoogleTest calls this even when SetUp failed, and a test may have stopped the server itself,
    // hence the state check. An orderly stop comes first; the kill is for a server still there
    // after 5 s.
    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            ctl({"stop"});
            if (!server.waitForFinished(5000)) server.kill();
        }
    }
    // The command goes after the socket option: ctl({"state"}) runs "ctl --socket <path> state".
    ProcessRun ctl(QStringList args) { return run(WECHAT_SIM_EXE, QStringList{"ctl", "--socket", socket} + args); }
    // For commands that should succeed. The exit code check does not end the test, so after a
    // failed command the parse still runs, and empty output makes it throw, which GoogleTest
    // reports as a failure too. The ordered type keeps the keys as the server wrote them.
    nlohmann::ordered_json ctl_json(const QStringList& args) {
        const ProcessRun r = ctl(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return nlohmann::ordered_json::parse(r.out);
    }
    // The environment is what leads the child to this simulator: TALLOWMERE_DESKTOP names the
    // socket. LOCALAPPDATA points into the temporary directory, so the child does not use the real
    // user's application data.
    ProcessRun probe(const QStringList& args = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TALLOWMERE_DESKTOP", "sim:" + socket);
        env.insert("LOCALAPPDATA", dir.filePath("appdata"));
        return run(SIM_TREE_PROBE_EXE, args, env);
    }

    // Declared before the server because members are destroyed in reverse order: the server
    // process is gone before its directory is removed.
    QTemporaryDir dir;
    QString socket;
    QProcess server;
};

// The dump of a client inside the test is the expected value, and the probe's output must equal it
// to the last character. Both sides use dump_wechat, so a difference comes from the connection or
// the backend and not from the formatting.
TEST_F(WeChatSimServer, AProductProcessSeesTheSameTreeAsADirectClient) {
    sp::SimClientPlatform direct(sp::socket_transport(socket.toStdString()), dir.filePath("keys").toStdString());
    const std::string expected = sim_e2e::dump_wechat(direct);
    EXPECT_NE(expected.find("Window \"微信\" class=mmui::MainWindow"), std::string::npos);
    EXPECT_NE(expected.find("aid=session_item_王阿姨"), std::string::npos);

    const ProcessRun seen = probe();
    ASSERT_EQ(seen.code, 0) << seen.err;
    // The first line is the probe's own report of its backend; it shows that the environment
    // variable selected the simulator and not a native desktop.
    EXPECT_EQ(seen.out, "backend=sim\n" + expected);

    // The product process acts; the world and every other client see the result.
    const ProcessRun opened = probe({"open", "王阿姨"});
    // Exit code 3 would mean that the probe found no session item for this chat, 1 that it caught
    // an exception.
    ASSERT_EQ(opened.code, 0) << opened.err;
    const auto state = ctl_json({"state"});
    EXPECT_EQ(state["open_chat"], "王阿姨");
    for (const auto& chat : state["chats"])
        if (chat["name"] == "王阿姨") EXPECT_EQ(chat["unread"], 0);
    // The direct client dumps again because the click changed the tree; the earlier text no longer
    // fits.
    EXPECT_EQ(opened.out, "backend=sim\n" + sim_e2e::dump_wechat(direct));
    // The probe prints its dump and exits with 0 even when its 3 s wait for the chat title runs
    // out, so the title has to be looked for here.
    EXPECT_NE(opened.out.find("Text \"王阿姨\" class=mmui::XTextView"), std::string::npos);
}

namespace {
// A Qt message handler is a plain function pointer and cannot carry test state, so the messages
// are collected in a global list.
QStringList qt_messages;
void keep_qt_message(QtMsgType, const QMessageLogContext&, const QString& text) { qt_messages << text; }
}  // namespace

// A worker thread's connection is closed as the thread ends: quietly, without Qt's warning that
// it cannot queue the socket's state (the console printed it after every look-up off its UI thread).
TEST_F(WeChatSimServer, AThreadThatAskedTheSimulatorEndsWithoutQtWarnings) {
    sp::SimClientPlatform direct(sp::socket_transport(socket.toStdString()), dir.filePath("keys").toStdString());
    qt_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(keep_qt_message);
    std::string dumped;
    for (int i = 0; i < 3; ++i) {
        // A new thread per round, so a connection is opened and closed three times. The lambda
        // writes to dumped by reference; wait() must come before that string is read and before
        // the delete, since a running QThread must not be destroyed.
        QThread* worker = QThread::create([&] { dumped = sim_e2e::dump_wechat(direct); });
        worker->start();
        worker->wait();
        delete worker;
    }
    // The handler applies to the whole process, so the previous one goes back before the checks
    // and later tests log as usual.
    qInstallMessageHandler(previous);
    // Shows that the workers did reach the simulator; without this, an empty message list would
    // prove nothing.
    EXPECT_NE(dumped.find("Window \"微信\" class=mmui::MainWindow"), std::string::npos);
    EXPECT_TRUE(qt_messages.isEmpty()) << qt_messages.join('\n').toStdString();
}

// One long session on one server: later steps build on the chats and settings left by earlier
// ones, and the stop has to come last.
TEST_F(WeChatSimServer, ControlCommandsFromTheShell) {
    auto state = ctl_json({"state"});
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["logged_in"], true);
    EXPECT_EQ(state["ui_exposed"], true);
    EXPECT_EQ(state["offline"], false);
    EXPECT_TRUE(state["open_chat"].is_null());
    std::vector<std::string> keys;
    for (const auto& item : state.items()) keys.push_back(item.key());
    // Compares the names and their order, which ordered_json keeps from the text; a key added to
    // the state or moved within it fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"running", "logged_in", "ui_exposed", "offline", "elevated", "locked", "open_chat", "chats"}));

    ctl_json({"incoming", "--chat", "Tony", "--text", "明天见", "--kind", "text"});
    ctl_json({"incoming", "--chat", "进货群", "--text", "收到", "--sender", "供应商老刘"});
    ctl_json({"self-send", "--chat", "Tony", "--text", "好的，明天见"});
    const auto transcript = ctl_json({"transcript", "--chat", "Tony"});
    // Must be fatal: size() is unsigned, so with one entry size() - 2 would wrap to a huge index.
    ASSERT_GE(transcript.size(), 2u);
    // Tony's chat got the peer's message and then the owner's, so the peer's is second from the
    // end. The group's message was sent between them; if it landed in this chat, it would stand at
    // this index instead.
    const auto& peer = transcript[transcript.size() - 2];
    EXPECT_EQ(peer["from"], "peer");
    EXPECT_EQ(peer["sender"], "Tony");
    EXPECT_EQ(peer["text"], "明天见");
    EXPECT_EQ(peer["kind"], "text");
    EXPECT_TRUE(peer["quote"].is_null());
    EXPECT_TRUE(peer["time"].is_number());
    EXPECT_EQ(transcript.back()["from"], "self");
    // A scenario row written as an inline quote stays text; the quote field is for real replies.
    EXPECT_TRUE(transcript[2]["quote"].is_null());

    ctl_json({"incoming", "--chat", "Tony", "--text", "12", "--kind", "video"});
    ctl_json({"incoming", "--chat", "Tony", "--text", "新品目录", "--kind", "link"});
    ctl_json({"incoming", "--chat", "Tony", "--text", std::string(301, 'x').c_str()});
    const auto kinds = ctl_json({"transcript", "--chat", "Tony"});
    ASSERT_GE(kinds.size(), 3u);
    // Three messages were just added, so the video is third from the end, the link second and the
    // 301-character text last.
    EXPECT_EQ(kinds[kinds.size() - 3]["kind"], "video");
    EXPECT_EQ(kinds[kinds.size() - 2]["kind"], "link");
    EXPECT_EQ(kinds[kinds.size() - 2]["text"], "新品目录");
    EXPECT_EQ(kinds.back()["long"], true);

    ctl_json({"incoming", "--chat", "Tony", "--text", "发错了"});
    // The rows are recreated between the message and its recall, so the recall must still find the
    // message by its text afterwards.
    ctl_json({"recreate-rows", "--chat", "Tony"});
    ctl_json({"recall", "--chat", "Tony", "--text", "发错了"});
    const auto recalled = ctl_json({"transcript", "--chat", "Tony"}).back();
    EXPECT_EQ(recalled["from"], "system");
    EXPECT_EQ(recalled["recalled"], "发错了");

    ctl_json({"set", "--ui-exposed", "false", "--version", "4.1.7.99"});
    EXPECT_EQ(ctl_json({"state"})["ui_exposed"], false);
    // This client connects after the settings were changed and reads them through the platform
    // interface, while ctl reports the server's own state. With the UI not exposed, the main
    // window's class is missing from the dump.
    sp::SimClientPlatform direct(sp::socket_transport(socket.toStdString()), dir.filePath("keys").toStdString());
    EXPECT_EQ(direct.system().file_version("C:\\Program Files\\Tencent\\Weixin\\Weixin.exe"),
              (loomwright::platform::FileVersion{4, 1, 7, 99}));
    EXPECT_EQ(sim_e2e::dump_wechat(direct).find("mmui::MainWindow"), std::string::npos);

    EXPECT_EQ(ctl_json({"state"})["locked"], false);
    EXPECT_FALSE(direct.windows().input_desktop_locked());
    // The same client object is asked before and after the switch, so an answer remembered from
    // its first call would fail.
    ctl_json({"set", "--locked", "true"});
    EXPECT_EQ(ctl_json({"state"})["locked"], true);
    EXPECT_TRUE(direct.windows().input_desktop_locked());
    ctl_json({"set", "--locked", "false"});
    EXPECT_FALSE(direct.windows().input_desktop_locked());

    const std::pair<QStringList, int> bad[] = {
        {{"incoming", "--text", "x"}, 2},                         // --chat missing
        {{"incoming", "--chat", "Tony", "--text", "x", "--kind", "miniprogram"}, 2},  // cards come by forwarding
        {{"incoming", "--chat", "Tony", "--text", "x", "--kind", "sticker"}, 2},
        {{"transcript", "--chat", "没有这个人"}, 2},
        {{"recreate-rows", "--chat", "没有这个人"}, 2},
        {{"recall", "--chat", "Tony", "--text", "没说过这句"}, 2},
        {{"set", "--offline", "maybe"}, 2},
        {{"dance"}, 2},
    };
    // A refused command gives its reason on stderr and leaves stdout empty, so a script that
    // parses stdout never meets half an answer.
    for (const auto& [args, code] : bad) {
        const ProcessRun r = ctl(args);
        EXPECT_EQ(r.code, code) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.empty());
        EXPECT_TRUE(r.out.empty());
    }

    // The stop is itself answered with exit code 0 and JSON before the server ends. TearDown then
    // finds the process not running and sends no second stop.
    ctl_json({"stop"});
    EXPECT_TRUE(server.waitForFinished(5000));
    EXPECT_NE(ctl({"state"}).code, 0);
}

TEST_F(WeChatSimServer, WindowCommandsActAsTheUserWould) {
    auto windows = ctl_json({"windows"});
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["kind"], "main");
    EXPECT_EQ(windows[0]["ui_class"], "mmui::MainWindow");
    // Kept to show that moving and resizing act on the same window and do not create a new one.
    const auto handle = windows[0]["handle"];

    ctl_json({"move-window", "--left", "30", "--top", "40"});
    ctl_json({"resize-window", "--width", "500", "--height", "900"});
    windows = ctl_json({"windows"});
    // The rectangle is left, top, right, bottom. The asked width of 500 is raised to 700, so right
    // is 30 + 700 = 730; the height is kept, so bottom is 40 + 900 = 940.
    EXPECT_EQ(windows[0]["rect"], nlohmann::ordered_json::parse("[30, 40, 730, 940]")) << "no narrower than 700";
    EXPECT_EQ(windows[0]["handle"], handle);

    ctl_json({"minimize-window"});
    windows = ctl_json({"windows"});
    EXPECT_EQ(windows[0]["minimized"], true);
    EXPECT_EQ(windows[0]["foreground"], false);
    // Windows parks minimised windows at -32000, and the simulator reports the same. The normal
    // rectangle has to be remembered apart from this, as the restore below brings it back.
    EXPECT_EQ(windows[0]["rect"][0], -32000);
    const ProcessRun moved = ctl({"move-window", "--left", "0", "--top", "0"});
    EXPECT_EQ(moved.code, 2) << "a minimised window is not dragged";
    ctl_json({"restore-window"});
    windows = ctl_json({"windows"});
    EXPECT_EQ(windows[0]["minimized"], false);
    EXPECT_EQ(windows[0]["foreground"], true);
    EXPECT_EQ(windows[0]["rect"], nlohmann::ordered_json::parse("[30, 40, 730, 940]"));

    ctl_json({"hide-window"});
    EXPECT_EQ(ctl_json({"windows"})[0]["visible"], false);
    EXPECT_EQ(ctl_json({"state"})["running"], true) << "the close button only hides the main window";
    // The window is still hidden at this point, so maximising must also show it again.
    ctl_json({"maximize-window"});
    windows = ctl_json({"windows"});
    EXPECT_EQ(windows[0]["visible"], true);
    EXPECT_EQ(windows[0]["maximized"], true);

    // In turn: --top is missing, the width is not a number, and the command does not take the
    // option.
    for (const QStringList& args : {QStringList{"move-window", "--left", "1"}, QStringList{"resize-window", "--width", "x", "--height", "1"},
                                    QStringList{"hide-window", "--now", "1"}}) {
        const ProcessRun r = ctl(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_FALSE(r.err.empty());
    }
    // Without a running WeChat the window list is an empty array and still a success, while a
    // command that needs a window is refused.
    ctl_json({"set", "--running", "false"});
    EXPECT_TRUE(ctl_json({"windows"}).empty());
    EXPECT_EQ(ctl({"restore-window"}).code, 2);
}

// Lines a client sends on its own connection: each answered with one line (or nothing within
// `timeout_ms`).
std::string exchange(QLocalSocket& conn, const QByteArray& line, int timeout_ms = 5000) {
    conn.write(line);
    conn.flush();
    QElapsedTimer t;
    t.start();
    // A reply may arrive in pieces, so the loop waits for a whole line and not for the first
    // bytes. Waits of 100 ms let it notice the time limit, and the state check ends it early once
    // the server has closed the connection.
    while (!conn.canReadLine() && t.elapsed() < timeout_ms && conn.state() == QLocalSocket::ConnectedState)
        conn.waitForReadyRead(100);
    // The buffer is looked at once more, so a line that came just before a disconnect is still
    // returned; an empty string means no reply.
    return conn.canReadLine() ? conn.readLine().toStdString() : std::string();
}

TEST_F(WeChatSimServer, HostileRequestsAreAnsweredAndTheServerGoesOn) {
    QLocalSocket conn;
    conn.connectToServer(QString::fromStdString(sp::local_server_name(socket.toStdString())));
    ASSERT_TRUE(conn.waitForConnected(5000));
    struct Case {
        const char* what;
        QByteArray line;
        const char* message_part;
    };
    // The line break is added outside the raw strings, where \n would be two plain characters. The
    // sizes exceed 32-bit arithmetic: the full range is 4294967295 wide, and 60000 x 60000 is 3.6
    // billion pixels, beyond the int limit of 2147483647.
    const Case cases[] = {
        {"invalid UTF-8", QByteArray("{\"op\": \"ctl.state\", \"x\": \"\xff\xfe\"}\n"), "JSON"},
        {"bare invalid bytes", QByteArray("\xc3\x28\xa0\xa1\n"), "JSON"},
        {"key pressed a billion times", QByteArray(R"({"op": "press_key", "key": "down", "times": 1000000000})" "\n"), "按键次数"},
        {"capture of the whole int range",
         QByteArray(R"({"op": "capture_screen", "region": [-2147483648, -2147483648, 2147483647, 2147483647]})" "\n"), "截图区域"},
        {"capture of 60000 x 60000", QByteArray(R"({"op": "capture_screen", "region": [0, 0, 60000, 60000]})" "\n"), "截图区域过大"},
    };
    // The cases share one connection, so a reply to one also shows that the refusal before it did
    // not close the connection.
    for (const Case& c : cases) {
        QElapsedTimer t;
        t.start();
        const std::string reply = exchange(conn, c.line);
        ASSERT_FALSE(reply.empty()) << c.what;
        const auto j = nlohmann::ordered_json::parse(reply);
        // The default is the failing value: a reply without "ok" counts as true here and fails the
        // check. The healthy request below uses false for the same reason.
        EXPECT_FALSE(j.value("ok", true)) << c.what;
        EXPECT_NE(j.value("message", "").find(c.message_part), std::string::npos) << c.what << ": " << reply;
        // The time limit tells a refusal from a request that was carried out first, such as the
        // billion key presses.
        EXPECT_LT(t.elapsed(), 3000) << c.what;
    }
    // The connection and the server still work.
    EXPECT_TRUE(nlohmann::ordered_json::parse(exchange(conn, "{\"op\": \"ctl.state\"}\n")).value("ok", false));

    // A request without a line break is not buffered without bound: the connection is cut.
    QLocalSocket flood;
    flood.connectToServer(QString::fromStdString(sp::local_server_name(socket.toStdString())));
    ASSERT_TRUE(flood.waitForConnected(5000));
    const QByteArray block(1024 * 1024, 'a');
    std::string reply;
    // Sends at most 40 blocks of 1 MiB without a line break and stops writing once the connection
    // is cut. The last 20 rounds just read, up to 50 ms at a time, to give the answer time to
    // arrive; a line break in it ends the loop early.
    for (int i = 0; i < 60 && reply.find('\n') == std::string::npos; ++i) {
        if (flood.state() == QLocalSocket::ConnectedState && i < 40) {
            flood.write(block);
            flood.waitForBytesWritten(5000);
        }
        flood.waitForReadyRead(50);
        reply += flood.readAll().toStdString();
    }
    EXPECT_NE(reply.find("请求过长"), std::string::npos) << reply;
    EXPECT_EQ(ctl({"state"}).code, 0);
    EXPECT_EQ(server.state(), QProcess::Running);
}

// What the user's hand and other programs do, from the shell: the clipboard, a notification in
// front, pinning and muting, refused sends, clicks and keys.
TEST_F(WeChatSimServer, TheUsersHandAndOtherProgramsFromTheShell) {
    EXPECT_EQ(ctl_json({"clipboard", "--text", "别处复制的"})["text"], "别处复制的");
    // A second ctl process reads the text back, so it was kept by the server and not by the
    // command that set it.
    EXPECT_EQ(ctl_json({"clipboard"})["text"], "别处复制的");
    EXPECT_GT(ctl_json({"pop-up", "--kind", "toast", "--title", "QQ", "--stay", "0"})["handle"].get<long long>(), 0);
    EXPECT_EQ(ctl({"front", "--title", "QQ"}).code, 0);
    EXPECT_EQ(ctl({"front", "--title", "没有这个窗口"}).code, 2);
    EXPECT_EQ(ctl({"pop-up", "--kind", "bubble"}).code, 2);
    EXPECT_EQ(ctl({"pin", "--chat", "Tony"}).code, 0);
    EXPECT_EQ(ctl({"mute", "--chat", "Tony"}).code, 0);
    const auto state = ctl_json({"state"});
    // Pinning moved Tony to the front of the list. The state was read after both commands, so this
    // one answer covers the pin and the mute.
    EXPECT_EQ(state["chats"][0]["name"], "Tony") << state.dump();
    EXPECT_EQ(state["chats"][0]["muted"], true);
    EXPECT_EQ(ctl({"unmute", "--chat", "Tony"}).code, 0);
    EXPECT_EQ(ctl({"fail-sends", "--count", "2"}).code, 0);
    EXPECT_EQ(ctl({"click", "--x", "960", "--y", "500"}).code, 0);
    EXPECT_EQ(ctl({"type", "--text", "你好"}).code, 0);
    EXPECT_EQ(ctl({"keys", "--keys", "ctrl+a"}).code, 0);
    EXPECT_EQ(ctl({"keys", "--keys", "ctrl+"}).code, 2);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--text", "收到", "--quote", "开好了，发你邮箱了"}).code, 0);
    const auto transcript = ctl_json({"transcript", "--chat", "Tony"});
    EXPECT_EQ(transcript.back()["quote"]["text"], "开好了，发你邮箱了");
}

// The message kinds from the shell: a pat and a red packet need no text, a voice message takes its
// words, the owner's recall names its side; an unknown kind or side is refused.
TEST_F(WeChatSimServer, MessageKindsFromTheShell) {
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "pat"}).code, 0);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "red_packet"}).code, 0);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "voice", "--text", "5", "--transcript", "发票开了吗"}).code, 0);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "chat_record", "--text", "Tony的聊天记录\nTony: 你好"}).code, 0);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "text"}).code, 2);  // a text needs --text
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--kind", "sticker", "--text", "x"}).code, 2);
    EXPECT_EQ(ctl({"incoming", "--chat", "Tony", "--text", "x", "--transcript", "y"}).code, 2);
    auto transcript = ctl_json({"transcript", "--chat", "Tony"});
    ASSERT_GE(transcript.size(), 4u);
    // Counting from the end works just because the three refused commands above add nothing: the
    // four accepted messages then stand at n - 4 to n - 1.
    const std::size_t n = transcript.size();
    EXPECT_EQ(transcript[n - 4]["kind"], "pat");
    EXPECT_EQ(transcript[n - 4]["from"], "system");
    // No text was given for the red packet, so it carries this default greeting. The pat likewise
    // came in through "incoming" but is recorded as a system entry.
    EXPECT_EQ(transcript[n - 3]["text"], "恭喜发财，大吉大利");
    EXPECT_EQ(transcript[n - 2]["transcript"], "发票开了吗");
    EXPECT_EQ(transcript[n - 1]["kind"], "chat_record");
    EXPECT_EQ(ctl({"self-send", "--chat", "Tony", "--text", "发错了"}).code, 0);
    // The message is the owner's, so a recall for the peer finds nothing to take back, and "them"
    // is not a known side. Both must leave the message in place, or the valid recall after them
    // would fail.
    EXPECT_EQ(ctl({"recall", "--chat", "Tony", "--text", "发错了", "--from", "peer"}).code, 2);  // not the other party's
    EXPECT_EQ(ctl({"recall", "--chat", "Tony", "--text", "发错了", "--from", "them"}).code, 2);
    EXPECT_EQ(ctl({"recall", "--chat", "Tony", "--text", "发错了", "--from", "self"}).code, 0);
    transcript = ctl_json({"transcript", "--chat", "Tony"});
    EXPECT_EQ(transcript.back()["recalled"], "发错了");
    EXPECT_EQ(transcript.back()["text"], "你撤回了一条消息");
}

// A call and a login on another device, from the shell: the call's window is in front, a second
// one is refused; logged out, the login window is WeChat's window and a second logout is refused.
TEST_F(WeChatSimServer, ACallAndALogoutElsewhereFromTheShell) {
    EXPECT_EQ(ctl({"call", "--chat", "Tony", "--kind", "video", "--ring", "30"}).code, 0);
    const auto windows = ctl_json({"windows"});
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows[0]["kind"], "call") << windows.dump();
    EXPECT_EQ(windows[0]["foreground"], true);
    EXPECT_EQ(ctl({"call", "--chat", "Tony"}).code, 2);
    EXPECT_EQ(ctl({"call", "--chat", "Tony", "--kind", "fax"}).code, 2);
    EXPECT_EQ(ctl({"logout-elsewhere"}).code, 0);
    EXPECT_EQ(ctl_json({"state"})["logged_in"], false);
    // The call was not ended before the logout, yet the first window is now the login window and
    // no longer the call.
    EXPECT_EQ(ctl_json({"windows"})[0]["kind"], "login");
    EXPECT_EQ(ctl({"logout-elsewhere"}).code, 2);
}

TEST(WeChatSimSocketName, APathNamesOnePipeWhateverItsSeparatorsAndCase) {
    const std::string name = sp::pipe_name_for_path("C:\\Users\\店员 一\\AppData\\Local\\Temp\\sim.sock");
    const std::string prefix = "\\\\.\\pipe\\wechat-sim-";
    ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_EQ(name.find('\\', prefix.size()), std::string::npos) << name;
    EXPECT_LT(name.size(), 256u);
    // Another drive-letter case, forward slashes and an "x/.." detour lead to the same file, so
    // both sides must arrive at the same pipe. The paths in the list below differ in file, user or
    // drive and must not.
    EXPECT_EQ(sp::pipe_name_for_path("c:/users/店员 一/appdata/local/temp/x/../sim.sock"), name);
    for (const char* other : {"C:\\Users\\店员 一\\AppData\\Local\\Temp\\sim2.sock",
                              "C:\\Users\\店员 二\\AppData\\Local\\Temp\\sim.sock",
                              "D:\\Users\\店员 一\\AppData\\Local\\Temp\\sim.sock"})
        EXPECT_NE(sp::pipe_name_for_path(other), name) << other;
    // A pipe name is taken as it is, on every system.
    EXPECT_EQ(sp::local_server_name("\\\\.\\pipe\\my-sim"), "\\\\.\\pipe\\my-sim");
}

TEST(WeChatSimServe, RefusesToReplaceWhatIsNotAStaleSocketAndNegativeSeeds) {
    QTemporaryDir dir;
    const QString file = dir.filePath("notes.txt");
    {
        // The inner scope closes the file, so its content is on disk before the server is pointed
        // at it.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's own file\n");
    }
    ProcessRun r = run(WECHAT_SIM_EXE, {"serve", "--socket", file});
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.err.find("不是套接字"), std::string::npos) << r.err;
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the user's own file\n"));

    // A lenient parser such as strtol would accept these: it takes signs and leading spaces, and
    // reads "5x" as 5. The error must name the option, which ties the refusal to the seed and not
    // to the socket.
    for (const char* seed : {"-1", "+3", " 4", "5x"}) {
        r = run(WECHAT_SIM_EXE, {"serve", "--socket", dir.filePath("s.sock"), "--seed", seed});
        EXPECT_EQ(r.code, 2) << seed;
        EXPECT_NE(r.err.find("--seed"), std::string::npos) << r.err;
    }
}

TEST_F(WeChatSimServer, ASecondServerDoesNotTakeALiveSocket) {
    const ProcessRun r = run(WECHAT_SIM_EXE, {"serve", "--socket", socket});
    // A second server that kept running would hit the time limit in run() and give -1, so 1 means
    // that it gave up by itself.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("已有模拟器"), std::string::npos) << r.err;
    EXPECT_EQ(ctl({"state"}).code, 0);
}

}  // namespace
