// Appends a row to a workbook's result sheet and saves it, again and again, until killed.
// Prints "saved <n>" after each save so the test knows saves are under way.
#include "skiffhand/add_friend_by_phone/result_book.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // The path as Unicode: Windows' argv is in the ANSI code page.
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) return 2;
    const QString path = args.at(1);
    for (int n = 1;; ++n) {
        skiffhand::workbook::Workbook wb = skiffhand::workbook::Workbook::load(path);
        skiffhand::add_friend::append_results(
            wb, QStringLiteral("添加结果"),
            {{QStringLiteral("2024-01-31T09:05:00"), n, QStringLiteral("13800138000"),
              QStringLiteral("成功"), QStringLiteral("已提交好友申请")}});
        wb.save(path);
        std::printf("saved %d\n", n);
        std::fflush(stdout);
    }
}
