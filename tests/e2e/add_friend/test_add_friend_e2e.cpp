// The add-friend robot as the product runs it by itself: `tallowmere-bot --run-script
// add_friend_by_phone` against `wechat-sim serve`, a workbook made by openpyxl, every number's
// request checked on the simulator's side and every result row read back with openpyxl.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

#include <map>

namespace {

using Json = nlohmann::json;

// code keeps its -1 when the program cannot start or runs past its time limit, so a check against
// 0 fails in both cases.
struct ProcessRun {
    int code = -1;
    QString out, err;
};

// Blocks until the program ends or timeout_ms passes. On a timeout the process is killed and
// waited for, so none is left running, and whatever it had printed by then is still returned for
// the failure message.
ProcessRun run(const QString& program, const QStringList& args, const QProcessEnvironment& env, int timeout_ms) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    ProcessRun r;
    if (!p.waitForFinished(timeout_ms)) {
        p.kill();
        p.waitForFinished();
    } else {
        r.code = p.exitCode();
    }
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Covers the ways a lookup can end: two strangers who can be added, one number that is already a
// friend, and one that exists but cannot be searched for. The workbook also holds 13600000000 and
// 12345, which this directory lacks.
const char* const SCENARIO = R"json({
  "account": {"nickname": "花店小王"},
  "phone_directory": [
    {"phone": "13800138000", "nickname": "陈小姐", "wxid": "wxid_chen"},
    {"phone": "13800138001", "nickname": "刘先生", "wxid": "wxid_liu"},
    {"phone": "13912345678", "friend": "老顾客王姐"},
    {"phone": "13700000000", "nickname": "不想被找到", "searchable": false}
  ]
})json";

// The customer list as a spreadsheet program leaves it: numbers typed as numbers and as text,
// a second sheet that must stay as it is.
const char* const MAKE_WORKBOOK = R"py(
import sys, openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "客户 名单"
ws["A1"] = "手机号"
ws["B1"] = "姓名"
for row, (phone, name) in enumerate([(13800138000, "陈小姐"), ("13912345678", "王姐"), ("13700000000", "隐身"),
                                     ("13600000000", "空号"), ("12345", "写错了"), ("+86 138-0013-8001", "刘先生")], 2):
    ws.cell(row=row, column=1, value=phone)
    ws.cell(row=row, column=2, value=name)
notes = wb.create_sheet("备注")
notes["A1"] = "=1+1"
wb.save(sys.argv[1])
)py";

// Gives each test its own simulator process, with the socket, scenario and application data in one
// temporary folder. The simulator runs for the whole test, so requests made by several robot runs
// add up and can be counted through ctl.
class AddFriendE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        socket = dir.filePath("wechat-sim.sock");
        const QString scenario = dir.filePath("scenario.json");
        QFile f(scenario);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(SCENARIO);
        f.close();
        server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        server.start(WECHAT_SIM_EXE, {"serve", "--socket", socket, "--scenario", scenario});
        ASSERT_TRUE(server.waitForStarted(5000));
        // A started process may not be listening on its socket yet, so the state command is
        // retried up to 100 times with a 50 ms pause after each failure. The assertion below then
        // decides, with one more call.
        for (int i = 0; i < 100 && ctl({"state"}).code != 0; ++i) QThread::msleep(50);
        ASSERT_EQ(ctl({"state"}).code, 0);
    }
    // Also runs when SetUp fails halfway, hence the state check: a simulator that never started
    // gets no stop command. One that does not end within 5 seconds of being asked is killed.
    void TearDown() override {
        if (server.state() != QProcess::NotRunning) {
            ctl({"stop"});
            if (!server.waitForFinished(5000)) server.kill();
        }
    }
    ProcessRun ctl(const QStringList& args) {
        return run(WECHAT_SIM_EXE, QStringList{"ctl", "--socket", socket} + args,
                   QProcessEnvironment::systemEnvironment(), 20000);
    }
    // A failed command is recorded with its error text, but the function goes on: fatal assertions
    // cannot be used where a value is returned. Output that is not JSON then throws from parse,
    // which also fails the test.
    Json ctl_json(const QStringList& args) {
        const ProcessRun r = ctl(args);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return Json::parse(r.out.toStdString());
    }
    // Points the robot at this test's simulator and keeps its application data in the temporary
    // folder. Both runs of a test share that folder, so the second one sees whatever the first one
    // stored there.
    ProcessRun robot(const QStringList& args) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TALLOWMERE_DESKTOP", "sim:" + socket);
        env.insert("LOCALAPPDATA", dir.filePath("appdata"));
        return run(TALLOWMERE_BOT_EXE, QStringList{"--run-script", "add_friend_by_phone"} + args, env, 120000);
    }
    // Reads the workbook through a separate Python script, so the file is judged by another reader
    // than the program that wrote it.
    Json openpyxl(const QString& path) {
        const ProcessRun r = run(PYTHON3_EXE, {READ_BACK_PY, path}, QProcessEnvironment::systemEnvironment(), 60000);
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        return Json::parse(r.out.toStdString());
    }
    // Returns a reference into book, so the caller must keep the parsed workbook in a variable for
    // as long as the sheet is used.
    static const Json& sheet(const Json& book, const std::string& name) {
        for (const auto& s : book["sheets"])
            if (s["name"] == name) return s;
        static const Json none = Json::object();
        ADD_FAILURE() << "no sheet " << name;
        return none;
    }

    // Declared before server, so it is destroyed after it: the simulator's process object is gone
    // before its folder is removed.
    QTemporaryDir dir;
    QString socket;
    QProcess server;
};

TEST_F(AddFriendE2E, EveryNumberIsHandledOnceAndItsRowReadsBackInOpenpyxl) {
    const QString book = dir.filePath("客户名单.xlsx");
    const ProcessRun made = run(PYTHON3_EXE, {"-c", MAKE_WORKBOOK, book}, QProcessEnvironment::systemEnvironment(), 60000);
    ASSERT_EQ(made.code, 0) << made.err.toStdString();
    const QStringList args{"--excel", book, "--greetings", "你好，我是花店小王", "--remark", "花店客户",
                           "--interval-min", "0.2", "--interval-max", "0.4"};

    const ProcessRun first = robot(args);
    ASSERT_EQ(first.code, 0) << first.out.toStdString() << first.err.toStdString();
    EXPECT_TRUE(first.out.contains(QStringLiteral("[ADD] 完成: 本次处理 6 条，成功 2，已是好友 1，失败 3，剩余 0 条，结果已写入 %1::添加结果")
                                       .arg(QDir::toNativeSeparators(book))))
        << first.out.toStdString();

    // The simulator's side: one request per stranger, in the sheet's order, with the texts given.
    const Json sent = ctl_json({"friend-requests"});
    ASSERT_EQ(sent.size(), 2u) << sent.dump();
    EXPECT_EQ(sent[0]["phone"], "13800138000");
    EXPECT_EQ(sent[1]["phone"], "13800138001");
    for (const auto& r : sent) {
        EXPECT_EQ(r["greeting"], "你好，我是花店小王");
        EXPECT_EQ(r["remark"], "花店客户");
        EXPECT_EQ(r["chat_only"], false);
    }
    // Nothing of the requests is left open; the main window is back.
    const Json windows = ctl_json({"windows"});
    ASSERT_EQ(windows.size(), 1u) << windows.dump();
    EXPECT_EQ(windows[0]["kind"], "main");
    EXPECT_EQ(windows[0]["visible"], true);

    // The workbook as openpyxl reads it: the result rows (texts as texts, the row number as a
    // number), the source sheets as they were.
    const Json read = openpyxl(book);
    const Json& results = sheet(read, "添加结果");
    ASSERT_EQ(results["max_row"], 7) << results.dump();
    const std::map<std::string, std::vector<std::string>> expected = {
        {"2", {"13800138000", "成功", "已提交好友申请"}},
        {"3", {"13912345678", "已是好友", "已是好友"}},
        {"4", {"13700000000", "失败", "未找到该用户"}},
        {"5", {"13600000000", "失败", "未找到该用户"}},
        {"6", {"12345", "失败", "手机号格式错误: 手机号格式不正确，请检查输入"}},
        {"7", {"13800138001", "成功", "已提交好友申请"}},
    };
    EXPECT_EQ(results["rows"]["1"]["A"][1], "时间");
    for (const auto& [row, cells] : expected) {
        const Json& r = results["rows"][row];
        EXPECT_EQ(r["A"][0], "s");
        EXPECT_EQ(r["B"][0], "n") << row;
        EXPECT_EQ(r["B"][1], std::stoi(row)) << row;
        EXPECT_EQ(r["C"][0], "s") << row;
        EXPECT_EQ(r["C"][1], cells[0]) << row;
        EXPECT_EQ(r["D"][1], cells[1]) << row;
        EXPECT_EQ(r["E"][1], cells[2]) << row;
    }
    const Json& source = sheet(read, "客户 名单");
    EXPECT_EQ(source["rows"]["2"]["A"][0], "n");
    EXPECT_EQ(source["rows"]["7"]["B"][1], "刘先生");
    EXPECT_EQ(sheet(read, "备注")["rows"]["1"]["A"][1], "=1+1");

    // ProcessRun again: every row is recorded, nothing goes out twice.
    const ProcessRun second = robot(args);
    ASSERT_EQ(second.code, 0) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains(QStringLiteral("本次处理 0 条，成功 0，失败 0，剩余 0 条"))) << second.out.toStdString();
    EXPECT_EQ(ctl_json({"friend-requests"}).size(), 2u);
}

}  // namespace
