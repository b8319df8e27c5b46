#pragma once
// The workbook as the add-friend robot's memory. The source sheet gives the candidate numbers;
// the result sheet holds one row per handled number, and a row recorded there is never tried
// again. Every result is saved at once: the workbook is read again from disk, the row appended
// and the package replaced atomically, so edits the user saved in between are kept.
//
// A result that cannot be saved (the workbook open in Excel, which locks it on Windows) is kept
// in a journal beside the workbook; the next run writes it into the workbook before it reads the
// recorded rows, so a request that went out is not sent again.
#include "skiffhand/workbook/workbook.h"

#include <QString>

#include <set>
#include <vector>

namespace skiffhand::add_friend {

using workbook::WorkbookError;

inline const char* const RESULT_OK = "成功";
inline const char* const RESULT_FAILED = "失败";
// The number belongs to a contact already: no request was sent, none is needed.
inline const char* const RESULT_ALREADY_FRIEND = "已是好友";

struct Candidate {
    int row = 0;
    QString raw;  // the cell's text, untrimmed
};

struct ResultRecord {
    QString time;  // local ISO 8601 to the second
    int source_row = 0;
    QString phone;   // normalised number, or the raw text when it could not be normalised
    QString result;  // 成功 / 失败 / 已是好友
    QString reason;
    QString account;  // the WeChat account's key that sent the request; empty when unknown
};

// The header of a new result sheet: 时间, 源行号, 手机号, 结果, 原因, 微信账号.
std::vector<workbook::Cell> result_header();

// Source rows recorded in a result sheet: rows 2 and below whose column B holds a whole number
// and whose column D, trimmed, is 成功, 失败 or 已是好友.
std::set<int> processed_rows(const workbook::SheetData& results);

// Requests sent on a day (rows whose 时间 begins with `day`, "YYYY-MM-DD", and whose 结果 is 成功)
// by `account`: rows of that account and rows that name none (written before accounts were
// recorded, or when the account could not be read). An empty `account` counts every such row.
int requests_sent_on(const workbook::SheetData& results, const QString& day, const QString& account);

// Non-blank cells of `column` from `start_row` to the sheet's last row, in row order.
std::vector<Candidate> read_candidates(const workbook::SheetData& source, int column, int start_row);

// Appends result rows to the sheet, which is created with the header row when missing.
void append_results(workbook::Workbook& wb, const QString& result_sheet,
                    const std::vector<ResultRecord>& records);

class ResultBook {
public:
    // A leading "~" is the home folder; a relative path is taken from the working folder.
    static QString resolve_path(const QString& path);
    // "<workbook>.pending-results.json" beside the workbook.
    static QString journal_path(const QString& excel_path);

    ResultBook(QString excel_path, QString result_sheet);
    const QString& path() const { return path_; }

    // Writes the rows of a journal left by an earlier run into the workbook (rows already there
    // are not written twice) and removes the journal. Returns how many rows were written.
    // Throws WorkbookError when the journal cannot be read or the workbook not saved.
    int apply_journal();

    // Reads the candidates of the source sheet (the named one, else the first) and the recorded
    // rows. Throws WorkbookError for a workbook that cannot be read or a missing named sheet.
    void read(const QString& source_sheet, int phone_column, int start_row);
    const std::vector<Candidate>& candidates() const { return candidates_; }
    const std::set<int>& processed() const { return processed_; }
    // requests_sent_on over the rows read and the rows recorded since.
    int requests_sent_on(const QString& day, const QString& account) const;

    // Throws WorkbookError when the workbook could not be saved now (see Workbook::ensure_writable).
    void ensure_writable() const;

    // Appends the row and saves. When that fails the row goes to the journal and WorkbookError
    // is thrown; the row counts as processed either way.
    void record(const ResultRecord& record);

private:
    void add_to_journal(const ResultRecord& record, QString* error) const;

    QString path_;
    QString result_sheet_;
    std::vector<Candidate> candidates_;
    std::set<int> processed_;
    std::vector<ResultRecord> sent_;  // 成功 rows: time and account
};

}  // namespace skiffhand::add_friend
