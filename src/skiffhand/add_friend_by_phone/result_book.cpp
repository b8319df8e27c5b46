#include "skiffhand/add_friend_by_phone/result_book.h"

#include "common/json_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace skiffhand::add_friend {

using tallowmere::ordered_json;
using workbook::Cell;
using workbook::SheetData;
using workbook::Workbook;

namespace {

ordered_json to_json(const ResultRecord& r) {
    return ordered_json{{"时间", r.time.toStdString()},
                        {"源行号", r.source_row},
                        {"手机号", r.phone.toStdString()},
                        {"结果", r.result.toStdString()},
                        {"原因", r.reason.toStdString()},
                        {"微信账号", r.account.toStdString()}};
}

// A key missing from a journal row becomes an empty text or row 0 instead of failing the merge.
ResultRecord from_json(const ordered_json& j) {
    ResultRecord r;
    r.time = QString::fromStdString(j.value("时间", std::string()));
    r.source_row = j.value("源行号", 0);
    r.phone = QString::fromStdString(j.value("手机号", std::string()));
    r.result = QString::fromStdString(j.value("结果", std::string()));
    r.reason = QString::fromStdString(j.value("原因", std::string()));
    r.account = QString::fromStdString(j.value("微信账号", std::string()));
    return r;
}

std::vector<Cell> to_cells(const ResultRecord& r) {
    // Texts stay texts: a number text that begins with "=" must not become a formula.
    std::vector<Cell> cells{Cell::of_text(r.time), Cell::of_number(r.source_row), Cell::of_text(r.phone),
                            Cell::of_text(r.result), Cell::of_text(r.reason)};
    // An unknown account leaves column F out, and counts_as_sent then counts the row for whichever
    // account is asked about.
    if (!r.account.isEmpty()) cells.push_back(Cell::of_text(r.account));
    return cells;
}

// The prefix test works because the time starts with its ISO date. Accounts exclude a row only
// when both sides name one and they differ, so a row without an account uses up the daily limit of
// each account.
bool counts_as_sent(const QString& time, const QString& result, const QString& row_account, const QString& day,
                    const QString& account) {
    return result.trimmed() == QString::fromUtf8(RESULT_OK) && time.trimmed().startsWith(day) &&
           (account.isEmpty() || row_account.trimmed().isEmpty() || row_account.trimmed() == account);
}

// The 成功 rows of a result sheet, with their time and account.
std::vector<ResultRecord> sent_rows(const SheetData& results) {
    std::vector<ResultRecord> out;
    for (const auto& [row, cells] : results.rows()) {
        (void)cells;
        // Row 1 is the header.
        if (row < 2) continue;
        ResultRecord r;
        r.time = workbook::cell_text(results.at(row, 1));
        r.result = workbook::cell_text(results.at(row, 4)).trimmed();
        r.account = workbook::cell_text(results.at(row, 6));
        if (r.result == QString::fromUtf8(RESULT_OK)) out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// The column order is shared by position: to_cells writes it, and sent_rows, processed_rows and
// apply_journal read columns 1, 2, 4 and 6 by number. A change here has to be made in all of them.
std::vector<Cell> result_header() {
    return {Cell::of_text(QStringLiteral("时间")), Cell::of_text(QStringLiteral("源行号")),
            Cell::of_text(QStringLiteral("手机号")), Cell::of_text(QStringLiteral("结果")),
            Cell::of_text(QStringLiteral("原因")), Cell::of_text(QStringLiteral("微信账号"))};
}

int requests_sent_on(const SheetData& results, const QString& day, const QString& account) {
    int n = 0;
    for (const ResultRecord& r : sent_rows(results)) n += counts_as_sent(r.time, r.result, r.account, day, account);
    return n;
}

std::set<int> processed_rows(const SheetData& results) {
    std::set<int> rows;
    for (const auto& [row, cells] : results.rows()) {
        if (row < 2) continue;
        const auto b = cells.find(2);
        const auto d = cells.find(4);
        if (b == cells.end() || d == cells.end()) continue;
        const auto source_row = b->second.whole_number();
        const QString result = workbook::cell_text(d->second).trimmed();
        if (source_row && (result == QString::fromUtf8(RESULT_OK) || result == QString::fromUtf8(RESULT_FAILED) ||
                           result == QString::fromUtf8(RESULT_ALREADY_FRIEND)))
            rows.insert(static_cast<int>(*source_row));
    }
    return rows;
}

std::vector<Candidate> read_candidates(const SheetData& source, int column, int start_row) {
    std::vector<Candidate> out;
    for (const auto& [row, cells] : source.rows()) {
        if (row < start_row) continue;
        const auto cell = cells.find(column);
        if (cell == cells.end()) continue;
        const QString text = workbook::cell_text(cell->second);
        if (text.trimmed().isEmpty()) continue;
        out.push_back(Candidate{row, text});
    }
    return out;
}

void append_results(Workbook& wb, const QString& result_sheet,
                    const std::vector<ResultRecord>& records) {
    // The six widths belong to the six columns of result_header, in the same order.
    if (!wb.find_sheet(result_sheet))
        wb.add_sheet(result_sheet, result_header(),
                     {workbook::ColumnFormat{20}, workbook::ColumnFormat{8}, workbook::ColumnFormat{16},
                      workbook::ColumnFormat{8}, workbook::ColumnFormat{48}, workbook::ColumnFormat{20}});
    std::vector<std::vector<Cell>> rows;
    for (const ResultRecord& r : records) rows.push_back(to_cells(r));
    // Looked up again because the sheet may have been created just above.
    wb.append_rows(wb.find_sheet(result_sheet)->name, rows);
}

QString ResultBook::resolve_path(const QString& path) {
    QString p = path;
    // mid(1) keeps the separator, so "~/a.xlsx" becomes the home folder plus "/a.xlsx". A name
    // such as "~a.xlsx" is not expanded and resolves as a relative path.
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/")) || p.startsWith(QLatin1String("~\\")))
        p = QDir::homePath() + p.mid(1);
    return QDir::toNativeSeparators(QFileInfo(p).absoluteFilePath());
}

QString ResultBook::journal_path(const QString& excel_path) {
    return excel_path + QStringLiteral(".pending-results.json");
}

ResultBook::ResultBook(QString excel_path, QString result_sheet)
    : path_(std::move(excel_path)), result_sheet_(std::move(result_sheet)) {}

int ResultBook::apply_journal() {
    const QString journal = journal_path(path_);
    if (!QFile::exists(journal)) return 0;
    ordered_json j;
    if (!tallowmere::read_json_value(journal, j) || !j.is_object() || !j.contains("rows") ||
        !j["rows"].is_array())
        throw WorkbookError("结果暂存文件无法读取，请检查后删除: " +
                            QDir::toNativeSeparators(journal).toStdString());
    // The sheet named in the journal wins over the current one, since the run that queued the rows
    // may have used another result sheet.
    const QString sheet = QString::fromStdString(j.value("result_sheet", result_sheet_.toStdString()));
    Workbook wb = Workbook::load(path_);
    // A run that saved the workbook but ended before removing the journal: skip what is there.
    std::set<std::pair<int, QString>> present;
    if (const workbook::SheetInfo* info = wb.find_sheet(sheet)) {
        const SheetData data = wb.read_sheet(*info);
        for (const auto& [row, cells] : data.rows()) {
            (void)cells;
            // Source row and time together identify a record, so a second attempt at the same
            // source row with another time is still written.
            if (const auto n = data.at(row, 2).whole_number())
                present.insert({static_cast<int>(*n), workbook::cell_text(data.at(row, 1))});
        }
    }
    std::vector<ResultRecord> missing;
    for (const ordered_json& row : j["rows"]) {
        if (!row.is_object()) continue;
        ResultRecord r = from_json(row);
        if (!present.count({r.source_row, r.time})) missing.push_back(std::move(r));
    }
    // When each journal row is already in the sheet, the workbook is not rewritten and only the
    // journal goes.
    if (!missing.empty()) {
        append_results(wb, sheet, missing);
        wb.save(path_);
    }
    // Removal comes last: if the save above throws, the journal survives for the next run.
    if (!QFile::remove(journal))
        throw WorkbookError("无法删除结果暂存文件: " + QDir::toNativeSeparators(journal).toStdString());
    return static_cast<int>(missing.size());
}

void ResultBook::read(const QString& source_sheet, int phone_column, int start_row) {
    const Workbook wb = Workbook::load(path_);
    const workbook::SheetInfo* source = nullptr;
    if (source_sheet.isEmpty()) {
        if (wb.sheets().empty()) throw WorkbookError("Excel 中没有工作表");
        source = &wb.sheets().front();
    } else {
        source = wb.find_sheet(source_sheet);
        if (!source) throw WorkbookError("工作表不存在: " + source_sheet.toStdString());
    }
    candidates_ = read_candidates(wb.read_sheet(*source), phone_column, start_row);
    // Cleared before the result sheet is looked up, so a workbook without that sheet gives empty
    // sets rather than those of an earlier read.
    processed_.clear();
    sent_.clear();
    if (const workbook::SheetInfo* results = wb.find_sheet(result_sheet_)) {
        const SheetData data = wb.read_sheet(*results);
        processed_ = processed_rows(data);
        sent_ = sent_rows(data);
    }
}

// Counts from memory, so requests whose row only reached the journal are included.
int ResultBook::requests_sent_on(const QString& day, const QString& account) const {
    int n = 0;
    for (const ResultRecord& r : sent_) n += counts_as_sent(r.time, r.result, r.account, day, account);
    return n;
}

void ResultBook::ensure_writable() const { Workbook::ensure_writable(path_); }

void ResultBook::record(const ResultRecord& record) {
    // Memory is updated before the disk work, which may throw: when WorkbookError reaches the
    // caller, the row is already processed and counted for the day.
    processed_.insert(record.source_row);
    if (record.result == QString::fromUtf8(RESULT_OK)) sent_.push_back(record);
    try {
        Workbook wb = Workbook::load(path_);
        append_results(wb, result_sheet_, {record});
        wb.save(path_);
    } catch (const WorkbookError& e) {
        // The caller gets an exception either way; the message tells whether the result was kept
        // in the journal or could not be stored there.
        QString journal_error;
        add_to_journal(record, &journal_error);
        const QString journal = QDir::toNativeSeparators(journal_path(path_));
        if (!journal_error.isEmpty())
            throw WorkbookError(std::string(e.what()) + "；结果也无法暂存到 " + journal.toStdString() +
                                "（" + journal_error.toStdString() + "）");
        throw WorkbookError(std::string(e.what()) + "；本条结果已暂存到 " + journal.toStdString() +
                            "，下次运行时写入 Excel");
    }
}

void ResultBook::add_to_journal(const ResultRecord& record, QString* error) const {
    const QString journal = journal_path(path_);
    ordered_json j;
    if (!tallowmere::read_json_value(journal, j) || !j.is_object() || !j.contains("rows"))
        j = ordered_json{{"result_sheet", result_sheet_.toStdString()}, {"rows", ordered_json::array()}};
    // Rows pile up under the sheet name written when the journal was started.
    j["rows"].push_back(to_json(record));
    tallowmere::write_json_atomic(journal, j, error);
}

}  // namespace skiffhand::add_friend
