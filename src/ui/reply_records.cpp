#include "ui/reply_records.h"

#include "common/clock.h"
#include "common/random_source.h"
#include "loomwright/Navigator.h"
#include "loomwright/desktop.h"
#include "loomwright/desktop_platform.h"
#include "skiffhand/task_scheduler/task_scheduler.h"
#include "ui/off_thread.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QVBoxLayout>
#include <nlohmann/json.hpp>

#include <exception>

namespace tallowmere::ui {

namespace {

constexpr int STAMP_LENGTH = 11;  // "[HH:mm:ss] "
// How long opening a chat waits for the WeChat UI lease before telling the user to try again.
constexpr double OPEN_CHAT_LEASE_TIMEOUT_S = 30.0;

QString text_field(const nlohmann::json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

std::vector<ReplyRecord> reply_records_of_lines(const QStringList& lines) {
    static const QString ANSWERED = QStringLiteral("[AUTO] 回复记录: ");
    static const QString UNANSWERED = QStringLiteral("[AUTO] 未回复记录: ");
    static const QRegularExpression takeover(QStringLiteral("^\\[AUTO\\] 人工接管: (.+?) -> 不再回复: (.*)$"));
    static const QRegularExpression kind_skipped(QStringLiteral("^\\[AUTO\\] 消息类型跳过: (.+?) -> (.*)$"));
    static const QString LATER = QStringLiteral("（本账号在其后发过言）");
    std::vector<ReplyRecord> out;
    for (const QString& line : lines) {
        if (line.size() < STAMP_LENGTH || line[0] != QLatin1Char('[') || line[9] != QLatin1Char(']')) continue;
        const QString time = line.mid(1, 8);
        const QString text = line.mid(STAMP_LENGTH);
        ReplyRecord r;
        r.time = time;
        if (text.startsWith(ANSWERED) || text.startsWith(UNANSWERED)) {
            const bool answered = text.startsWith(ANSWERED);
            const nlohmann::json j =
                nlohmann::json::parse(text.mid((answered ? ANSWERED : UNANSWERED).size()).toStdString(), nullptr, false);
            if (!j.is_object()) continue;
            r.chat = text_field(j, "chat");
            r.text = text_field(j, "text");
            r.answered = answered;
            r.reply = text_field(j, "reply");
            r.source = text_field(j, "source");
            const auto q = j.find("quoted");
            r.quoted = q != j.end() && q->is_boolean() && q->get<bool>();
            r.reason = text_field(j, "reason");
            if (!r.chat.isEmpty()) out.push_back(std::move(r));
            continue;
        }
        QRegularExpressionMatch m = takeover.match(text);
        if (m.hasMatch()) {
            r.chat = m.captured(1);
            r.text = m.captured(2);
            if (r.text.endsWith(LATER)) r.text.chop(LATER.size());
            r.reason = QStringLiteral("人工接管：店主已亲自回复该会话");
            out.push_back(std::move(r));
            continue;
        }
        m = kind_skipped.match(text);
        if (m.hasMatch()) {
            r.chat = m.captured(1);
            r.text = m.captured(2);
            r.reason = QStringLiteral("不是文字消息，不自动回复");
            out.push_back(std::move(r));
        }
    }
    return out;
}

std::vector<ReplyRecord> read_reply_records(const QString& log_file) {
    QFile file(log_file);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
        lines << QString::fromUtf8(line);
    }
    return reply_records_of_lines(lines);
}

QString open_chat_in_wechat(const QString& chat) {
    try {
        RealClock clock;
        RandomSource random;
        const skiffhand::task_scheduler::TaskScheduler scheduler(
            [](std::uint32_t pid) { return loomwright::process_running(pid); }, clock, random);
        const QString task = QStringLiteral("console");
        const skiffhand::task_scheduler::WeChatUILease lease = scheduler.hold_wechat_ui(
            task, skiffhand::task_scheduler::make_owner_id(task, random), QStringLiteral("打开会话"),
            OPEN_CHAT_LEASE_TIMEOUT_S);
        // Through the search box only: the session list is not clicked, so no other chat is read.
        const loomwright::Automation automation(loomwright::desktop_platform(), clock);
        loomwright::Navigator::search_friend(automation, chat, false, false);
        return QString();
    } catch (const std::exception& e) {
        const QString what = QString::fromUtf8(e.what());
        if (what.contains(QStringLiteral("等待微信UI执行权超时")))
            return QStringLiteral("微信窗口一直被其他任务使用，请稍后再试");
        return what;
    }
}

ReplyRecordsDialog::ReplyRecordsDialog(std::function<QString()> log_file, OpenChat open_chat, QWidget* parent)
    : QDialog(parent), log_file_(std::move(log_file)), open_chat_(std::move(open_chat)) {
    setObjectName(QStringLiteral("replyRecordsDialog"));
    setWindowTitle(QStringLiteral("回复记录（今天）"));
    resize(760, 460);
    auto* layout = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout;
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("replyRecordsSearch"));
    search_->setPlaceholderText(QStringLiteral("按会话名搜索"));
    search_->setClearButtonEnabled(true);
    bar->addWidget(search_, 1);
    unanswered_only_ = new QCheckBox(QStringLiteral("只看未回复"));
    bar->addWidget(unanswered_only_);
    auto* refresh = new QPushButton(QStringLiteral("刷新"));
    bar->addWidget(refresh);
    layout->addLayout(bar);
    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("fieldNote"));
    summary_->setWordWrap(true);
    layout->addWidget(summary_);
    table_ = new QTableWidget(0, 6);
    table_->setObjectName(QStringLiteral("replyRecordsTable"));
    table_->setHorizontalHeaderLabels({QStringLiteral("时间"), QStringLiteral("会话"), QStringLiteral("顾客消息"),
                                       QStringLiteral("回复 / 未回复原因"), QStringLiteral("来源"),
                                       QStringLiteral("引用")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(false);
    table_->setColumnWidth(0, 70);
    table_->setColumnWidth(1, 100);
    table_->setColumnWidth(2, 200);
    table_->setColumnWidth(3, 240);
    table_->setColumnWidth(4, 50);
    table_->setColumnWidth(5, 50);
    layout->addWidget(table_, 1);
    auto* note = new QLabel(QStringLiteral("双击一行，在微信中打开该会话（只通过搜索打开，不会把其他会话标为已读）。"));
    note->setObjectName(QStringLiteral("fieldNote"));
    note->setWordWrap(true);
    layout->addWidget(note);

    connect(search_, &QLineEdit::textChanged, this, &ReplyRecordsDialog::fill);
    connect(unanswered_only_, &QCheckBox::toggled, this, &ReplyRecordsDialog::fill);
    connect(refresh, &QPushButton::clicked, this, &ReplyRecordsDialog::reload);
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { open_row(row); });
}

void ReplyRecordsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The console's style sheet gives the hint the colour of typed text; the usual paler grey
    // tells "按会话名搜索" from a search already typed.
    QPalette p = search_->palette();
    p.setColor(QPalette::PlaceholderText, QColor(0x73, 0x76, 0x88));
    search_->setPalette(p);
    reload();
}

void ReplyRecordsDialog::reload() {
    if (loading_) {
        again_ = true;
        return;
    }
    loading_ = true;
    summary_->setText(QStringLiteral("正在读取今天的运行日志…"));
    const QString path = log_file_ ? log_file_() : QString();
    run_off_ui_thread<std::vector<ReplyRecord>>(
        this, [path]() { return read_reply_records(path); },
        [this](std::vector<ReplyRecord> records) {
            loading_ = false;
            records_ = std::move(records);
            fill();
            emit loaded();
            if (again_) {
                again_ = false;
                reload();
            }
        });
}

void ReplyRecordsDialog::fill() {
    const QString wanted = search_->text().trimmed();
    const bool unanswered_only = unanswered_only_->isChecked();
    table_->setRowCount(0);
    int answered = 0, unanswered = 0;
    for (const ReplyRecord& r : records_) (r.answered ? answered : unanswered)++;
    for (int i = static_cast<int>(records_.size()) - 1; i >= 0; --i) {  // newest first
        const ReplyRecord& r = records_[static_cast<size_t>(i)];
        if (!wanted.isEmpty() && !r.chat.contains(wanted, Qt::CaseInsensitive)) continue;
        if (unanswered_only && r.answered) continue;
        const int row = table_->rowCount();
        table_->insertRow(row);
        const QStringList cells{r.time,
                                r.chat,
                                r.text,
                                r.answered ? r.reply : QStringLiteral("未回复：") + r.reason,
                                r.answered ? r.source : QStringLiteral("—"),
                                r.answered ? (r.quoted ? QStringLiteral("是") : QStringLiteral("否")) : QStringLiteral("—")};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            item->setData(Qt::UserRole, i);
            if (!r.answered) item->setForeground(QColor(0x93, 0x00, 0x13));
            table_->setItem(row, c, item);
        }
    }
    summary_->setText(QStringLiteral("今天已回复 %1 条，未回复 %2 条；显示 %3 条").arg(answered).arg(unanswered).arg(table_->rowCount()));
}

void ReplyRecordsDialog::open_row(int row) {
    if (row < 0 || row >= table_->rowCount() || opening_ || !open_chat_) return;
    const int index = table_->item(row, 0)->data(Qt::UserRole).toInt();
    if (index < 0 || index >= static_cast<int>(records_.size())) return;
    const QString chat = records_[static_cast<size_t>(index)].chat;
    opening_ = true;
    summary_->setText(QStringLiteral("正在微信中打开会话“%1”…").arg(chat));
    const OpenChat open = open_chat_;
    run_off_ui_thread<QString>(
        this, [open, chat]() { return open(chat); },
        [this, chat](QString error) {
            opening_ = false;
            summary_->setText(error.isEmpty() ? QStringLiteral("已在微信中打开会话“%1”").arg(chat)
                                              : QStringLiteral("打开会话“%1”失败：%2").arg(chat, error));
            emit chat_opened(chat, error);
        });
}

}  // namespace tallowmere::ui
