// A save killed at any moment leaves a workbook that opens, with every row of the saves that
// finished.
#include "skiffhand/workbook/friends_template.h"
#include "skiffhand/workbook/workbook.h"

#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using skiffhand::workbook::Workbook;

TEST(WorkbookKill, KillNineDuringSavesLeavesAWorkbookThatOpens) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("名单.xlsx"));
    skiffhand::workbook::write_friends_template(path);
    int last_rows = 0;
    for (int round = 0; round < 6; ++round) {
        QProcess saver;
        saver.start(QStringLiteral(SAVE_LOOP_EXE), {path});
        ASSERT_TRUE(saver.waitForStarted(10000));
        // Wait for a few saves, then kill at a moment that varies from round to round.
        ASSERT_TRUE(saver.waitForReadyRead(30000));
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round + 3));
        saver.kill();  // SIGKILL
        ASSERT_TRUE(saver.waitForFinished(10000));

        const Workbook wb = Workbook::load(path);  // throws when the package is broken
        const auto* results = wb.find_sheet(QStringLiteral("添加结果"));
        ASSERT_NE(results, nullptr);
        const int rows = wb.read_sheet(*results).max_row();
        EXPECT_GE(rows, last_rows + 1) << "round " << round;  // at least one save got through
        last_rows = rows;
    }
    QProcess openpyxl;
    openpyxl.start(QStringLiteral(PYTHON3_EXE),
                   {QStringLiteral("-c"),
                    QStringLiteral("import openpyxl,sys; wb=openpyxl.load_workbook(sys.argv[1]); "
                                   "print(wb['添加结果'].max_row)"),
                   path});
    ASSERT_TRUE(openpyxl.waitForFinished(60000));
    EXPECT_EQ(openpyxl.exitCode(), 0) << openpyxl.readAllStandardError().toStdString();
    EXPECT_EQ(openpyxl.readAllStandardOutput().trimmed().toInt(), last_rows);
}

}  // namespace
